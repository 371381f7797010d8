/*
 * Turns image bytes into a pixmap, reporting empty input and quietly returning a null pixmap for
 * bytes Qt cannot decode.
 */
#include "app/gui/picture.h"

#include <QMessageBox>

namespace tarvolen::app::gui {

QPixmap PictureFromBytes(const QByteArray& bytes, const std::function<void(const QString&)>& message) {
    if (bytes.isEmpty()) {
        // Without a callback, the report is a modal box with no parent and no title.
        if (message)
            message(kEmptyPictureMessage);
        else
            QMessageBox::information(nullptr, QString(), kEmptyPictureMessage, QMessageBox::Ok);
        return {};
    }
    QPixmap p;
    if (!p.loadFromData(bytes)) return {};
    return p;
}

}  // namespace tarvolen::app::gui
