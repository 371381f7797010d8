#pragma once
// The expression watcher's 20 x 20 icons, by number: 1 green tick, 2 red tick, 3 yellow warning
// triangle, 4 red cross, 5 red tick (0 is no icon).

#include <QIcon>
#include <QVector>

namespace tarvolen::app::records {

QVector<QIcon> WatchIcons();

}  // namespace tarvolen::app::records
