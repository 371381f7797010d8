/*
 * Keeps the data source, the dialog and both open connections in one shared state, and runs the
 * loops that open those connections. At each pass a loop calls an attempt, which rebuilds the
 * connection string from the INI, logs it with the password masked and replaces the previous
 * connection. A failed opening sets data_source to the "[error]" sentinel, so the next pass shows
 * the dialog. An empty answer or "[cancel]" ends the loop. The string builders fill the templates'
 * placeholders and percent-encode the values when the template is a "file:" URI.
 */
#include "core/startup/connections.h"

#include <charconv>
#include <filesystem>
#include <functional>
#include <memory>
#include <system_error>
#include <utility>

#include "core/base/log.h"
#include "core/base/text.h"
#include "core/db/connection.h"
#include "core/db/master_folder.h"
#include "core/startup/ini.h"

namespace tarvolen::core::startup {
namespace {

// The loops read and write dataSource, and the accessors hand out raw pointers to the owned
// connections. Such a pointer dangles after the next release or reconnect of its kind.
struct ConnectionState {
    std::string dataSource;
    ConnectionDialog* dialog = nullptr;
    std::unique_ptr<db::MasterFolder> master;
    std::unique_ptr<db::Connection> app;
};

// A function-local static is built on first use, so it exists before any caller touches it,
// whatever the static initialization order.
ConnectionState& state() {
    static ConnectionState s;
    return s;
}

void replaceAll(std::string& text, std::string_view placeholder, std::string_view value) {
    // Advancing by value.size() after each replacement skips the inserted text, so a value that
    // contains the placeholder is not expanded again.
    for (size_t pos = 0; (pos = text.find(placeholder, pos)) != std::string::npos; pos += value.size()) {
        text.replace(pos, placeholder.size(), value);
    }
}

// The encoding works character by character, so an input "%" never gets encoded twice. Example:
// "a?b%" becomes "a%3fb%25".
std::string uriSafe(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        if (c == '%')
            out += "%25";
        else if (c == '?')
            out += "%3f";
        else if (c == '#')
            out += "%23";
        else
            out += c;
    }
    return out;
}

// An opening that failed: what the log line "ERROR: <number> <description>" shows.
struct OpenFailure {
    int number;
    std::string description;
};

int errorNumber(const std::exception& e) {
    // Prefers the database error code, then the system error's value, and gives 0 for any other
    // exception.
    if (auto* db = dynamic_cast<const db::DbError*>(&e)) return db->code();
    if (auto* sys = dynamic_cast<const std::system_error*>(&e)) return sys->code().value();
    return 0;
}

// Seconds from the INI; absent, empty, negative or not a number gives 0.
int iniSeconds(std::string_view key) {
    // Leading spaces and tabs are trimmed, and from_chars stops at the first non-digit. So "30s"
    // gives 30, while "-5" or "x" gives 0.
    const std::string value = ReadIni(key).value_or(std::string());
    const std::string_view v = trimLeft(value, kSpaceTab);
    int seconds = 0;
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), seconds);
    (void)end;
    return ec == std::errc() && seconds > 0 ? seconds : 0;
}

// The password never reaches the log, not even inside an error description.
std::string masked(std::string text, std::string_view password) {
    // Both the plain password and its URI-encoded form are masked, since a failing string may
    // carry either. An empty password masks nothing.
    if (password.empty()) return text;
    replaceAll(text, password, "***");
    const std::string encoded = uriSafe(password);
    if (encoded != password) replaceAll(text, encoded, "***");
    return text;
}

// The log lines that differ between the master loop and the application loop.
struct LoopTexts {
    const char* showing;
    const char* cancelled;
    const char* stringPrefix;
    const char* connected;
};
constexpr LoopTexts kMasterTexts{"Showing Master DB connection form",
                                 "Connect to Master DB cancelled by the user.",
                                 "Master DB connection string: ", "Connected to Master DB"};
constexpr LoopTexts kAppTexts{"Showing Tarvolen DB connection form",
                              "Connection to Tarvolen DB cancelled by the user.",
                              "Tarvolen DB connection string: ", "Connected to Tarvolen DB"};

std::string askDialog() {
    auto& s = state();
    if (!s.dialog) return std::string(kDataSourceCancel);  // nobody to ask: give up rather than spin
    std::string answer = s.dialog->show();
    return answer.empty() ? std::string(kDataSourceCancel) : answer;
}

// One opening attempt: builds the string from the INI, logs it and opens; an
// opening failure is returned, anything else is thrown.
using Attempt = std::function<std::optional<OpenFailure>(const LoopTexts&)>;

// Trace: with dataSource "data", a failing attempt sets "[error]". The next pass shows the dialog;
// an answer of "data2" that opens gives 1. An empty answer becomes "[cancel]" and gives 0.
int connectLoop(const LoopTexts& texts, const Attempt& attempt) {
    auto& s = state();
    int result = -1;
    try {
        while (result == -1) {
            // The dialog appears only after a failure has set the sentinel, so the first pass
            // tries the configured data source directly.
            if (s.dataSource == kDataSourceError) {
                WriteLog(texts.showing);
                s.dataSource = askDialog();
            }
            if (s.dataSource == kDataSourceCancel) {
                WriteLog(texts.cancelled);
                result = 0;
                break;
            }
            if (auto failure = attempt(texts)) {
                // Setting the sentinel before continuing makes the next pass ask the dialog rather
                // than retry the same folder.
                s.dataSource = std::string(kDataSourceError);
                WriteLog("ERROR: " + std::to_string(failure->number) + " " + failure->description);
                continue;
            }
            WriteLog(texts.connected);
            result = 1;
        }
    } catch (const std::exception& e) {
        if (!manageErrors()) throw;
        // A trapped exception leaves result at -1, distinct from the 0 of a cancel.
        WriteLog("ERROR: " + std::to_string(errorNumber(e)) + " " + e.what());
    }
    return result;
}

// A first start in a new program folder: the default data folder ("data", as
// the shipped settings say) does not exist yet, and is made here. Any other
// folder is never created: when it cannot be reached, the connection window
// asks for another, as it always did.
void createDefaultDataFolder(std::string_view dataSource) {
    namespace fs = std::filesystem;
    // Without a program folder there is no base to resolve "data" against, so nothing is made.
    if (ProgramFolder().empty()) return;
    if (fs::path(dataSource).lexically_normal() != fs::path("data") &&
        fs::path(dataSource).lexically_normal() != fs::path("data/"))
        return;
    const fs::path home = ProgramFolder().lexically_normal();
    const fs::path folder = home / "data";
    std::error_code ec;
    // An existing folder, or a program folder that is not a directory, leaves things as they are.
    // Error codes keep these checks from throwing.
    if (fs::exists(folder, ec) || !fs::is_directory(home, ec)) return;
    // A false result with no error code logs nothing.
    if (fs::create_directories(folder, ec))
        WriteLog("Created the data folder " + folder.string());
    else if (ec)
        WriteLog("ERROR: cannot create the data folder " + folder.string() + ": " + ec.message());
}

std::optional<OpenFailure> openMaster(const LoopTexts& texts) {
    auto& s = state();
    createDefaultDataFolder(s.dataSource);
    const auto built = buildMasterConnectionString(
        ReadIni("masterdb_connection_string").value_or(std::string()), s.dataSource);
    WriteLog(texts.stringPrefix + built.logged);
    // The previous folder is dropped before the check, so after a failure MasterDbConnection
    // returns null rather than a stale folder.
    s.master.reset();
    auto folder = std::make_unique<db::MasterFolder>(built.value);
    const auto status = folder->check();
    if (!status) return OpenFailure{status.errorNumber, status.message};
    // A folder is stored only after check() has passed.
    s.master = std::move(folder);
    return std::nullopt;
}

// Builds the application string and opens it; `log` writes the string line.
std::optional<OpenFailure> openApp(const std::function<void(const std::string&)>& log) {
    auto& s = state();
    const std::string password = ReadIni("dbpwd").value_or(std::string());
    const auto built = buildAppConnectionString(
        ReadIni("tarvolendb_connection_string").value_or(std::string()), s.dataSource,
        ReadIni("dbname").value_or(std::string()), password, ReadIni("dbusr").value_or(std::string()));
    log(built.logged);
    // The old connection is closed before the new one opens, so a failed opening leaves no
    // application connection at all.
    s.app.reset();
    db::OpenOptions options;
    options.busyTimeoutSeconds = iniSeconds("command_timeout");
    options.create = false;  // a missing database is a failed opening, never a new file
    try {
        s.app = db::Connection::open(built.value, options);
    } catch (const db::DbError& e) {
        // Only a DbError becomes an OpenFailure, with its text masked. Any other exception goes on
        // to the loop's catch.
        return OpenFailure{e.code(), masked(e.what(), password)};
    }
    return std::nullopt;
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
    // With program folder /opt/t, "data/../db" gives "/opt/t/db". An absolute path, or a missing
    // program folder, returns the text unchanged.
    if (folder.is_absolute() || ProgramFolder().empty()) return std::string(dataSource);
    return (ProgramFolder() / folder).lexically_normal().string();
}

int ConnectMasterDatabase() {
    return connectLoop(kMasterTexts, openMaster);
}

int ConnectDatabase() {
    // Adapts openApp to the Attempt signature by prefixing the logged string with the loop's text.
    return connectLoop(kAppTexts, [](const LoopTexts& texts) {
        return openApp([&texts](const std::string& logged) { WriteLog(texts.stringPrefix + logged); });
    });
}

int ConnectDatabaseSilent() {
    try {
        // A failure here neither changes dataSource nor shows the dialog. A trapped exception that
        // is not a DbError also ends in 0.
        const auto failure = openApp(
            [](const std::string& logged) { WriteLog("ConnectDatabaseSilent with string: " + logged); });
        if (failure) {
            WriteLog("ERROR: " + std::to_string(failure->number) + " " + failure->description);
            return 0;
        }
        WriteLog("ConnectDatabaseSilent success");
        return 1;
    } catch (const std::exception& e) {
        if (!manageErrors()) throw;
        WriteLog("ERROR: " + std::to_string(errorNumber(e)) + " " + e.what());
        return 0;
    }
}

db::MasterFolder* MasterDbConnection() {
    return state().master.get();
}

db::Connection* AppDbConnection() {
    return state().app.get();
}

void releaseMasterDbConnection() {
    state().master.reset();
}

void releaseAppDbConnection() {
    state().app.reset();
}

ConnectionString buildMasterConnectionString(std::string_view pattern, std::string_view dataSource) {
    // Only {data_source} is filled, so value and logged stay identical: the master string carries
    // no password.
    ConnectionString out{std::string(pattern), std::string(pattern)};
    const std::string folder = dataSourceFolder(dataSource);
    replaceAll(out.value, "{data_source}", folder);
    replaceAll(out.logged, "{data_source}", folder);
    return out;
}

ConnectionString buildAppConnectionString(std::string_view pattern, std::string_view dataSource,
                                          std::string_view dbname, std::string_view dbpwd,
                                          std::string_view dbusr) {
    // Only in a "file:" template would "%", "?" and "#" end or escape the path; in a plain path
    // the values go in as they are.
    const bool uri = pattern.starts_with("file:");
    auto fill = [uri](std::string_view v) { return uri ? uriSafe(v) : std::string(v); };
    ConnectionString out{std::string(pattern), std::string(pattern)};
    const std::string folder = fill(dataSourceFolder(dataSource));
    // An empty dbname falls back to "TarvolenDB", the same default DatabaseNameFromIni uses.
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
    // An empty password stays empty in the log, so its absence remains visible.
    replaceAll(out.logged, "{dbpwd}", dbpwd.empty() ? std::string_view() : std::string_view("***"));
    replaceAll(out.logged, "{dbusr}", user);
    return out;
}

}  // namespace tarvolen::core::startup
