// The help window on the reference as the build writes it: a link to a variable lands with the
// variable's row in view.
#include "app/gui/help_viewer.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextTable>
#include <fstream>
#include <sstream>

#include "core/strategy/help_reference.h"
#include "core/strategy/variable_notes.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace tarvolen::test {
namespace {

namespace cs = core::strategy;

TEST(HelpWindow, ALinkToAVariableLandsWithItsRowInView) {
    std::ifstream in(std::string(TARVOLEN_SOURCE_DIR) + "/resources/help/guide.html", std::ios::binary);
    std::ostringstream guide;
    guide << in.rdbuf();
    std::vector<cs::CatalogueVariable> catalogue;
    for (const cs::VariableNote& n : cs::VariableNotes())
        catalogue.push_back({std::string(n.name), "declare @" + std::string(n.name) + " numeric(18,2)"});
    ASSERT_GT(catalogue.size(), 40u);
    TempDir dir{"tarvolen-help"};
    const std::string file = (dir.path() / "tarvolen-help.html").string();
    std::ofstream(file, std::ios::binary) << cs::HelpReferenceHtml(guide.str(), catalogue);

    QWidget* window = app::gui::ShowHelpWindow(QString::fromStdString(file));
    window->resize(900, 600);
    QApplication::processEvents();
    auto* text = window->findChild<QTextBrowser*>("txtHelp");
    ASSERT_TRUE(text);

    // The browser's own scroll left the name's line at the pane's very top edge, the row's
    // border and padding above it out of view.
    const int room = text->fontMetrics().height() / 2;
    for (const size_t i : {size_t{0}, size_t{1}, catalogue.size() / 2, catalogue.size() - 2}) {
        const QString name = QString::fromStdString("@" + catalogue[i].name);
        SCOPED_TRACE(name.toStdString());
        // What a click on the index's link does.
        text->setSource(text->source().resolved(
            QUrl("#" + QString::fromStdString(cs::VariableAnchor(name.mid(1).toStdString())))));
        QApplication::processEvents();
        // The variable's name in its row of the tables (the index above names it too).
        const auto flags = QTextDocument::FindCaseSensitively | QTextDocument::FindWholeWords;
        QTextCursor at = text->document()->find(name, 0, flags);
        while (!at.isNull() && !at.currentTable()) at = text->document()->find(name, at, flags);
        ASSERT_FALSE(at.isNull());
        const QRect line = text->cursorRect(at);
        EXPECT_GE(line.top(), room);
        EXPECT_LE(line.bottom(), text->viewport()->height());
    }
    window->close();
}

}  // namespace
}  // namespace tarvolen::test
