#include "core/startup/connections.h"

#include <filesystem>
#include <utility>

#include "core/startup/ini.h"

namespace tarvolen::core::startup {
namespace {

struct ConnectionState {
    std::string dataSource;
    ConnectionDialog* dialog = nullptr;
};

ConnectionState& state() {
    static ConnectionState s;
    return s;
}

void replaceAll(std::string& text, std::string_view placeholder, std::string_view value) {
    for (size_t pos = 0; (pos = text.find(placeholder, pos)) != std::string::npos; pos += value.size()) {
        text.replace(pos, placeholder.size(), value);
    }
}

std::string uriSafe(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        if (c == '%') out += "%25";
        else if (c == '?') out += "%3f";
        else if (c == '#') out += "%23";
        else out += c;
    }
    return out;
}

}  // namespace

std::string DataSource() {
    return state().dataSource;
}

void SetDataSource(std::string value) {
    state().dataSource = std::move(value);
}

void setConnectionDialog(ConnectionDialog* dialog) {
    state().dialog = dialog;
}

std::string dataSourceFolder(std::string_view dataSource) {
    if (dataSource.empty()) return {};
    const std::filesystem::path folder(dataSource);
    if (folder.is_absolute() || ProgramFolder().empty()) return std::string(dataSource);
    return (ProgramFolder() / folder).lexically_normal().string();
}

ConnectionString buildMasterConnectionString(std::string_view pattern, std::string_view dataSource) {
    ConnectionString out{std::string(pattern), std::string(pattern)};
    const std::string folder = dataSourceFolder(dataSource);
    replaceAll(out.value, "{data_source}", folder);
    replaceAll(out.logged, "{data_source}", folder);
    return out;
}

ConnectionString buildAppConnectionString(std::string_view pattern, std::string_view dataSource,
                                          std::string_view dbname, std::string_view dbpwd, std::string_view dbusr) {
    const bool uri = pattern.starts_with("file:");
    auto fill = [uri](std::string_view v) { return uri ? uriSafe(v) : std::string(v); };
    ConnectionString out{std::string(pattern), std::string(pattern)};
    const std::string folder = fill(dataSourceFolder(dataSource));
    const std::string name = fill(dbname.empty() ? std::string_view("TarvolenDB") : dbname);
    const std::string user = fill(dbusr);
    replaceAll(out.value, "{data_source}", folder);
    replaceAll(out.value, "{dbname}", name);
    replaceAll(out.value, "{dbpwd}", fill(dbpwd));
    replaceAll(out.value, "{dbusr}", user);
    // The logged string is built the same way with the password masked, so a
    // password that happens to equal other text of the string masks nothing else.
    replaceAll(out.logged, "{data_source}", folder);
    replaceAll(out.logged, "{dbname}", name);
    replaceAll(out.logged, "{dbpwd}", dbpwd.empty() ? std::string_view() : std::string_view("***"));
    replaceAll(out.logged, "{dbusr}", user);
    return out;
}

}  // namespace tarvolen::core::startup
