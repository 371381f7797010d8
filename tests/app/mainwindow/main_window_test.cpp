// The main window's frame on a fresh database: opening with the stored layout, header labels,
// hot buttons, stake buttons and price list, the grids' columns, the strategy drop-down, the
// menus and shortcuts, the dividers, closing, reset and the load's failure path.
#include <QAction>
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>

#include "app/gui/cr_label.h"
#include "app/gui/grid.h"
#include "app/gui/grid_model.h"
#include "app/gui/window_helpers.h"
#include "app/service/frm_systray.h"
#include "app/windows.h"
#include "core/gui/twips.h"
#include "core/mainwindow/main_state.h"
#include "main_window_fixture.h"
#include "support/qt/stand_in_window.h"

namespace tarvolen::test {
namespace {

namespace cm = core::mainwindow;
using app::mainwindow::frm_Main;
using core::gui::PixelsToTwips;
using core::gui::TwipsToPixels;

// Strips and hot buttons carry "1" or "0" here, and a window whose Tag is "[error]" stores nothing
// when it closes.
QString tag(const QObject* o) {
    return o->property("Tag").toString();
}
// Turns the label's back colour into the Windows colour number that constants such as
// cm::kStripBlue and cm::kOffGrey are compared with.
int colourOf(app::gui::crLabel* l) {
    return app::gui::ToWindowsColour(l->backColor());
}
// Collects the keys of the visible columns in model order.
QStringList visibleColumns(app::gui::Grid* grid) {
    QStringList keys;
    for (int c = 0; c < grid->gridModel()->columnCount(); ++c)
        if (grid->isColumnVisible(c)) keys << grid->gridModel()->column(c).key;
    return keys;
}

TEST_F(MainWindowTest, WithoutStoredRowsOpensNormalWithEveryStripAndTheDefaultDividers) {
    // Removes every layout row whose path starts with \frm_main\, whatever its case, so the window
    // opens with its default size and dividers.
    db->exec("DELETE FROM tbl_SysGuiPositions WHERE lower(substr(path, 1, 10)) = '\\frm_main\\'");
    frm_Main* w = open();
    ASSERT_TRUE(w->isVisible());
    const QSize screen = w->screen()->geometry().size();
    EXPECT_FALSE(w->isMaximized());
    // Half the screen's width and 70% of its height, converted to twips and back so the expected
    // rounding matches the window's own.
    EXPECT_EQ(w->size(), QSize(TwipsToPixels(PixelsToTwips(screen.width()) / 2.0),
                               TwipsToPixels(PixelsToTwips(screen.height()) * 0.7)));
    EXPECT_EQ(w->geometry().y(), TwipsToPixels(50));
    EXPECT_LE(w->geometry().x(),
              2);  // asked for 0; the offscreen platform keeps its frame's 2 pixels on the screen
    for (int strip : {0, 3, 4}) {
        EXPECT_TRUE(w->pic_tool(strip)->isVisible()) << strip;
        EXPECT_EQ(tag(w->pic_tool(strip)), "1") << strip;
    }
    EXPECT_EQ(w->twipsRect(w->pic_tool(1)).height, cm::kMarketStripHeightHot);
    for (const char* item : {"mnu_show_totals", "mnuShowHotButtons", "mnu_search", "mnu_show_footer"})
        EXPECT_TRUE(w->findChild<QAction*>(item)->isChecked()) << item;
    EXPECT_DOUBLE_EQ(w->splitVertical(), 40);
    EXPECT_DOUBLE_EQ(w->splitHorizontal(), 75);
    EXPECT_EQ(w->max_records, 99999);
    EXPECT_EQ(w->goToFirstActive, 1);
    EXPECT_EQ(w->SkipTrig, 0);
    EXPECT_EQ(w->skipResize, 0);
    // The first search asked for a full reload: its tick is still due (the timer at 1 ms), or on a
    // busy machine it has already run and the timer is back at its interval.
    const QTimer* timer1 = w->findChild<QTimer*>("Timer1");
    ASSERT_NE(timer1, nullptr);
    const bool tickDue = timer1->isActive() && timer1->interval() == 1;
    EXPECT_EQ(w->reload_all, tickDue ? 1 : 0);
}

TEST_F(MainWindowTest, AStoredMaximisedSizeTallerThanTheScreenOpensNormalAtTheStoredPlace) {
    // Stores a maximised state with a full-screen size of 29040 by 15840 twips and a normal place
    // of 900,1425 at 15000 by 7500 twips.
    db->exec(
        "UPDATE tbl_SysGuiPositions SET value = CASE name WHEN 'state' THEN '2' WHEN 'fullscreenwidth' THEN "
        "'29040' WHEN 'fullscreenheight' THEN '15840' WHEN 'left' THEN '900' WHEN 'top' THEN '1425' WHEN "
        "'width' THEN '15000' WHEN 'height' THEN '7500' END WHERE path IN ('\\frm_Main\\window_state', "
        "'\\frm_Main\\window_position')");
    auto env = environment();
    env.screenSize = [] { return QSize(1280, 1000); };  // 15000 twips: lower than the stored 15840
    frm_Main* w = open(env);
    EXPECT_FALSE(w->isMaximized());
    // At 15 twips per pixel the normal place 900,1425 and size 15000 by 7500 twips become 60,95
    // and 1000 by 500 pixels.
    EXPECT_EQ(w->geometry(), QRect(60, 95, 1000, 500));

    auto tall = environment();
    tall.screenSize = [] { return QSize(2000, 1100); };  // 16500 twips
    // 16500 twips is taller than the stored 15840, so the stored maximised state is kept.
    frm_Main* maximised = open(tall);
    EXPECT_TRUE(maximised->isMaximized());
}

TEST_F(MainWindowTest, OneViewStartsOnTheFreeHandButtonWithAllOutOfView) {
    frm_Main* w = open();
    // In one view button 0, the ALL button, is parked left of the strip at -1170 twips and
    // disabled, and button 1 starts at the strip's edge.
    EXPECT_EQ(w->HB(0)->x(), TwipsToPixels(-1170));
    EXPECT_FALSE(w->HB(0)->isEnabled());
    EXPECT_EQ(w->HB(1)->x(), TwipsToPixels(15));  // the strip's left edge
    EXPECT_EQ(w->HB(1)->text(), "Free Hand");
    EXPECT_EQ(tag(w->HB(1)), "1");
    EXPECT_TRUE(w->HB(1)->font().bold());
    EXPECT_EQ(w->CurrentStrategy(), "1");
    EXPECT_EQ(w->btn, 1);
    // The selector shows the pressed button's strategy by its name.
    EXPECT_EQ(w->cr_Lbl(11)->Caption,
              QString::fromStdString(*db->queryText("SELECT Descr FROM tbl_Strategies WHERE ID = 1")));
    // Buttons 2 to 16 have no strategy here, so each is blank with Tag "0".
    for (int i = 2; i <= 16; ++i) {
        EXPECT_EQ(w->HB(i)->text(), "") << i;
        EXPECT_EQ(tag(w->HB(i)), "0") << i;
    }
    auto* ls = w->findChild<app::gui::Grid*>("Ls")->gridModel();
    EXPECT_EQ(ls->rowIndex("0"), -1);  // no ALL STRATEGIES row in one view
}

TEST_F(MainWindowTest, PerStrategyStartsOnAllAndADeletedStrategysButtonLoadsEmpty) {
    core::startup::Global().StrategyDistinctEnable = 1;
    db->execute("INSERT INTO tbl_Strategies (Descr) VALUES ('Scalper')");
    const int64_t gone = db->lastInsertRowId();
    // Hot button 2 points through its Min column to a strategy that is deleted before the window
    // loads.
    db->execute("UPDATE tbl_SysCfg SET value = 'Scalp', [Min] = ? WHERE Codice = 'hotbut_2'", gone);
    db->execute("DELETE FROM tbl_Strategies WHERE ID = ?", gone);
    frm_Main* w = open();
    EXPECT_EQ(w->cr_Lbl(11)->Caption, "ALL STRATEGIES");
    EXPECT_EQ(w->CurrentStrategy(), "0");
    EXPECT_EQ(w->HB(0)->text(), "ALL");
    EXPECT_TRUE(w->HB(0)->isEnabled());
    EXPECT_TRUE(w->HB(0)->font().bold());
    EXPECT_EQ(w->HB(0)->x(), TwipsToPixels(15));
    // The button whose strategy is gone loads blank with Tag "0" and does not stop the load.
    EXPECT_EQ(w->HB(2)->text(), "");
    EXPECT_EQ(tag(w->HB(2)), "0");
    auto* ls = w->findChild<app::gui::Grid*>("Ls")->gridModel();
    EXPECT_EQ(ls->rowKey(0), "0");
}

TEST_F(MainWindowTest, StakeButtonsFollowTheLocaleAndAShortSizeListStillOpens) {
    // A comma separator changes only the captions; the Tag checked below keeps the dot form.
    core::startup::Startup().DecimalSeparator = std::string(1, ',');
    setCfgText("user_currency_symbol", "\xC2\xA3");
    frm_Main* w = open();
    const QStringList captions = {"0,10£", "0,50£", "1£", "4£", "10£"};
    for (int i = 0; i < 5; ++i) {
        auto* b = w->findChild<QPushButton*>(QString("btnSize_%1").arg(i));
        EXPECT_EQ(b->text(), captions[i]) << i;
    }
    EXPECT_EQ(tag(w->findChild<QPushButton*>("btnSize_0")), "0.10");
    EXPECT_EQ(tag(w->findChild<QPushButton*>("btnSize_1")), "0.50");
    EXPECT_EQ(w->findChild<QLabel*>("lbl_Input_1")->text(), "£");

    auto* prices = w->findChild<app::gui::Grid*>("ls_Prices")->gridModel();
    // 350 price rows, keyed from 1000 at the top down to 1,01 at row 349, shown with the comma
    // separator.
    ASSERT_EQ(prices->rowCount(), 350);
    EXPECT_EQ(prices->rowKey(0), "1000");
    EXPECT_EQ(prices->data(prices->index(349, 0), Qt::DisplayRole).toString(), "1,01");

    // With only two sizes stored, buttons 2 to 4 stay blank and the window still opens.
    setCfgText("btn_sizes", "1;2");
    frm_Main* shortList = open();
    EXPECT_TRUE(shortList->isVisible());
    EXPECT_EQ(shortList->findChild<QPushButton*>("btnSize_1")->text(), "2£");
    for (int i = 2; i < 5; ++i)
        EXPECT_EQ(shortList->findChild<QPushButton*>(QString("btnSize_%1").arg(i))->text(), "");

    // With neither row present the window still opens, and the first stake button has no caption.
    db->exec("DELETE FROM tbl_SysCfg WHERE Codice IN ('btn_sizes', 'user_currency_symbol')");
    frm_Main* noRows = open();
    EXPECT_TRUE(noRows->isVisible());
    EXPECT_EQ(noRows->findChild<QPushButton*>("btnSize_0")->text(), "");
}

TEST_F(MainWindowTest, GridsShowTheirColumnsAndTheHeaderLabelsToggleTheirSettings) {
    frm_Main* w = open();
    EXPECT_EQ(w->LV(1)->gridModel()->columnCount(), 41);
    EXPECT_EQ(w->LV(2)->gridModel()->columnCount(), 77);
    EXPECT_EQ(w->LV(3)->gridModel()->columnCount(), 41);
    EXPECT_TRUE(visibleColumns(w->LV(1)).contains("Market"));
    EXPECT_FALSE(visibleColumns(w->LV(2)).contains("Input Back"));

    // 23 is the depth-5 label among the best-price labels 19 to 23.
    w->cr_Lbl_Click(23);  // depth 5
    const QStringList ladder = {"Back5", "Back4", "Back3", "Back2", "Back",
                                "Lay",   "Lay2",  "Lay3",  "Lay4",  "Lay5"};
    const QStringList runners = visibleColumns(w->LV(2));
    for (const QString& key : ladder) EXPECT_TRUE(runners.contains(key)) << key.toStdString();
    // Labels 20 to 23 turn blue for a depth of 5, and the depth is stored as show_best_prices.
    for (int i = 20; i <= 23; ++i) EXPECT_EQ(colourOf(w->cr_Lbl(i)), cm::kStripBlue) << i;
    EXPECT_EQ(db->queryInt("SELECT ValueNum FROM tbl_SysCfg WHERE Codice = 'show_best_prices'"), 5);
    // Label 19 takes the deeper prices away again: Back2 leaves the runners grid and label 20
    // turns grey.
    w->cr_Lbl_Click(19);
    EXPECT_FALSE(visibleColumns(w->LV(2)).contains("Back2"));
    EXPECT_EQ(colourOf(w->cr_Lbl(20)), cm::kOffGrey);

    // Label 12 toggles retired runners: each click flips its colour, the global setting, the
    // stored retired_visible value, and the first also asks for a full runners reload.
    const int before = colourOf(w->cr_Lbl(12));
    w->cr_Lbl_Click(12);
    EXPECT_NE(colourOf(w->cr_Lbl(12)), before);
    EXPECT_EQ(core::startup::Global().RetiredVisible, 1);
    EXPECT_EQ(db->queryInt("SELECT ValueNum FROM tbl_SysCfg WHERE Codice = 'retired_visible'"), 1);
    EXPECT_EQ(w->reload_all_runners, 1);
    w->cr_Lbl_Click(12);
    EXPECT_EQ(colourOf(w->cr_Lbl(12)), before);
    EXPECT_EQ(core::startup::Global().RetiredVisible, 0);
    EXPECT_EQ(db->queryInt("SELECT ValueNum FROM tbl_SysCfg WHERE Codice = 'retired_visible'"), 0);

    // Each click on label 0 queues its own getAccountFunds job, so two clicks add two jobs.
    const int64_t queued = jobs("getAccountFunds");
    QTest::mouseClick(w->cr_Lbl(0), Qt::LeftButton);
    QTest::mouseClick(w->cr_Lbl(0), Qt::LeftButton);
    EXPECT_EQ(jobs("getAccountFunds"), queued + 2);
}

TEST_F(MainWindowTest, StrategyDropDownOpensForAFocusedMarketInWholeRowSteps) {
    // Thirty extra strategies so the list has more rows than the panel can show in a 300-pixel
    // window.
    for (int i = 0; i < 30; ++i) addStrategy("Strategy " + std::to_string(100 + i));
    core::startup::Global().StrategyDistinctEnable = 1;
    frm_Main* w = open();
    w->resize(1000, 300);
    QApplication::processEvents();
    auto* panel = w->findChild<QFrame*>("Picture2");
    // With no focused market, label 11 does not open the strategy panel.
    w->cr_Lbl_MouseDown(11);
    EXPECT_TRUE(panel->isHidden()) << "no market focused";

    w->FocusedRaceId = addMarket("2030-03-14 13:30:00", "Ascot");
    w->cr_Lbl_MouseDown(11);
    ASSERT_FALSE(panel->isHidden());
    auto* ls = w->findChild<app::gui::Grid*>("Ls")->gridModel();
    EXPECT_EQ(ls->rowCount(), 32);  // ALL, Free Hand and the thirty
    EXPECT_EQ(ls->rowKey(0), "0");
    const core::mainwindow::Rect r = w->twipsRect(panel);
    EXPECT_GT(r.height, 0);
    // The panel's height is a whole number of 285-twip rows, and its bottom stays at least 420
    // twips above the window's scale height.
    EXPECT_EQ(r.height % 285, 0);
    EXPECT_LE(r.bottom(), w->ScaleHeight() - 420);
    // A second press on label 11 closes the open panel.
    w->cr_Lbl_MouseDown(11);
    EXPECT_TRUE(panel->isHidden());
}

TEST_F(MainWindowTest, ShortcutsReachTheirCommandsAndMainRefreshSearchesOnlyWhenAsked) {
    // Each window the shortcuts open is registered, so the registry can make it.
    for (const char* name : {"frm_Strategies", "frm_Trades", "frm_Statistic", "frm_Monitor", "frm_Options"})
        RegisterStandIn(registry, name);
    app::service::TrayEnvironment trayEnv;
    // Connects the registry to the tray environment, and the window reaches the tray through
    // env.tray.
    app::ConnectWindowHooks(registry, trayEnv);
    trayEnv.appDb = [this] { return db.get(); };
    app::service::frm_SysTray tray(trayEnv);
    auto env = environment();
    env.tray = [&tray] { return &tray; };
    frm_Main* w = open(env);
    w->activateWindow();
    // Key clicks go to the active window, so the test waits until the main window is active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));

    const std::pair<Qt::Key, const char*> views[] = {{Qt::Key_F3, "frm_Strategies"},
                                                     {Qt::Key_F5, "frm_Trades"},
                                                     {Qt::Key_F7, "frm_Statistic"},
                                                     {Qt::Key_F8, "frm_Monitor"},
                                                     {Qt::Key_F9, "frm_Options"}};
    // Each function key opens its window; the main window is made active again because the opened
    // window may have taken the focus.
    for (const auto& [key, name] : views) {
        QTest::keyClick(w, key);
        EXPECT_NE(registry.find(name), nullptr) << name;
        w->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(w));
    }

    QWidget* header = w->pic_tool(0);
    auto* showHeader = w->findChild<QAction*>("mnu_show_totals");
    // Ctrl+H hides and shows the header strip 0, keeping its Tag and its menu item's check in
    // step.
    QTest::keyClick(w, Qt::Key_H, Qt::ControlModifier);
    EXPECT_TRUE(header->isHidden());
    EXPECT_EQ(tag(header), "0");
    EXPECT_FALSE(showHeader->isChecked());
    QTest::keyClick(w, Qt::Key_H, Qt::ControlModifier);
    EXPECT_FALSE(header->isHidden());
    EXPECT_EQ(tag(header), "1");
    EXPECT_TRUE(showHeader->isChecked());

    // Ctrl+S hides search strip 4, Ctrl+F shows footer strip 3, and Ctrl+B drops strip 1 from the
    // hot-button height to the plain one.
    QTest::keyClick(w, Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(tag(w->pic_tool(4)), "0");
    QTest::keyClick(w, Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(tag(w->pic_tool(3)), "1");  // the installed layout hides the footer
    QTest::keyClick(w, Qt::Key_B, Qt::ControlModifier);
    EXPECT_EQ(w->twipsRect(w->pic_tool(1)).height, cm::kMarketStripHeight);

    // A new strategy on a hot button reaches the selector and the buttons; only "true" searches.
    const int64_t id = addStrategy("Scalper");
    db->execute("UPDATE tbl_SysCfg SET value = 'Scalp', [Min] = ? WHERE Codice = 'hotbut_2'", id);
    // Counts searches, so MainRefresh(false) can be told apart from MainRefresh(true).
    QSignalSpy searched(w, &frm_Main::searchRequested);
    w->MainRefresh(false);
    QApplication::processEvents();
    auto* ls = w->findChild<app::gui::Grid*>("Ls")->gridModel();
    EXPECT_GE(ls->rowIndex(QString::number(id)), 0);
    EXPECT_EQ(w->HB(2)->text(), "Scalp");
    EXPECT_TRUE(w->LV(2)->isEnabled());
    EXPECT_EQ(searched.count(), 0);
    // A pressed button is the one a reload presses again.
    QTest::mouseClick(w->HB(2), Qt::LeftButton);
    EXPECT_EQ(w->btn, 2);
    EXPECT_EQ(w->CurrentStrategy(), QString::number(id));
    w->MainRefresh(false);
    QApplication::processEvents();
    EXPECT_EQ(w->CurrentStrategy(), QString::number(id));
    EXPECT_TRUE(w->HB(2)->font().bold());
    EXPECT_EQ(w->cr_Lbl(11)->Caption, "Scalper");
    // Cleared so the single search counted next comes from MainRefresh(true).
    w->reload_all = 0;
    w->MainRefresh(true);
    QApplication::processEvents();
    EXPECT_EQ(searched.count(), 1);  // the markets grid reloads in full (its loader clears the flag)
    // Destroys the window here, before the local tray its environment points at goes out of scope.
    windows.clear();
}

TEST_F(MainWindowTest, CommandsOfWindowsNotInTheProgramStayDisabled) {
    frm_Main* w = open();
    for (const char* item :
         {"mnuViewStrategies", "mnuTracer", "mnuDbCommand", "mnuOptions", "mnuAbout", "mnu_reset_db"})
        EXPECT_FALSE(w->findChild<QAction*>(item)->isEnabled()) << item;
    EXPECT_TRUE(w->findChild<QAction*>("mnuImportHorses")->isEnabled());
    EXPECT_TRUE(w->findChild<QAction*>("mnuHelpOnline")->isEnabled());
    // No chm_path: the reference shipped with the program, in the program's own help window.
    core::startup::Startup().chmPath.clear();
    // With no chm path the command asks nothing and opens the help window, which is then found
    // among the top-level widgets by object name.
    w->mnuHelpOnline_Click();
    EXPECT_TRUE(prompts.messages.empty());
    QWidget* help = nullptr;
    for (QWidget* t : QApplication::topLevelWidgets())
        if (t->objectName() == "frm_Help") help = t;
    ASSERT_NE(help, nullptr);
    auto* text = help->findChild<QTextBrowser*>("txtHelp");
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->source().toLocalFile().endsWith("help/tarvolen-help.html"))
        << text->source().toString().toStdString();
    EXPECT_TRUE(text->toPlainText().contains("@best_back_price"));
    // Deleted here so it does not outlive the test.
    delete help;
    // A chm path to a file that is never created, so the command reports it as missing in one
    // message.
    core::startup::Startup().chmPath = (fresh.dir().path() / "tarvolen.chm").string();
    w->mnuHelpOnline_Click();
    ASSERT_EQ(prompts.messages.size(), 1u);
    EXPECT_TRUE(prompts.messages[0].text.contains("was not found"));
    core::startup::Startup().chmPath.clear();
}

// Presses, moves and releases the mouse on a divider, `to` pixels from where it was pressed.
void drag(QWidget* divider, QPoint to) {
    // Presses at 1,1 inside the divider; each event's global point comes from mapToGlobal on the
    // same local point.
    const QPoint at(1, 1);
    auto send = [divider](QEvent::Type type, QPoint p, Qt::MouseButtons buttons) {
        QMouseEvent e(type, QPointF(p), divider->mapToGlobal(QPointF(p)), Qt::LeftButton, buttons,
                      Qt::NoModifier);
        QApplication::sendEvent(divider, &e);
    };
    send(QEvent::MouseButtonPress, at, Qt::LeftButton);
    send(QEvent::MouseMove, at + to, Qt::LeftButton);
    // The release holds no buttons, as after a real release, so the drag ends here.
    send(QEvent::MouseButtonRelease, at + to, Qt::NoButton);
}

TEST_F(MainWindowTest, DividersStopAtTheirLimitsAndTheSharesStoreBackAsStored) {
    frm_Main* w = open();
    EXPECT_DOUBLE_EQ(w->splitVertical(), 44.34);  // the installed "vertical" 4434
    QWidget* div1 = w->findChild<QWidget*>("div1");
    QWidget* div2 = w->findChild<QWidget*>("div2");

    // A move without a button changes nothing.
    QMouseEvent hover(QEvent::MouseMove, QPointF(1, 1), div1->mapToGlobal(QPointF(1, 1)), Qt::NoButton,
                      Qt::NoButton, Qt::NoModifier);
    const QPoint before = div1->pos();
    QApplication::sendEvent(div1, &hover);
    EXPECT_EQ(div1->pos(), before);

    // Each release hands the focus back to the grid the pointer moves over next.
    w->HoverFocusGrid = 2;
    // 5000 pixels is far past the left limit, so the vertical share stops at 0 and grid 1 is left
    // 0 wide.
    drag(div1, QPoint(-5000, 0));
    EXPECT_DOUBLE_EQ(w->splitVertical(), 0);
    EXPECT_EQ(w->LV(1)->width(), 0);
    EXPECT_EQ(w->HoverFocusGrid, 0);
    w->HoverFocusGrid = 3;

    // The market strip's bottom in twips, from which the upper limit of div2 is measured.
    const int stripBottom = w->twipsRect(w->pic_tool(1)).bottom();
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(1, 1), div2->mapToGlobal(QPointF(1, 1)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(div2, &press);
    QMouseEvent up(QEvent::MouseMove, QPointF(1, -5000), div2->mapToGlobal(QPointF(1, -5000)), Qt::LeftButton,
                   Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(div2, &up);
    // Dragged far upward, div2 stops about 1000 twips below the strip, give or take one 15-twip
    // pixel of rounding.
    EXPECT_NEAR(w->twipsRect(div2).top, stripBottom + 1000, 15);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(1, -5000), div2->mapToGlobal(QPointF(1, -5000)),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(div2, &release);
    // The release stores a share strictly between the limits 0 and 99.
    EXPECT_GT(w->splitHorizontal(), 0);
    EXPECT_LT(w->splitHorizontal(), 99);
    EXPECT_EQ(w->HoverFocusGrid, 0);

    // Dragged far downward, both the share in use and the user's own share stop at 99.
    drag(div2, QPoint(0, 5000));
    EXPECT_DOUBLE_EQ(w->splitHorizontal(), 99);
    EXPECT_DOUBLE_EQ(w->splitHorizontalUser(), 99);
    w->close();
    // Shares are stored in hundredths: 0 as "0" and 99 as "9900", under the key spelt
    // "horizzontal".
    EXPECT_EQ(guiValue("\\frm_main\\separators", "vertical"), "0");
    EXPECT_EQ(guiValue("\\frm_main\\separators", "horizzontal"), "9900");

    frm_Main* again = open();
    EXPECT_DOUBLE_EQ(again->splitVertical(), 0);
    again->close();
    // 4434 loads as 44.34 and is stored back as 4434, so a share survives a load and a close
    // unchanged.
    db->exec("UPDATE tbl_SysGuiPositions SET value = '4434' WHERE name = 'vertical'");
    frm_Main* third = open();
    EXPECT_DOUBLE_EQ(third->splitVertical(), 44.34);
    third->close();
    EXPECT_EQ(guiValue("\\frm_main\\separators", "vertical"), "4434");
}

TEST_F(MainWindowTest, ClosingStoresTheLayoutAndTheFocusUnlessMarkedFailed) {
    // A stored focused market of 7, to see whether a close clears it.
    db->exec("UPDATE tbl_SysCfg SET ValueNum = 7 WHERE Codice = 'id_race_focus'");
    frm_Main* w = open();
    w->setGeometry(30, 45, 900, 600);
    w->LV(1)->setColumnWidthPx(w->LV(1)->gridModel()->columnIndex("Market"), 123);
    w->findChild<QAction*>("mnu_show_footer")->trigger();  // the footer shown, as the menu does
    w->close();
    EXPECT_EQ(guiValue("\\frm_Main\\window_state", "state"), "0");
    // 30 pixels at 15 twips per pixel give a left of 450, and 900 pixels a width of 13500.
    EXPECT_EQ(guiValue("\\frm_Main\\window_position", "left"), "450");
    EXPECT_EQ(guiValue("\\frm_Main\\window_position", "width"), "13500");
    EXPECT_EQ(
        db->queryInt("SELECT Width FROM tbl_SysGridFields WHERE FormName = 'frm_Main' AND \"Index\" = 1 AND "
                     "Name = 'Market'"),
        123);
    EXPECT_EQ(guiValue("\\frm_main\\menus", "mnu_show_footer"), "1");
    EXPECT_EQ(guiValue("\\frm_main\\menus", "mnu_show_totals"), "1");
    EXPECT_EQ(guiValue("\\frm_main\\separators", "horizzontal"), "7682");
    // A normal close clears the focused market both in the configuration and in the window.
    EXPECT_EQ(db->queryInt("SELECT ValueNum FROM tbl_SysCfg WHERE Codice = 'id_race_focus'"), 0);
    EXPECT_EQ(w->FocusedRaceId, 0);

    db->exec("UPDATE tbl_SysCfg SET ValueNum = 7 WHERE Codice = 'id_race_focus'");
    frm_Main* failed = open();
    failed->FocusedRaceId = 12;
    failed->setGeometry(300, 300, 700, 500);
    // Marked failed: the close stores neither the new place, so left stays 450, nor the focus,
    // which stays 7, yet it still clears FocusedRaceId in the window.
    failed->setProperty("Tag", "[error]");
    failed->close();
    EXPECT_EQ(guiValue("\\frm_Main\\window_position", "left"), "450");
    EXPECT_EQ(db->queryInt("SELECT ValueNum FROM tbl_SysCfg WHERE Codice = 'id_race_focus'"), 7);
    EXPECT_EQ(failed->FocusedRaceId, 0);
}

TEST_F(MainWindowTest, ResetQuestionSaysWhatStaysOnTheExchangeAndNoChangesNothing) {
    frm_Main* w = open();
    // A grid row, a calendar index and the first market date are recorded so the checks after the
    // question can see they are left as they were.
    w->LV(1)->gridModel()->addRow("12", {});
    w->crCalIndex = 2;
    const QString first = w->firstMarketDate();
    // Two orders live on the exchange, as the books hold them: the question says they stay there.
    for (const char* order : {"1001", "1002"})
        db->execute(
            "INSERT INTO tbl_Bets (ID_Race, MarketID, ID_Horse, BFSelectionID, OrderType, Status, BF_Bet_ID, "
            "noTrig) VALUES (1, '1.1', 1, 11, 'LIMIT', 'U', ?, 1)",
            std::string(order));
    w->mnu_reset_db_Click();
    ASSERT_EQ(prompts.questions.size(), 1u);
    EXPECT_EQ(prompts.questions[0].title, "Reset");
    EXPECT_EQ(
        prompts.questions[0].text,
        "All markets data, trades and bets will be deleted.\r\n"
        "Strategies and options will be kept unchanged.\r\n"
        "The account holds 2 orders live on the exchange: they stay there, held by no bet, and Tarvolen "
        "will neither follow nor cancel them.\r\n"
        "Do you want to continue?");
    // After the question the grid, the calendar index and the first market date are unchanged.
    EXPECT_EQ(w->LV(1)->gridModel()->rowCount(), 1);
    EXPECT_EQ(w->crCalIndex, 2);
    EXPECT_EQ(w->firstMarketDate(), first);
}

TEST_F(MainWindowTest, ATinyWindowLaysOutWithoutError) {
    frm_Main* w = open();
    // 200 by 150 pixels; Form_Resize is also called directly, so the layout runs at this size. It
    // must log no ERROR and leave no grid with a negative size.
    w->resize(200, 150);
    QApplication::processEvents();
    w->Form_Resize();
    EXPECT_FALSE(logLines.join("\n").contains("ERROR:"));
    for (int g = 1; g <= 3; ++g) {
        EXPECT_GE(w->LV(g)->width(), 0);
        EXPECT_GE(w->LV(g)->height(), 0);
    }
}

TEST_F(MainWindowTest, AFailingLoadLogsOneLineAndLeavesTheWindowHidden) {
    // Without this view Form_Load fails.
    db->exec("DROP VIEW vw_Ladder");
    frm_Main* w = open();
    EXPECT_FALSE(w->isVisible());
    // After the failed load SkipTrig is back at 0.
    EXPECT_EQ(w->SkipTrig, 0);
    QStringList errors;
    for (const QString& l : logLines)
        if (l.contains("ERROR:")) errors << l;
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].startsWith("ERROR: Form_Load: (frm_Main) ")) << errors[0].toStdString();
    // A window whose load failed stores nothing when it closes.
    db->exec("UPDATE tbl_SysGuiPositions SET value = '777' WHERE name = 'vertical'");
    w->close();
    EXPECT_EQ(guiValue("\\frm_main\\separators", "vertical"), "777");
}

}  // namespace
}  // namespace tarvolen::test

namespace tarvolen::test {
namespace {

TEST_F(MainWindowTest, TheProgramsHooksReachTheWindow) {
    frm_Main* w = open();
    const int64_t id = addStrategy("Reset Strategy");
    w->reloadMainStrategies();  // the engine raised main_refresh_request
    EXPECT_GE(w->findChild<app::gui::Grid*>("Ls")->gridModel()->rowIndex(QString::number(id)), 0);

    QSignalSpy searched(w, &frm_Main::searchRequested);
    // reloadMainWindow asks for a full runners reload and emits one search.
    w->reload_all_runners = 0;
    w->reloadMainWindow(false);  // after a compaction or a recovery
    EXPECT_EQ(w->reload_all_runners, 1);
    EXPECT_EQ(searched.count(), 1);

    // A deleted strategy's button: the reload presses button 1 again.
    db->execute("UPDATE tbl_SysCfg SET value = 'Gone', [Min] = ? WHERE Codice = 'hotbut_2'", id);
    // Presses hot button 2 on the strategy, which is then deleted; reloadMainHotButtons(1) falls
    // back to button 1 and blanks button 2.
    w->LoadHotButtons(2, false);
    EXPECT_EQ(w->CurrentStrategy(), QString::number(id));
    db->execute("DELETE FROM tbl_Strategies WHERE ID = ?", id);
    w->reloadMainHotButtons(1);
    EXPECT_EQ(w->CurrentStrategy(), "1");
    EXPECT_EQ(w->HB(2)->text(), "");
    w->refreshMainWindow();  // a strategy copied: the full reload, without a search
    QApplication::processEvents();
    // refreshMainWindow emits no search, so the count stays at 1, yet the deleted strategy leaves
    // the selector list.
    EXPECT_EQ(searched.count(), 1);
    EXPECT_EQ(w->findChild<app::gui::Grid*>("Ls")->gridModel()->rowIndex(QString::number(id)), -1);

    // The markets timer takes its interval of 750 from the settings; the runners interval of 0
    // stops its timer.
    core::startup::Global().RefreshMainRacesInterval = 750;
    core::startup::Global().RefreshMainRunnersInterval = 0;
    auto* markets = w->findChild<QTimer*>("Timer1");
    auto* runners = w->findChild<QTimer*>("Timer2");
    // Started first, so the stop made by applyRefreshTimers can be seen.
    runners->start(200);
    w->applyRefreshTimers();
    EXPECT_EQ(markets->interval(), 750);
    EXPECT_FALSE(runners->isActive());  // 0 or less stops the timer
}

}  // namespace
}  // namespace tarvolen::test

namespace tarvolen::test {
namespace {

TEST_F(MainWindowTest, ImageListsHoldTheirKeysInOrderAndSize) {
    frm_Main* w = open();
    const app::mainwindow::MainImages& images = w->images();
    // Keys are numbered from 1: the last of the 18 status symbols has index 18, and the flags'
    // first key sits at position 1.
    EXPECT_EQ(images.statusSymbols.count(), 18);
    EXPECT_EQ(images.statusSymbols.imageSize(), QSize(13, 13));
    EXPECT_EQ(images.statusSymbols.indexOf("newball_orange"), 3);
    EXPECT_EQ(images.statusSymbols.indexOf("ip_no"), 10);
    EXPECT_EQ(images.statusSymbols.indexOf("black_flag 13x13"), 13);
    EXPECT_EQ(images.statusSymbols.indexOf("play13x13"), 18);
    EXPECT_EQ(images.flags.count(), 118);
    EXPECT_EQ(images.flags.keyAt(1), "00");
    EXPECT_EQ(images.flags.indexOf("GB"), 8);
    EXPECT_EQ(images.flags.imageSize().height(), 12);
    EXPECT_EQ(images.sports.count(), 19);
    EXPECT_EQ(images.sports.indexOf("Horse Racing"), 2);
    EXPECT_EQ(images.sports.imageSize(), QSize(24, 14));
    // The silks list starts empty, yet its image size is already set.
    EXPECT_EQ(images.silks.count(), 0);
    EXPECT_EQ(images.silks.imageSize(), QSize(26, 21));
    EXPECT_EQ(images.marks.count(), 13);
    EXPECT_EQ(images.marks.imageSize(), QSize(19, 21));
    // Grid 1 draws from three image lists and grid 2 from two.
    EXPECT_EQ(w->gridImageLists(1).size(), 3);
    EXPECT_EQ(w->gridImageLists(2).size(), 2);
}

TEST_F(MainWindowTest, DayStripOpensAndClosesAndTheArrowsMoveTheMarketsRow) {
    frm_Main* w = open();
    QWidget* days = w->pic_tool(2);
    // Each click of the calendar button toggles the day strip 2.
    w->crCalOne_Click();
    EXPECT_FALSE(days->isHidden());
    w->crCalOne_Click();
    EXPECT_TRUE(days->isHidden());

    app::gui::GridModel* markets = w->LV(1)->gridModel();
    for (const char* key : {"1", "2", "3"}) markets->addRow(key, {});
    w->LV(1)->setCurrentIndex(markets->index(1, 0));
    // Argument 1 moves the markets row down and 0 moves it up, each stopping at the end: down from
    // row 2 it stays 2, and three moves up from 2 end at 0.
    w->btn_NextRace_Click(1);
    EXPECT_EQ(w->LV(1)->currentIndex().row(), 2);
    w->btn_NextRace_Click(1);
    EXPECT_EQ(w->LV(1)->currentIndex().row(), 2);  // the last row stays
    w->btn_NextRace_Click(0);
    w->btn_NextRace_Click(0);
    w->btn_NextRace_Click(0);
    EXPECT_EQ(w->LV(1)->currentIndex().row(), 0);
}

}  // namespace
}  // namespace tarvolen::test
