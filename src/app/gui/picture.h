#pragma once
// Image bytes (the exchange's chart image, decoded from Base64) to a picture.

#include <QByteArray>
#include <QPixmap>
#include <functional>

namespace tarvolen::app::gui {

inline constexpr const char* kEmptyPictureMessage = "You must pass a non-empty byte array to this function!";

// The picture, or a null pixmap: empty bytes are reported through `message` (a message box when
// none is given); bytes of no known image format give a null pixmap silently.
QPixmap PictureFromBytes(const QByteArray& bytes, const std::function<void(const QString&)>& message = {});

}  // namespace tarvolen::app::gui
