#include "app/gui/help_viewer.h"

#include <QApplication>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextTable>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidget>

#include "app/gui/window_helpers.h"

namespace tarvolen::app::gui {

namespace {
constexpr const char* kName = "frm_Help";

// The text position that carries the named anchor, or -1.
int anchorTextPosition(const QTextDocument& doc, const QString& name) {
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        const QTextCharFormat blockFormat = block.charFormat();
        if (blockFormat.isAnchor() && blockFormat.anchorNames().contains(name)) return block.position();
        for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (format.isAnchor() && format.anchorNames().contains(name)) return it.fragment().position();
        }
    }
    return -1;
}

// A text browser whose links to an anchor land with the anchor in view, a line below the pane's
// top edge; an anchor in a table cell lands with the cell's first line there. The browser's own
// scroll puts the anchor's text position at the very top, which for a variable's row of the
// reference left the row's name above the pane.
class HelpBrowser final : public QTextBrowser {
  public:
    using QTextBrowser::QTextBrowser;

    void landOnAnchor() {
        const QString name = source().fragment();
        if (name.isEmpty() || !isVisible()) return;
        const int position = anchorTextPosition(*document(), name);
        if (position < 0) return;
        QTextCursor at(document());
        at.setPosition(position);
        // Inside a table the whole cell counts: the anchor may sit on a later line of it.
        if (QTextTable* table = at.currentTable()) at = table->cellAt(at).firstCursorPosition();
        const QRect line = cursorRect(at);
        const int margin = fontMetrics().height();
        QScrollBar* bar = verticalScrollBar();
        bar->setValue(bar->value() + line.top() - margin);
    }

  protected:
    void doSetSource(const QUrl& name, QTextDocument::ResourceType type) override {
        QTextBrowser::doSetSource(name, type);
        landOnAnchor();
    }
    void showEvent(QShowEvent* event) override {
        // A browser not yet shown scrolls to its anchor here.
        QTextBrowser::showEvent(event);
        landOnAnchor();
    }
};

}  // namespace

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
        text = new HelpBrowser(window);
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
