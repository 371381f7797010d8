// The main window's default layout on a laptop's 1366 x 768 screen and on a larger one.
#include <QHeaderView>
#include <QMouseEvent>

#include "app/gui/grid.h"
#include "app/gui/grid_model.h"
#include "core/gui/twips.h"
#include "core/mainwindow/main_layout.h"
#include "main_window_fixture.h"

namespace tarvolen::test {
namespace {

using app::mainwindow::frm_Main;
namespace cm = core::mainwindow;

// The window's client area on a screen of that size, less a title bar.
void layOut(frm_Main* w, QSize screen) {
    w->showNormal();
    w->setGeometry(0, 0, screen.width(), screen.height() - 28);
    QApplication::processEvents();
}

// The strip's controls that show (the hot buttons come and go as they fit, and the strip parks
// some controls above its top edge).
QList<QWidget*> shownControls(QWidget* strip) {
    QList<QWidget*> out;
    for (QWidget* c : strip->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (!c->isHidden() && c->objectName() != "pic_Halo" && !c->objectName().startsWith("HB_") &&
            c->geometry().bottom() >= 0)
            out << c;
    return out;
}

// The runners grid's lay column lies inside the grid's visible part.
void expectLayPricesInView(frm_Main* w) {
    app::gui::Grid* runners = w->LV(2);
    const int lay = runners->gridModel()->columnIndex("Lay");
    const int back = runners->gridModel()->columnIndex("Back");
    ASSERT_GE(lay, 0);
    ASSERT_GE(back, 0);
    const QHeaderView* header = runners->horizontalHeader();
    EXPECT_GE(header->sectionViewportPosition(back), 0);
    EXPECT_LE(header->sectionViewportPosition(lay) + header->sectionSize(lay), runners->viewport()->width());
    EXPECT_LE(runners->geometry().right(), w->centralWidget()->width());
}

// Every control of the header shows left of the market strip, which covers the header's right
// part, and every control of the market strip inside it.
void expectStripsWhole(frm_Main* w) {
    QWidget* header = w->pic_tool(0);
    QWidget* market = w->pic_tool(1);
    EXPECT_LE(market->geometry().right(), w->centralWidget()->width());
    for (QWidget* c : shownControls(header))
        EXPECT_LE(header->x() + c->geometry().right(), market->x()) << c->objectName().toStdString();
    for (QWidget* c : shownControls(market))
        EXPECT_LE(c->geometry().right(), market->width() - 1) << c->objectName().toStdString();
    for (const char* tool : {"toolb_4", "toolb_1"})
        EXPECT_TRUE(w->findChild<QWidget*>(tool)->isVisible()) << tool;
}

TEST_F(MainWindowTest, ALaptopScreenShowsTheLayPricesAndBothStripsWhole) {
    frm_Main* w = open();
    layOut(w, QSize(1366, 768));
    expectLayPricesInView(w);
    expectStripsWhole(w);
    // The header's account captions stay in their row; the day tile and the toolbar moved below
    // them, and the search strip and the markets grid below the taller header.
    EXPECT_GT(w->pic_tool(0)->height(), core::gui::TwipsToPixels(cm::kHeaderHeight));
    EXPECT_EQ(w->pic_tool(4)->y(), w->pic_tool(0)->height());
    for (const char* caption : {"cr_Lbl_0", "cr_Lbl_3"}) EXPECT_EQ(w->findChild<QWidget*>(caption)->y(), 1);
    // The stored share stays what it was.
    EXPECT_DOUBLE_EQ(w->splitVertical(), 44.34);

    // Once the user moves the divider, its share alone sizes the markets grid.
    QWidget* div1 = w->findChild<QWidget*>("div1");
    auto send = [div1](QEvent::Type type, QPoint p, Qt::MouseButtons buttons) {
        QMouseEvent e(type, QPointF(p), div1->mapToGlobal(QPointF(p)), Qt::LeftButton, buttons,
                      Qt::NoModifier);
        QApplication::sendEvent(div1, &e);
    };
    send(QEvent::MouseButtonPress, QPoint(1, 1), Qt::LeftButton);
    send(QEvent::MouseMove, QPoint(101, 1), Qt::LeftButton);
    send(QEvent::MouseButtonRelease, QPoint(101, 1), Qt::NoButton);
    EXPECT_NEAR(w->LV(1)->width(), w->centralWidget()->width() * w->splitVertical() / 100, 2);
    EXPECT_GT(w->LV(1)->width(), 560);  // the fitted width was some 490
}

TEST_F(MainWindowTest, ALargerScreenKeepsTheStoredShareAndTheHeaderInOneRow) {
    frm_Main* w = open();
    layOut(w, QSize(1600, 1000));
    expectLayPricesInView(w);
    expectStripsWhole(w);
    EXPECT_EQ(w->pic_tool(0)->height(), core::gui::TwipsToPixels(cm::kHeaderHeight));
    EXPECT_NEAR(w->LV(1)->width(), w->centralWidget()->width() * 0.4434, 2);
}

}  // namespace
}  // namespace tarvolen::test
