#pragma once

#include <string_view>

namespace tarvolen::core {

// A file compiled into the program (installation scripts and other resources).
struct EmbeddedFile {
    std::string_view name;  // path relative to its source folder, with '/' separators
    std::string_view text;
};

}  // namespace tarvolen::core
