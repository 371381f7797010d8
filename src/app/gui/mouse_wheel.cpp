/*
 * Forwards the wheel notches of hooked widgets to the owning window's invokable mouseWheel through
 * one shared event filter, which never consumes the event, so the widget still scrolls or passes
 * it on as usual. The owner is the first window among the widget and its three nearest parents. A
 * notch is offered only while the pointer lies within that window's frame. The last offered notch
 * is remembered so that a notch climbing to a hooked parent is not offered twice.
 */
#include "app/gui/mouse_wheel.h"

#include <QMetaObject>
#include <QPointer>
#include <QWheelEvent>
#include <QWidget>

#include "core/startup/ini.h"

namespace tarvolen::app::gui {

namespace {

class WheelForwarder final : public QObject {
  public:
    using QObject::QObject;

  protected:
    // Only wheel events are examined; every other event passes untouched.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Wheel) return false;
        auto* w = qobject_cast<QWidget*>(watched);
        auto* e = static_cast<QWheelEvent*>(event);
        QWidget* owner = nullptr;
        QWidget* candidate = w;
        // The walk stops at the first window found; a widget whose window is more than three
        // parents up has no owner, and its notches are never offered.
        for (int level = 0; candidate && level <= 3 && !owner; ++level, candidate = candidate->parentWidget())
            if (candidate->isWindow()) owner = candidate;
        // The pointer position in whole screen pixels serves both the frame test and the Xpos and
        // Ypos arguments.
        const QPoint at = e->globalPosition().toPoint();
        // A notch no widget takes climbs from parent to parent: a hooked parent of the widget
        // that offered it already must not offer it a second time.
        if (last_.widget && w->isAncestorOf(last_.widget) && e->timestamp() == last_.timestamp &&
            e->globalPosition() == last_.global && e->angleDelta() == last_.delta)
            return false;
        if (owner && owner->frameGeometry().contains(at)) {
            // Recorded before the call, so that when the same event climbs to a hooked parent, the
            // check above skips it.
            last_ = {w, e->timestamp(), e->globalPosition(), e->angleDelta()};
            // Button and modifier bits in fixed values, e.g. Shift with the left button held gives
            // 0x4 | 0x1 = 5.
            int keys = 0;
            if (e->buttons() & Qt::LeftButton) keys |= 0x1;
            if (e->buttons() & Qt::RightButton) keys |= 0x2;
            if (e->modifiers() & Qt::ShiftModifier) keys |= 0x4;
            if (e->modifiers() & Qt::ControlModifier) keys |= 0x8;
            if (e->buttons() & Qt::MiddleButton) keys |= 0x10;
            // Runs synchronously, before the widget sees the event; an owner without a matching
            // invokable mouseWheel is not called, and the event still goes on.
            QMetaObject::invokeMethod(owner, "mouseWheel", Qt::DirectConnection, Q_ARG(int, keys),
                                      Q_ARG(int, e->angleDelta().y()), Q_ARG(int, at.x()),
                                      Q_ARG(int, at.y()));
        }
        return false;  // passed on unchanged in every case
    }

  private:
    // A notch is identified by its timestamp, global position and angle delta; the QPointer turns
    // null when the widget is destroyed, so a gone widget never matches.
    struct Offered {
        QPointer<QWidget> widget;
        quint64 timestamp = 0;
        QPointF global;
        QPoint delta;
    };
    Offered last_;
};

// One parentless filter shared by every hooked widget in every window, created on first use, so
// last_ is shared too.
WheelForwarder* forwarder() {
    static WheelForwarder* f = new WheelForwarder;
    return f;
}

}  // namespace

void HookMouseWheel(QWidget* widget) {
    widget->installEventFilter(forwarder());
}
void UnhookMouseWheel(QWidget* widget) {
    widget->removeEventFilter(forwarder());
}
bool MouseWheelEnabled() {
    return core::startup::iniFlag(core::startup::ReadIni("mousewheel"));
}

}  // namespace tarvolen::app::gui
