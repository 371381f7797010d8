#include "app/mainwindow/trades_grid.h"

#include "app/gui/grid.h"
#include "app/gui/grid_model.h"
#include "app/mainwindow/runners_grid.h"
#include "core/mainwindow/runners_strip.h"
#include "core/mainwindow/trades_read.h"

namespace tarvolen::app::mainwindow {

namespace cm = tarvolen::core::mainwindow;

namespace {

gui::KeyedRefreshOptions tradesOptions() {
    gui::KeyedRefreshOptions o;
    // A trade that comes in an update goes to its place by id, newest first: above the first
    // older trade (a new trade on top; one that was filtered out before among its neighbours).
    o.insertPosition = [](const gui::GridModel& model, const QVector<QVariant>& values) {
        const int idCol = model.columnIndex("ID trade");
        const qlonglong id = idCol >= 0 ? values.value(idCol).toLongLong() : 0;
        for (int r = 0; r < model.rowCount(); ++r)
            if (model.rowKey(r).toLongLong() < id) return r;
        return model.rowCount();
    };
    o.compareVisibleOnly = false;  // every column, the working columns of the paint rules too
    o.repaintWholeRow = true;      // the paint rules read the row's status, sizes and persistence
    return o;
}

}  // namespace

TradesGridLoader::TradesGridLoader(TradesHost host) : host_(std::move(host)) {}

void TradesGridLoader::refresh() {
    TradesHost& h = host_;
    const QModelIndex current = h.markets->currentIndex();
    if (!current.isValid()) return;
    const int64_t raceId = cm::FocusTarget(h.markets->gridModel()->rowKey(current.row()).toStdString(),
                                           h.pickTag ? h.pickTag().toStdString() : std::string("0"))
                               .value_or(0);
    auto* model = h.trades->gridModel();
    if (raceId < 1) {
        model->clearRows();
        return;
    }
    if (raceId != *h.tradesRaceId) {
        *h.tradesRaceId = raceId;
        *h.reloadAllTrades = 1;
    }
    const TradesSettings s = h.settings ? h.settings() : TradesSettings{};
    cm::MainTradesQuery q;
    q.args.raceId = raceId;
    q.args.strategyId = s.strategyDistinct && h.currentStrategy ? h.currentStrategy().toLongLong() : 0;
    q.args.symbol = s.currencySymbol.toStdString();
    q.args.decimalSeparator = s.decimalSeparator.toStdString();
    q.args.wholeEvent = s.distinctTrade == 0;
    q.showCancelled = s.showCancelledTrades != 0;
    q.maxRecords = h.maxRecords ? h.maxRecords() : 99999;
    const cm::ReadResult trades = cm::ReadMainTrades(h.db(), q);

    gui::KeyedRefreshOptions options = tradesOptions();
    options.rowLimit = int(q.maxRecords);
    gui::KeyedGridRefresh refresh(*h.trades, options);
    ReadResultRecords records(trades);
    refresh.run(records, *h.reloadAllTrades);
    SetColumnHeader(*h.trades, "Trade", QString("Trade (%1)").arg(model->rowCount()));
}

}  // namespace tarvolen::app::mainwindow
