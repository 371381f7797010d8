#pragma once
// The looks of the main window's three grids: each cell's colours, font, text and icon are asked
// of the paint rules (core/mainwindow/grid_paint.h) as the grid draws, from the cell's value and a
// few other values of its row. The runner silks come from a cache shared by the runners and
// trades grids: a silk not in it is read from the silks folder, or asked for from the exchange,
// after the paint, never inside it.

#include <QHash>
#include <QObject>
#include <QString>
#include <functional>

#include "core/mainwindow/silk_requests.h"

namespace tarvolen::core {
class Clock;
}
namespace tarvolen::core::db {
class Connection;
}
namespace tarvolen::app::gui {
class Grid;
}

namespace tarvolen::app::mainwindow {

class ImageList;
struct MainImages;

class SilkCache final : public QObject {
    Q_OBJECT
  public:
    struct Host {
        std::function<core::db::Connection*()> db;
        std::function<bool()> suspended;  // the service is suspended after network errors
        std::function<QString()> folder;  // the silks folder
        const core::Clock* clock = nullptr;
    };
    // Pictures larger than this, or files larger than kMaxFileBytes, show the placeholder.
    static constexpr int kMaxPicturePixels = 512;
    static constexpr qint64 kMaxFileBytes = 512 * 1024;

    SilkCache(ImageList& pictures, Host host, QObject* parent = nullptr);

    // The picture of a silk value in the cache (its index from 1), 0 when it has none yet. A
    // missing one is noted and looked for once the paint is over: read from its file, or, when
    // `mayRequest` and the file is not there, asked for.
    int lookup(const QString& silkValue, bool mayRequest);
    // Empties the cache (a full load of the runners grid).
    void clear();
    // Reads or asks for the silks noted since the last pass; `loaded` tells when new pictures came.
    void process();

  signals:
    void loaded();

  private:
    ImageList& pictures_;
    Host host_;
    core::mainwindow::SilkRequests requests_;
    QHash<QString, bool> pending_;  // silk value -> may be asked for
    bool scheduled_ = false;
};

struct MainGridPaintHost {
    MainImages* images = nullptr;
    SilkCache* silks = nullptr;
    // The market strip's status reads "Closed" (no persistence marks then).
    std::function<bool()> marketClosed;
};

// Hands the grid (1 markets, 2 runners, 3 trades) its paint rules. Call after its columns are set.
void InstallMainGridPaint(gui::Grid& grid, int index, const MainGridPaintHost& host);

}  // namespace tarvolen::app::mainwindow
