#pragma once
// The program's two database connections and the loops that open them.
//
// A "server instance" is a folder (`data_source`). The master connection is the
// folder object (reachable, writable; the database's existence, creation, drop and
// compaction); the application connection is an SQLite connection to the
// application database file in it. Both are built from the URI templates of
// tarvolen.ini, whose placeholders are filled at every attempt.
//
// Everything here runs on the GUI thread.

#include <string>
#include <string_view>

namespace tarvolen::core::startup {

// data_source: the instance (folder) put into {data_source}. Besides a folder it
// carries two sentinels that drive the connect loops.
inline constexpr std::string_view kDataSourceError = "[error]";    // show the dialog before the next attempt
inline constexpr std::string_view kDataSourceCancel = "[cancel]";  // the user gave up
std::string DataSource();
void SetDataSource(std::string value);

// The connection dialog, shown modally when an opening failed. It answers an
// instance (folder) to try, or "[cancel]"; an empty answer counts as "[cancel]".
class ConnectionDialog {
public:
    virtual ~ConnectionDialog() = default;
    virtual std::string show() = 0;
};
// Installs the dialog the connect loops show (nullptr: none; a dialog that would
// be needed then counts as a cancel). The dialog must outlive its use.
void setConnectionDialog(ConnectionDialog* dialog);

// A connection string as used and as written to the log (password masked "***").
struct ConnectionString {
    std::string value;
    std::string logged;
};

// The folder {data_source} stands for: a relative instance lies in the program folder.
std::string dataSourceFolder(std::string_view dataSource);

// Fills the placeholders, every occurrence, case-sensitively, one placeholder after
// the other: {data_source}, then (application only) {dbname}, {dbpwd}, {dbusr}.
// In a "file:" URI the characters that would end or escape the path ("%", "?", "#")
// are percent-encoded in the filled-in values.
ConnectionString buildMasterConnectionString(std::string_view pattern, std::string_view dataSource);
ConnectionString buildAppConnectionString(std::string_view pattern, std::string_view dataSource,
                                          std::string_view dbname, std::string_view dbpwd, std::string_view dbusr);

}  // namespace tarvolen::core::startup
