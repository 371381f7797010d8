/*
 * Tests two helpers: turning encoded bytes into a pixmap, and wheel hooks that pass a wheel event
 * over a hooked widget to the owning window's mouseWheel method. PictureFromBytes takes raw bytes
 * and a message sink, and gives a null pixmap on failure. The wheel test hooks widgets at two
 * depths, sends events inside and outside the window, then unhooks and checks that nothing more
 * arrives.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QWheelEvent>
#include <QWidget>

#include "app/gui/mouse_wheel.h"
#include "app/gui/picture.h"
#include "core/base/base64.h"

using namespace tarvolen::app::gui;

namespace {

// Records the arguments of each mouseWheel call; Q_INVOKABLE lets it be called by name through the
// meta-object system, which is why the moc file is included at the end.
class WheelWindow final : public QWidget {
    Q_OBJECT
  public:
    QList<QList<int>> calls;
    Q_INVOKABLE void mouseWheel(int keys, int rotation, int x, int y) {
        calls << QList<int>{keys, rotation, x, y};
    }
};

// Builds a vertical wheel event at a global point, mapped into the target's local coordinates, and
// delivers it synchronously.
bool sendWheel(QWidget* target, QPoint global, int delta, Qt::KeyboardModifiers mods = {}) {
    QWheelEvent e(target->mapFromGlobal(QPointF(global)), QPointF(global), QPoint(), QPoint(0, delta),
                  Qt::NoButton, mods, Qt::NoScrollPhase, false);
    return QApplication::sendEvent(target, &e);
}

}  // namespace

TEST(Picture, FromBase64BytesAndFailures) {
    QImage img(3, 2, QImage::Format_RGB32);
    img.fill(Qt::red);
    QByteArray png;
    QBuffer buf(&png);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    const auto bytes = tarvolen::core::Base64Decode(png.toBase64().toStdString());
    QStringList messages;
    auto sink = [&](const QString& m) { messages << m; };
    QPixmap p = PictureFromBytes(
        QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())), sink);
    EXPECT_EQ(p.size(), QSize(3, 2));
    EXPECT_TRUE(PictureFromBytes("not a picture", sink).isNull());
    // Undecodable bytes give a null pixmap with no message; only empty input reports one.
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_TRUE(PictureFromBytes({}, sink).isNull());
    EXPECT_EQ(messages, QStringList{kEmptyPictureMessage});
}

TEST(MouseWheel, OfferedToTheOwnerThenPassedOn) {
    WheelWindow window;
    window.setGeometry(100, 100, 300, 200);
    auto* panel = new QWidget(&window);
    panel->setGeometry(10, 10, 200, 150);
    auto* deep = new QWidget(new QWidget(new QWidget(new QWidget(panel))));
    window.show();
    HookMouseWheel(panel);
    HookMouseWheel(deep);
    UnhookMouseWheel(new QWidget(&window));  // never hooked: harmless

    const QPoint inside = window.mapToGlobal(QPoint(50, 50));
    sendWheel(panel, inside, -120, Qt::ControlModifier);
    ASSERT_EQ(window.calls.size(), 1);
    // The rotation and the global point reach the window unchanged.
    EXPECT_EQ(window.calls[0], (QList<int>{0x8, -120, inside.x(), inside.y()}));
    sendWheel(panel, QPoint(5000, 5000), 120);  // outside the window: not offered
    sendWheel(deep, inside, 120);               // more than three levels down: no owner
    EXPECT_EQ(window.calls.size(), 1);
    // After unhooking, the same kind of event that reached the window earlier is no longer passed
    // on.
    UnhookMouseWheel(panel);
    sendWheel(panel, inside, 120);
    EXPECT_EQ(window.calls.size(), 1);
}

#include "picture_wheel_test.moc"
