#pragma once
// Read statements kept prepared per connection for the expression functions.
//
// The expression functions run inside the engine's rule statements thousands
// of times a second, on the calling statement's own connection. Preparing
// their queries on every call would cost more than running them, so each
// connection keeps its own statements, keyed by their text, from first use
// until the connection closes (a close hook finalizes them, so the connection
// really closes). A statement that is still running when the same query is
// needed again (a function that evaluates an expression that calls the
// function once more) is not shared: the nested call gets a statement of its
// own for the time of the call.
//
// Use from one thread at a time per connection, as the connection itself; the
// C++ entry points hold the connection's mutex while they read.

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvolen::core::engine {

// Gives `db` its statement store. Called once when the functions are
// registered on a connection; a second call keeps the first store.
void attachExprStatements(sqlite3* db);

// How many connections hold a store now (for tests of the close hook).
int liveExprStatementStores();

// One use of a cached statement: bound, stepped, read, and reset with its
// bindings cleared when it goes away. Throws DbError when the text does not
// prepare or a step fails.
class ExprQuery final {
  public:
    ExprQuery(sqlite3* db, std::string_view sql);
    ~ExprQuery();
    ExprQuery(const ExprQuery&) = delete;
    ExprQuery& operator=(const ExprQuery&) = delete;

    ExprQuery& bind(int index, int64_t value);
    ExprQuery& bind(int index, double value);
    ExprQuery& bind(int index, std::string_view value);
    ExprQuery& bindNull(int index);

    // Steps once: true when a row is available.
    bool step();

    bool isNull(int col) const;
    int64_t getInt(int col) const;    // NULL reads 0
    double getDouble(int col) const;  // NULL reads 0
    std::optional<double> getOptDouble(int col) const;
    std::optional<int64_t> getOptInt(int col) const;
    std::optional<std::string> getOptText(int col) const;

    struct Entry;  // a cached statement (defined in the .cpp)

  private:
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
    Entry* entry_ = nullptr;  // null when the statement is this use's own
};

}  // namespace tarvolen::core::engine
