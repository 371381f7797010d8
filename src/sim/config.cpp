/*
 * Turns the simulated exchange's settings, given as key = value lines in a file or as --key flags,
 * into a Config, and supplies the usage text. Both routes hand each pair to applySetting, which
 * checks the value and stores it, so a key means the same in a file and on the command line.
 * parseCommandLine applies every --config file before any other flag, so flags override files, and
 * it stops at the first error, leaving the text in CommandLine::error while the settings already
 * applied stay in the config.
 */
#include "sim/config.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "sim/world.h"

namespace tarvolen::sim {
namespace {

// Strips spaces, tabs, CR and LF at both ends; an all-blank line gives the empty string, so lines
// of a CRLF file read like LF ones.
std::string trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    const auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// Accepts a value only when strtod consumes all of it: "8080" and "1e3" pass, "80x" and "" fail.
// Range checks are left to the caller.
bool toNumber(const std::string& s, double& out) {
    if (s.empty()) return false;
    char* end = nullptr;
    out = std::strtod(s.c_str(), &end);
    return end && *end == '\0';
}

// Applies one setting; returns an error text, empty on success.
std::string applySetting(const std::string& key, const std::string& value, Config& c,
                         bool& accountsFromFile) {
    // Scratch for the numeric keys; each branch fills it through toNumber before reading it.
    double n = 0;
    if (key == "host") {
        c.host = value;
    } else if (key == "port") {
        // 0 passes here and, as the usage text says, means a free port is picked.
        if (!toNumber(value, n) || n < 0 || n > 65535) return "invalid port: " + value;
        c.port = static_cast<int>(n);
    } else if (key == "seed") {
        if (!toNumber(value, n) || n < 0) return "invalid seed: " + value;
        c.seed = static_cast<std::uint64_t>(n);
    } else if (key == "speed") {
        if (!toNumber(value, n) || n < 0) return "invalid speed: " + value;
        c.speed = n;
    } else if (key == "start") {
        const std::int64_t t = parseIsoTime(value);
        // Any negative result from parseIsoTime counts as a bad time here.
        if (t < 0) return "invalid start time (use 2026-05-01T13:00:00Z): " + value;
        c.startTimeMs = t;
    } else if (key == "app-key" || key == "app_key" || key == "appkey") {
        // The key is accepted in three spellings; an empty value is refused rather than stored.
        if (value.empty()) return "the application key must not be empty";
        c.appKey = value;
    } else if (key == "threads") {
        if (!toNumber(value, n) || n < 1) return "invalid thread count: " + value;
        c.threads = static_cast<int>(n);
    } else if (key == "state") {
        if (value.empty()) return "the state file name must not be empty";
        c.statePath = value;
    } else if (key == "account") {
        Account a;
        if (!parseAccount(value, a))
            return "invalid account (use user:password[:currency[:balance]]): " + value;
        // The first account from one source replaces the accounts the config held, such as the
        // default one; later accounts of the same source are appended. The flag lives per call of
        // applyConfigText or parseCommandLine, so a file giving a:b followed by the flag --account
        // c:d ends with c:d alone.
        if (!accountsFromFile) {
            c.accounts.clear();
            accountsFromFile = true;
        }
        c.accounts.push_back(a);
    } else {
        return "unknown setting: " + key;
    }
    return {};
}

}  // namespace

// Splits at every ':' into 2 to 4 fields: user and password, both non-empty, then an optional
// three-letter currency and a non-negative balance. "demo:demo:GBP:1000" fills all four;
// "demo:demo:EURO" fails on the currency's length. Fields written before a failing check stay
// written in `account`.
bool parseAccount(const std::string& text, Account& account) {
    std::vector<std::string> parts;
    std::stringstream ss(text);
    std::string part;
    while (std::getline(ss, part, ':')) parts.push_back(part);
    if (parts.size() < 2 || parts.size() > 4 || parts[0].empty() || parts[1].empty()) return false;
    account.username = parts[0];
    account.password = parts[1];
    if (parts.size() >= 3) {
        if (parts[2].size() != 3) return false;
        account.currency = parts[2];
    }
    if (parts.size() == 4) {
        double b = 0;
        if (!toNumber(parts[3], b) || b < 0) return false;
        account.balance = b;
    }
    return true;
}

// Counts lines from 1 for the error prefix; after trimming, a line starting with '#' or ';' is a
// comment. The key is split at the first '=', so a value may itself hold '=', as in "account =
// u:pa=ss".
std::string applyConfigText(const std::string& text, Config& config) {
    std::stringstream ss(text);
    std::string line;
    int lineNo = 0;
    bool accounts = false;
    while (std::getline(ss, line)) {
        ++lineNo;
        line = trim(line);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        const auto eq = line.find('=');
        if (eq == std::string::npos) return "line " + std::to_string(lineNo) + ": expected key = value";
        const std::string err =
            applySetting(trim(line.substr(0, eq)), trim(line.substr(eq + 1)), config, accounts);
        if (!err.empty()) return "line " + std::to_string(lineNo) + ": " + err;
    }
    return {};
}

// Two passes over the arguments: the first applies each --config file in the order given, so a
// later file overrides an earlier one, and a missing name or unreadable file ends parsing at once.
CommandLine parseCommandLine(const std::vector<std::string>& args) {
    CommandLine cl;
    bool accounts = false;
    // The file first, so that flags given beside it win.
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] != "--config") continue;
        if (i + 1 >= args.size()) {
            cl.error = "--config needs a file name";
            return cl;
        }
        std::ifstream in(args[i + 1]);
        if (!in) {
            cl.error = "cannot read the configuration file " + args[i + 1];
            return cl;
        }
        std::stringstream buf;
        buf << in.rdbuf();
        const std::string err = applyConfigText(buf.str(), cl.config);
        if (!err.empty()) {
            cl.error = args[i + 1] + ": " + err;
            return cl;
        }
    }
    // Second pass: each argument is --key=value or --key value, anything not starting with "--" is
    // an error. --help only sets the flag, so a bad argument after it still reports an error.
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            cl.help = true;
            continue;
        }
        if (a.rfind("--", 0) != 0) {
            cl.error = "unexpected argument: " + a;
            return cl;
        }
        std::string key = a.substr(2), value;
        const auto eq = key.find('=');
        if (eq != std::string::npos) {
            value = key.substr(eq + 1);
            key = key.substr(0, eq);
        } else {
            if (i + 1 >= args.size()) {
                cl.error = a + " needs a value";
                return cl;
            }
            // The separated form takes the next argument whatever it is, so "--port --seed" gives
            // "invalid port: --seed".
            value = args[++i];
        }
        // The files were applied in the first pass; skipping here also drops the file name,
        // already taken above as the value.
        if (key == "config") continue;
        const std::string err = applySetting(key, value, cl.config, accounts);
        if (!err.empty()) {
            cl.error = err;
            return cl;
        }
    }
    return cl;
}

// The option list follows applySetting's keys; the other spellings app_key and appkey are accepted
// but not listed.
std::string helpText() {
    return "tarvolen-exchange: a local stand-in for the betting exchange, for tests and practice runs.\n"
           "\n"
           "It serves on a loopback address: the identity service (/api/login, /api/keepAlive, "
           "/api/logout),\n"
           "the betting and account JSON-RPC services (/exchange/betting/json-rpc/v1,\n"
           "/exchange/account/json-rpc/v1), silk and chart images, and a control interface for tests\n"
           "(POST /control/<action>: now, advance, marketState, settle, removeRunner, setPrice, fail,\n"
           "clearFailures, placeOrder, addAccount, transfer, cross, markets, requests, clearRequests,\n"
           "expireSessions). The markets follow a seeded racing day\n"
           "around the current time; bets are matched, lapse, settle and move the practice funds.\n"
           "\n"
           "Usage: tarvolen-exchange [options]\n"
           "  --port N           port to listen on (0, the default, picks a free one)\n"
           "  --host ADDRESS     address to listen on (default 127.0.0.1)\n"
           "  --seed N           scenario seed; the same seed and requests give the same answers (default "
           "1)\n"
           "  --speed X          simulated seconds per real second (default 1; 0 = the clock moves only by "
           "control)\n"
           "  --start TIME       simulated start time, e.g. 2026-05-01T13:00:00Z (default: now)\n"
           "  --app-key KEY      application key the API expects (default Qw3TzPa8LmXe2RbK)\n"
           "  --account U:P[:CUR[:BALANCE]]  an account (repeatable; default demo:demo:GBP:1000)\n"
           "  --threads N        worker threads, one per open connection (default 160)\n"
           "  --state FILE       keep the accounts, bets and days in FILE and go on from it at the next\n"
           "                     start: open bets stay, races run meanwhile settle then (default: keep\n"
           "                     nothing). A missing or unreadable FILE starts a fresh day.\n"
           "  --config FILE      read settings from FILE: lines 'key = value' with the keys above\n"
           "                     (host, port, seed, speed, start, app-key, account, threads, state);\n"
           "                     flags win\n"
           "  --help             show this text\n"
           "\n"
           "Started, it prints the address it listens on and serves until stopped (Ctrl+C).\n";
}

}  // namespace tarvolen::sim
