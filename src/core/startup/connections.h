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

namespace tarvolen::core::db {
class Connection;
class MasterFolder;
}  // namespace tarvolen::core::db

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
                                          std::string_view dbname, std::string_view dbpwd,
                                          std::string_view dbusr);

// The connect loops. Each attempt reads the installation settings afresh, logs
// the connection string (password masked), drops the previous connection of its
// kind and opens a new one. A failed opening sets data_source to "[error]", logs
// "ERROR: <number> <description>" and shows the dialog before the next attempt;
// the loop ends when an opening succeeds (1) or data_source is "[cancel]" (0).
// Any other failure, with error trapping on, is logged and gives -1 (with it
// off, it goes to the caller); start-up stops on -1 as on a cancel.
//
// Master: the folder {masterdb_connection_string} must exist and be writable.
int ConnectMasterDatabase();
// Application: the database file of {tarvolendb_connection_string} must exist
// and open as a database; it is never created here. The busy timeout is
// command_timeout seconds (0 = no limit); connection_timeout has no use for a file.
int ConnectDatabase();
// One attempt at the application connection: no dialog, data_source unchanged.
// 1 = connected, 0 = failed (logged).
int ConnectDatabaseSilent();

// The open connections (nullptr when not open). GUI thread only.
db::MasterFolder* MasterDbConnection();
db::Connection* AppDbConnection();
void releaseMasterDbConnection();
void releaseAppDbConnection();

}  // namespace tarvolen::core::startup
