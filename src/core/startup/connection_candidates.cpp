/*
 * Builds the instance list the connection dialog offers and steps its autoconnect countdown. The
 * list holds the INI instance, then the default instance, then each registered name written under
 * the default folder, with blanks, "mssqlserver" and repeats skipped, case ignored.
 */
#include "core/startup/connection_candidates.h"

#include <algorithm>
#include <cctype>

#include "core/base/text.h"

namespace tarvolen::core::startup {
namespace {}  // namespace

CandidateList ConnectionCandidates(std::string_view iniDataSource, std::string_view defaultInstance,
                                   const std::vector<std::string>& registered) {
    CandidateList list;
    if (!iniDataSource.empty()) {
        list.items.emplace_back(iniDataSource);
        list.selected = 0;
    }
    // With INI "data" and default "DATA", the two compare equal, so the default is not listed
    // twice.
    if (!equalsNoCase(iniDataSource, defaultInstance)) list.items.emplace_back(defaultInstance);
    for (const auto& name : registered) {
        if (name.empty() || equalsNoCase(name, "mssqlserver") || equalsNoCase(name, defaultInstance) ||
            equalsNoCase(name, iniDataSource))
            continue;
        list.items.push_back(std::string(defaultInstance) + "/" + name);
    }
    return list;
}

AutoconnectCountdown::Tick AutoconnectCountdown::tick(bool ticked) {
    Tick t;
    t.caption = "Autoconnect in " + std::to_string(n_) + " sec.";
    if (ticked) {
        // With n_ at 0 the decrement gives -1, so connect turns true on the tick whose caption
        // still shows 0.
        --n_;
        t.connect = n_ < 0;
    }
    return t;
}

}  // namespace tarvolen::core::startup
