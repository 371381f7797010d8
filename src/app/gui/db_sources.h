#pragma once
// Database results for the grid refresh and the list controls: a prepared statement read
// forward-only as a RecordSource, and a QueryRunner on a connection.

#include "app/gui/cr_list_box.h"
#include "app/gui/keyed_grid_refresh.h"

namespace tarvolen::core::db {
class Connection;
class Statement;
}  // namespace tarvolen::core::db

namespace tarvolen::app::gui {

// Reads a statement (parameters already bound) as records: INTEGER and REAL as numbers, TEXT
// as text, NULL as a null value.
class StatementRecordSource final : public RecordSource {
  public:
    explicit StatementRecordSource(core::db::Statement& statement) : st_(statement) {}
    int columnCount() const override;
    QString columnName(int col) const override;
    bool next() override;
    QVariant value(int col) const override;

  private:
    core::db::Statement& st_;
};

// Runs the list's query on the connection with its named parameters bound and returns all its rows.
QueryRunner ConnectionQueryRunner(core::db::Connection& conn);

}  // namespace tarvolen::app::gui
