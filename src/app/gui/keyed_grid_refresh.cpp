#include "app/gui/keyed_grid_refresh.h"

#include <algorithm>
#include <optional>

#include "app/gui/grid.h"
#include "app/gui/grid_model.h"

namespace tarvolen::app::gui {

bool SameCellValue(const QVariant& a, const QVariant& b) {
    const bool an =
        a.isNull() || !a.isValid() || (a.typeId() == QMetaType::QString && a.toString().isEmpty());
    const bool bn =
        b.isNull() || !b.isValid() || (b.typeId() == QMetaType::QString && b.toString().isEmpty());
    if (an || bn) return an == bn;
    const bool aText = a.typeId() == QMetaType::QString, bText = b.typeId() == QMetaType::QString;
    if (!aText && !bText) {
        auto x = GridModel::toNumber(a), y = GridModel::toNumber(b);
        if (x && y) return *x == *y;
    }
    if (aText != bText) {
        // A number against a text: equal when the text reads as the same number.
        auto x = GridModel::toNumber(a), y = GridModel::toNumber(b);
        if (x && y) return *x == *y;
    }
    return a.toString() == b.toString();
}

KeyedRefreshResult KeyedGridRefresh::run(RecordSource& records, int& reloadAll) {
    bool reload = reloadAll == 1;
    const KeyedRefreshResult result = run(records, reload);
    reloadAll = reload ? 1 : 0;
    return result;
}

KeyedRefreshResult KeyedGridRefresh::run(RecordSource& records, bool& reloadAll) {
    if (timingStart && !options_.timingLabel.isEmpty()) timingStart(options_.timingLabel);
    GridModel& model = *grid_.gridModel();
    KeyedRefreshResult result;
    const int columns = model.columnCount();

    // Result column of each grid column: by name for the full reload, by RstID (or name) for the update.
    QVector<int> byName(columns, -1), bySource(columns, -1);
    for (int f = 0; f < records.columnCount(); ++f) {
        const int c = model.columnIndex(records.columnName(f));
        if (c >= 0 && byName[c] < 0) byName[c] = f;
    }
    for (int c = 0; c < columns; ++c) {
        const auto& rst = model.column(c).rstId;
        bySource[c] =
            (options_.sourceByRstId && rst && *rst >= 0 && *rst < records.columnCount()) ? *rst : byName[c];
    }

    model.markAllStale();
    const int limit = std::max(0, options_.rowLimit);

    const int totalCol = options_.totalColumnKey.isEmpty() ? -1 : model.columnIndex(options_.totalColumnKey);
    std::optional<double> knownTotal;  // of the rows put in, when they came with it
    if (reloadAll || model.rowCount() == 0) {
        result.fullReload = true;
        model.clearRows();
        QVector<QPair<QString, QVector<QVariant>>> rows;
        GridModel::PreparedRows prepared;
        bool inserted = false;
        if (records.takePrepared(byName, options_.keyColumn, columns, prepared)) {
            // Made ready elsewhere: in at once, unless the grid cannot take them so.
            const qsizetype count = prepared.size();
            const bool total = prepared.totalColumn() == totalCol && count <= limit;
            const double sum = prepared.total();
            if (model.takePreparedRows(std::move(prepared))) {
                inserted = true;
                result.added = int(std::min<qsizetype>(count, limit));
                if (total) knownTotal = sum;
            } else {
                rows = prepared.release();
                if (rows.size() > limit) rows.resize(limit);
            }
        } else if (records.takeAll(byName, options_.keyColumn, rows)) {
            if (rows.size() > limit) rows.resize(limit);
        } else {
            if (const qsizetype n = records.size(); n > 0) rows.reserve(std::min<qsizetype>(n, limit));
            while (records.next() && rows.size() < limit) {
                QString key = records.key(options_.keyColumn);
                rows.push_back({std::move(key), records.takeRow(byName)});
            }
        }
        if (!inserted) result.added = model.insertKeyedRows(0, std::move(rows), records.keysUnique());
        reloadAll = false;
    } else {
        // New rows are gathered and inserted in one step; at the top they come in reverse
        // order of the result, as if each had been put before the first row in turn.
        QVector<QPair<QString, QVector<QVariant>>> fresh;
        QVector<QVector<QVariant>> placing;  // every fed column, for insertPosition
        QSet<QString> freshKeys;
        QVector<bool> compared(columns);
        for (int c = 0; c < columns; ++c)
            compared[c] = bySource[c] >= 0 && (!options_.compareVisibleOnly || grid_.isColumnVisible(c));
        while (records.next()) {
            const QString key = records.value(options_.keyColumn).toString();
            const int row = model.rowIndex(key);
            if (row < 0) {
                // Every new row is gathered: how many find room is known once the rows that stay are.
                if (freshKeys.contains(key)) continue;
                QVector<QVariant> values(columns);
                for (int c = 0; c < columns; ++c)
                    if (compared[c]) values[c] = records.value(bySource[c]);
                freshKeys.insert(key);
                if (options_.insertPosition) {
                    QVector<QVariant> all(columns);
                    for (int c = 0; c < columns; ++c)
                        if (bySource[c] >= 0) all[c] = records.value(bySource[c]);
                    placing.push_back(std::move(all));
                }
                fresh.push_back({key, std::move(values)});
                continue;
            }
            model.setStale(row, false);
            QVector<QPair<int, QVariant>> changes;
            for (int c = 0; c < columns; ++c) {
                if (!compared[c]) continue;
                QVariant now = records.value(bySource[c]);
                const QVariant old = model.value(row, c);
                if (model.column(c).check != 0) {
                    if (GridModel::isTrue(now) == GridModel::isTrue(old)) continue;
                    now = GridModel::isTrue(now) ? 1 : 0;
                } else if (SameCellValue(now, old)) {
                    continue;
                }
                changes.push_back({c, now});
            }
            if (!changes.isEmpty() && model.updateRow(row, changes) > 0) {
                ++result.changedRows;
                if (options_.repaintWholeRow)
                    emit model.dataChanged(model.index(row, 0), model.index(row, columns - 1));
            }
        }
        // Room for the new rows: the limit less the rows that stay (those that leave make room
        // first, so a full list stays full); the first ones in result order take it.
        int staying = model.rowCount();
        if (options_.removeStale)
            for (int r = 0; r < model.rowCount(); ++r) staying -= model.isStale(r) ? 1 : 0;
        const qsizetype room = std::max(0, limit - staying);
        if (fresh.size() > room) {
            fresh.resize(room);
            if (options_.insertPosition) placing.resize(room);
        }
        if (!fresh.isEmpty() && options_.insertPosition) {
            for (int i = 0; i < fresh.size(); ++i) {
                const int at = std::clamp(options_.insertPosition(model, placing[i]), 0, model.rowCount());
                result.added += model.insertKeyedRows(at, {{fresh[i].first, placing[i]}});
            }
        } else if (!fresh.isEmpty()) {
            if (options_.addAtTop && !options_.topInResultOrder) std::reverse(fresh.begin(), fresh.end());
            result.added = model.insertKeyedRows(options_.addAtTop ? 0 : model.rowCount(), fresh);
        }
    }

    // After a full reload no row is stale.
    if (options_.removeStale && !result.fullReload)
        result.removed = model.removeRowsWhere([&](int r) { return model.isStale(r); });
    model.truncateRows(limit);

    if (knownTotal)
        result.total = *knownTotal;
    else if (totalCol >= 0)
        result.total = model.columnTotal(totalCol);
    if (timingStop && !options_.timingLabel.isEmpty()) timingStop(options_.timingLabel);
    return result;
}

}  // namespace tarvolen::app::gui
