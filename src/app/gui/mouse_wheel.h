#pragma once
// Wheel forwarding for a window whose panels do not scroll by themselves (the strategy
// editor): wheel events of hooked widgets are first offered to the owning window's
// Q_INVOKABLE mouseWheel(int MouseKeys, int Rotation, int Xpos, int Ypos), then handled as usual.

class QWidget;

namespace tarvolen::app::gui {

// Hooks the widget; its owner is itself or one of its three nearest ancestors that is a window.
void HookMouseWheel(QWidget* widget);
// Unhooks; a widget never hooked stays as it is.
void UnhookMouseWheel(QWidget* widget);
// The installation switch "mousewheel".
bool MouseWheelEnabled();

}  // namespace tarvolen::app::gui
