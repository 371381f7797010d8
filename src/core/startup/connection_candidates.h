#pragma once
// What the connection dialog offers and how its autoconnect countdown runs,
// without the window. An "instance" is a folder: the installation's
// data_source, the default folder (where the computer name stood for the
// default server instance) and the named folders found under it (where the
// registered named instances stood), each written default + "/" + name.

#include <string>
#include <string_view>
#include <vector>

namespace tarvolen::core::startup {

struct CandidateList {
    std::vector<std::string> items;
    int selected = -1;  // -1: nothing selected, the edit field starts empty
};

// The list rules: the INI instance first and selected (when set); the default
// instance unless the INI names it (case ignored); every registered name that
// is neither "mssqlserver", nor the default, nor the INI value (case ignored,
// bare names compared) as default + "/" + name.
CandidateList ConnectionCandidates(std::string_view iniDataSource, std::string_view defaultInstance,
                                   const std::vector<std::string>& registered);

// The autoconnect countdown: one tick a second. Each tick shows the current
// number; while the box is ticked the number goes down, and when it has gone
// below 0 the dialog connects. The first tick shows 9, the tenth shows 0 and
// connects.
class AutoconnectCountdown {
  public:
    struct Tick {
        std::string caption;   // "Autoconnect in n sec."
        bool connect = false;  // stop the timer and act as "Connect"
    };
    Tick tick(bool ticked);
    int value() const { return n_; }

  private:
    int n_ = 9;
};

}  // namespace tarvolen::core::startup
