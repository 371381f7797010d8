#include "app/gui/help_viewer.h"

#include <QApplication>
#include <QScreen>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidget>

#include "app/gui/window_helpers.h"

namespace tarvolen::app::gui {

namespace {
constexpr const char* kName = "frm_Help";
}

QWidget* ShowHelpWindow(const QString& file) {
    QWidget* window = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == kName) window = w;
    QTextBrowser* text = window ? window->findChild<QTextBrowser*>("txtHelp") : nullptr;
    if (!text) {
        window = new QWidget(nullptr, Qt::Window);
        window->setObjectName(kName);
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->setWindowTitle("Tarvolen Help");
        auto* layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        text = new QTextBrowser(window);
        text->setObjectName("txtHelp");
        text->setOpenExternalLinks(true);
        layout->addWidget(text);
        QScreen* screen = QGuiApplication::primaryScreen();
        const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
        window->setGeometry(area.left() + area.width() / 8, area.top() + 40, 900, area.height() * 85 / 100);
        FitWindowToScreen(window);
    }
    text->setSource(QUrl::fromLocalFile(file));
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

}  // namespace tarvolen::app::gui
