/*
 * Turns SQLite results into the values the grid and the list controls use. StatementRecordSource
 * reads a prepared statement forward only, giving each column's name and each row's values.
 * ConnectionQueryRunner prepares a query on a connection, binds its named parameters from the
 * given pairs, reads all rows through a StatementRecordSource and returns them as QueryRows.
 */
#include "app/gui/db_sources.h"

#include <sqlite3.h>

#include "core/db/connection.h"

namespace tarvolen::app::gui {

int StatementRecordSource::columnCount() const {
    return st_.columnCount();
}
QString StatementRecordSource::columnName(int col) const {
    return QString::fromStdString(st_.columnName(col));
}
bool StatementRecordSource::next() {
    return st_.step();
}

QVariant StatementRecordSource::value(int col) const {
    // SQLite types each value per row, so one column can give numbers in one row and text in
    // another. BLOB values are read as text through the default branch.
    switch (sqlite3_column_type(st_.handle(), col)) {
        case SQLITE_NULL:
            return {};
        case SQLITE_INTEGER:
            return QVariant::fromValue<qlonglong>(st_.getInt64(col));
        case SQLITE_FLOAT:
            return st_.getDouble(col);
        default:
            return QString::fromStdString(st_.getText(col));
    }
}

QueryRunner ConnectionQueryRunner(core::db::Connection& conn) {
    // The connection is captured by reference, so it must outlive the returned runner.
    return [&conn](const QString& sql, const QueryParameters& parameters) {
        QueryRows out;
        core::db::Statement st = conn.prepare(sql.toStdString());
        // Each named parameter the statement has gets its value; one it has no value for stays NULL.
        for (int i = 1; i <= st.parameterCount(); ++i) {
            const QString name = QString::fromStdString(st.parameterName(i));
            for (const auto& [key, value] : parameters) {
                if (key == name) {
                    st.bind(i, value.toStdString());
                    // The first pair with a matching name wins; later duplicates are ignored.
                    break;
                }
            }
        }
        StatementRecordSource src(st);
        // Column names come from the prepared statement before any step, so a query with no rows
        // still reports its columns.
        for (int c = 0; c < src.columnCount(); ++c) out.columns << src.columnName(c);
        while (src.next()) {
            QVector<QVariant> row(src.columnCount());
            for (int c = 0; c < src.columnCount(); ++c) row[c] = src.value(c);
            out.rows.push_back(std::move(row));
        }
        return out;
    };
}

}  // namespace tarvolen::app::gui
