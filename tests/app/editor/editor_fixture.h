/*
 * Gives each editor test a new database holding the resident strategy at ID 1, a program folder of
 * its own with its own ini, and the program's window registrations, so tests open
 * frm_StrategiesCfg through the registry. SetUp points the program folder at the temporary home
 * before it writes the ini and opens the database. TearDown closes every top-level window without
 * the pending-changes question and puts the folder back. The helpers build documents (valid,
 * store), open editors (openNew, openStored), drive widgets by object name (child, type, choose)
 * and read back the live document, the stored row or the newest recorded message. Message boxes
 * are not shown: prompts records them and answers from its queue.
 */
#pragma once
// The strategy editor on a new database, registered as the program registers it, with a
// recording stand-in for message boxes and a program folder of the test's own.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <fstream>
#include <memory>
#include <string>

#include "app/editor/frm_strategies_cfg.h"
#include "app/gui/window_registry.h"
#include "app/windows.h"
#include "core/base/log.h"
#include "core/db/connection.h"
#include "core/startup/ini.h"
#include "core/startup/settings_load.h"
#include "core/strategy/catalogue.h"
#include "core/strategy/document.h"
#include "support/fresh_database.h"
#include "support/qt/recording_prompts.h"
#include "support/temp_dir.h"

namespace tarvolen::test {

using app::editor::frm_StrategiesCfg;

class EditorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        core::setManageErrors(true);
        // Global() lives across tests, so these flags are reset here: another test may have set
        // HideInfo01, and an interval of 0 leaves refreshing to the tests.
        core::startup::Global().HideInfo01 = false;
        core::startup::Global().RefreshStrategiesInterval = 0;
        previousFolder = core::startup::ProgramFolder();
        core::startup::SetProgramFolder(home.path());
        // mousewheel=0 is the starting setting; the wheel test rewrites the ini to 1 before it
        // opens its editor.
        writeIni("mousewheel=0\r\n");
        db = fresh.open();
        // The resident strategy, as the first start imports it.
        db->execute("INSERT INTO tbl_Strategies (ID, Descr, Xml) VALUES (1, 'Manual - Free Hand', ?)",
                    core::strategy::SetAttrValue(core::strategy::StrategyTemplate(), "Manual - Free Hand",
                                                 "name", 0));
        // Registration comes last. The context fetches the connection through a lambda, so windows
        // opened later use the db set just above.
        app::RegisterWindows(context);
    }
    void TearDown() override {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            // SkipPendingChanges makes close() skip the Pending Changes question, so an editor
            // left with edits still closes without a queued answer.
            w->setProperty("SkipPendingChanges", 1);
            w->close();
        }
        // Closed windows are deleted later; flushing DeferredDelete destroys them here, before the
        // fixture's members go.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        core::startup::SetProgramFolder(previousFolder);
        // The resident strategy test ticks the box that sets HideInfo01, so it is cleared again.
        core::startup::Global().HideInfo01 = false;
    }
    void writeIni(const std::string& text) {
        // Written in binary so the CR LF in the text reaches the file unchanged; the whole file is
        // replaced.
        std::ofstream(home.path() / "tarvolen.ini", std::ios::binary) << text;
    }

    // New (the template, or a given text) and Edit, as the Strategies window opens them.
    frm_StrategiesCfg* openNew(const std::string& text = core::strategy::StrategyTemplate()) {
        app::gui::OpenArgs args;
        // Only the text is set, with no key or strategy id: the editor opens as a new strategy,
        // titled Create New Strategy with ID 0.
        args.text = QString::fromStdString(text);
        return dynamic_cast<frm_StrategiesCfg*>(registry.open("frm_StrategiesCfg", args));
    }
    frm_StrategiesCfg* openStored(int64_t id) {
        app::gui::OpenArgs args;
        // The key is the instance key in the registry, so a second openStored of the same id
        // returns the same window.
        args.key = QString::number(id);
        args.strategyId = id;
        return dynamic_cast<frm_StrategiesCfg*>(registry.open("frm_StrategiesCfg", args));
    }
    // A stored strategy with a document, as a compile leaves it.
    int64_t store(const std::string& name, std::string doc) {
        // The name goes into the document's name attribute at index 0 as well as into Descr, so
        // the two agree as a compile leaves them.
        doc = core::strategy::SetAttrValue(doc, name, "name", 0);
        db->execute("INSERT INTO tbl_Strategies (Descr, Xml) VALUES (?, ?)", name, doc);
        // The resident row holds ID 1, so the first stored strategy gets an id above 1.
        return db->lastInsertRowId();
    }
    // A template made valid: one Limit back bet at the best back price.
    static std::string valid(std::string doc = core::strategy::StrategyTemplate()) {
        // Index 1 is bet 1; strategy-wide attributes such as name and description sit at index 0.
        for (const auto& [attribute, value] : {std::pair{"order_type", "Limit"},
                                               {"bid_type", "BACK"},
                                               {"persistence", "Lapse"},
                                               {"price_criteria", "Best BACK Price +/- Ticks"},
                                               {"bet_size", "2"},
                                               {"place_condition", "1=1"}})
            doc = core::strategy::SetAttrValue(doc, value, attribute, 1);
        return doc;
    }

    template <class W = QWidget>
    static W* child(QWidget* editor, const char* name) {
        W* w = editor->findChild<W*>(name);
        // A missing widget is a non-fatal failure that names it; null is still returned.
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    static void type(QWidget* editor, const char* box, const QString& text) {
        // A QLineEdit with that name is tried first; any other name is looked up as a
        // QPlainTextEdit, and child reports it when neither exists.
        if (auto* line = editor->findChild<QLineEdit*>(box))
            line->setText(text);
        else
            child<QPlainTextEdit>(editor, box)->setPlainText(text);
    }
    static void choose(QWidget* editor, const char* list, const QString& entry) {
        auto* combo = child<QComboBox>(editor, list);
        const int i = combo->findText(entry);
        // ASSERT inside a void helper returns from the helper only; the calling test goes on.
        ASSERT_GE(i, 0) << list << " has no " << entry.toStdString();
        combo->setCurrentIndex(i);
    }
    static std::string attr(frm_StrategiesCfg* e, const char* attribute, int bet = 0) {
        // Reads the editor's live document fi_xml, not the stored row, so edits show before any
        // compile.
        return core::strategy::GetStrategyAttr(e->fi_xml, attribute, bet);
    }
    std::string storedXml(int64_t id) {
        // A missing row gives '<no row>', which compares unequal to any document instead of
        // failing on an empty optional.
        return db->queryText("SELECT Xml FROM tbl_Strategies WHERE ID = ?", id).value_or("<no row>");
    }
    QString lastMessage() const {
        // Title and text joined with '|' let one comparison check both; empty when nothing was
        // shown.
        return prompts.messages.empty() ? QString()
                                        : prompts.messages.back().title + "|" + prompts.messages.back().text;
    }
    static void settle() {
        // Pending events run first, then widgets queued for deletion go, so resizes, layouts and
        // closes have taken effect before the asserts.
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    TempDir home;
    std::filesystem::path previousFolder;
    FreshDatabase fresh;
    std::unique_ptr<core::db::Connection> db;
    app::gui::WindowRegistry registry;
    RecordingPrompts prompts;
    // Initialised after registry, db and prompts, which it refers to, because members are built in
    // declaration order; its second member is left empty.
    app::WindowContext context{registry, {}, [this] { return db.get(); }, &prompts};
};

}  // namespace tarvolen::test
