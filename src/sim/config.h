// Configuration of the standalone local exchange: command-line flags and a settings file.
#pragma once

#include <string>
#include <vector>

#include "sim/exchange.h"

namespace tarvolen::sim {

struct CommandLine {
    Config config;
    bool help = false;
    std::string error;  // non-empty when the arguments could not be read
};

// Reads flags (and the file named by --config, whose values the later flags override).
CommandLine parseCommandLine(const std::vector<std::string>& args);

// Reads "key = value" lines into `config`; returns an error text, empty on success.
std::string applyConfigText(const std::string& text, Config& config);

// Reads one account given as "user:password[:currency[:balance]]".
bool parseAccount(const std::string& text, Account& account);

std::string helpText();

}  // namespace tarvolen::sim
