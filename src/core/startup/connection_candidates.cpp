#include "core/startup/connection_candidates.h"

#include <algorithm>
#include <cctype>

namespace tarvolen::core::startup {
namespace {

bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

CandidateList ConnectionCandidates(std::string_view iniDataSource, std::string_view defaultInstance,
                                   const std::vector<std::string>& registered) {
    CandidateList list;
    if (!iniDataSource.empty()) {
        list.items.emplace_back(iniDataSource);
        list.selected = 0;
    }
    if (!sameName(iniDataSource, defaultInstance)) list.items.emplace_back(defaultInstance);
    for (const auto& name : registered) {
        if (name.empty() || sameName(name, "mssqlserver") || sameName(name, defaultInstance) ||
            sameName(name, iniDataSource))
            continue;
        list.items.push_back(std::string(defaultInstance) + "/" + name);
    }
    return list;
}

AutoconnectCountdown::Tick AutoconnectCountdown::tick(bool ticked) {
    Tick t;
    t.caption = "Autoconnect in " + std::to_string(n_) + " sec.";
    if (ticked) {
        --n_;
        t.connect = n_ < 0;
    }
    return t;
}

}  // namespace tarvolen::core::startup
