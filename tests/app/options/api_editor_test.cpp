// The API profile editor: loading, the live labels and total, digits only, Save,
// Cancel and Reset to Default.

#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTest>

#include "app/options/frm_options_api.h"
#include "app/options/options_look.h"
#include "options_fixture.h"

namespace tarvolen::test {
namespace {

using app::options::frm_Options_API;

// Fixture for the API profile editor. It adds two lookups over the editor's widgets and inherits
// the database, the window registry and the recorded prompts from OptionsWindowsTest.
class ApiEditorTest : public OptionsWindowsTest {
  protected:
    // Finds the caption of input box `field` by its object name "Label_<field>". If no such label
    // exists, findChild returns null and the test crashes instead of failing.
    QString labelText(frm_Options_API* w, int field) {
        return w->findChild<QLabel*>(QString("Label_%1").arg(field))->text();
    }
    // A box counts as refused when its base colour equals kFailedBoxColour, the colour Save paints
    // on a field that breaks its rule.
    bool red(QLineEdit* box) {
        return box->palette().color(QPalette::Base) == app::options::kFailedBoxColour;
    }
};

// The editor is opened by registry name, with the profile's settings key as its text. Title,
// captions, total and checkbox are read before any edit is made.
TEST_F(ApiEditorTest, LoadsTheProfileWithLiveLabelsAndTotal) {
    auto* w = open<frm_Options_API>("frm_Options_API", "api_standard");
    ASSERT_TRUE(w);
    EXPECT_EQ(w->objectName(), "frm_Options_API");
    EXPECT_EQ(w->windowTitle(), "Edit API configuration : api_standard");
    EXPECT_EQ(labelText(w, 0), "Focus (0-120)");
    EXPECT_EQ(labelText(w, 19), "listCurrentOrders x min (1-120)");
    EXPECT_EQ(w->total()->text(), "210");
    EXPECT_EQ(w->total()->palette().color(QPalette::WindowText), QColor(0, 0, 0));
    EXPECT_FALSE(w->Check1()->isChecked());
    EXPECT_TRUE(w->Text2(1)->isHidden());

    // 700 ms: the labels round 85.7 to 86; 199 ms (302) leaves them as they were.
    w->Text2(23)->setText("700");
    EXPECT_EQ(labelText(w, 37), "In-Play (0-86)");
    w->Text2(23)->setText("199");
    EXPECT_EQ(labelText(w, 37), "In-Play (0-86)");
    // Above 600 requests a minute the total turns red.
    w->Text2(23)->setText("500");
    w->Text2(6)->setText("120");
    w->Text2(39)->setText("120");
    w->Text2(8)->setText("120");
    w->Text2(10)->setText("50");
    // The five edits together bring the requests-per-minute total to 620. That is past the 600
    // limit, so the label's text colour switches from black (0,0,0) to red (255,0,0).
    EXPECT_EQ(w->total()->text(), "620");
    EXPECT_EQ(w->total()->palette().color(QPalette::WindowText), QColor(255, 0, 0));

    // Opening the same registry name again returns the window already open, now reloaded from the
    // other profile, whose checkbox is ticked.
    auto* inplay = open<frm_Options_API>("frm_Options_API", "api_inplay");
    EXPECT_EQ(inplay, w);  // one editor, loaded again
    EXPECT_TRUE(w->Check1()->isChecked());
}

TEST_F(ApiEditorTest, OnlyDigitsCanBeTypedOrPasted) {
    auto* w = open<frm_Options_API>("frm_Options_API", "api_standard");
    QLineEdit* box = w->Text2(12);
    box->setFocus();
    box->end(false);
    // Every typed non-digit is dropped, so only "5" lands at the cursor. The box must have held
    // "12" to end as "125".
    QTest::keyClicks(box, "a-.,5");
    EXPECT_EQ(box->text(), "125");
    // A paste that contains any non-digit is refused whole rather than filtered, so the text stays
    // "125". A digits-only paste replaces the selection.
    QApplication::clipboard()->setText("-3,5");
    box->selectAll();
    box->paste();
    EXPECT_EQ(box->text(), "125");
    QApplication::clipboard()->setText("42");
    box->selectAll();
    box->paste();
    EXPECT_EQ(box->text(), "42");
}

TEST_F(ApiEditorTest, SaveStoresWholeNumbersOrRefusesWithTheRulesMessage) {
    auto* w = open<frm_Options_API>("frm_Options_API", "api_custom");
    // "0" is below the lower bound of 1 for "Markets refresh". Save therefore refuses, names the
    // field and its range, paints the box and keeps the window open. The stored text is kept to
    // compare against the later save.
    w->Text2(30)->setText("0");
    w->btn_Search_Click(0);
    EXPECT_EQ(lastMessage(), "SAVE ERROR|\"Markets refresh\" must be a value between 1 and 999999999.");
    EXPECT_TRUE(red(w->Text2(30)));
    EXPECT_TRUE(w->isVisible());
    const std::string before = text("api_custom");

    w->Text2(30)->setText("1500");
    // "007" is stored as "7", so leading zeros are dropped. The stored value is 43 comma-separated
    // whole numbers, with the checkbox last.
    w->Text2(0)->setText("007");
    w->Check1()->setChecked(true);
    w->btn_Search_Click(0);
    settle();
    // A successful Save closes the editor; after settle() it is gone from the registry.
    EXPECT_EQ(registry.find("frm_Options_API"), nullptr);
    const QString stored = QString::fromStdString(text("api_custom"));
    EXPECT_TRUE(QRegularExpression("^\\d+(,\\d+){42}$").match(stored).hasMatch()) << stored.toStdString();
    EXPECT_TRUE(stored.startsWith("7,1,60,")) << stored.toStdString();
    EXPECT_TRUE(stored.endsWith(",1000,1")) << stored.toStdString();
    EXPECT_NE(stored.toStdString(), before);
    // Stored, not applied.
    EXPECT_EQ(num("refresh_main_races"), 1000);
}

TEST_F(ApiEditorTest, ResetToDefaultThenCancelLeavesTheFactoryText) {
    // Only the stored value's first field is changed, so it differs from the factory [Default]
    // column that Reset to Default must bring back.
    db->exec("update tbl_SysCfg set value=replace(value, '60,1,60,2', '30,1,60,2') where Codice='api_vps'");
    const std::string factory =
        db->queryText("select [Default] from tbl_SysCfg where Codice='api_vps'").value_or("");
    ASSERT_NE(text("api_vps"), factory);
    auto* w = open<frm_Options_API>("frm_Options_API", "api_vps");
    EXPECT_EQ(w->Text2(0)->text(), "30");
    // Button 2 (Reset to Default) writes the factory text to the database at once and reloads the
    // boxes, with no Save needed.
    w->btn_Search_Click(2);
    EXPECT_EQ(text("api_vps"), factory);
    EXPECT_EQ(w->Text2(0)->text(), "60");
    w->Text2(0)->setText("12");
    // Button 1 (Cancel) discards the edit to "12" without asking. The reset already written stays,
    // and no message is recorded.
    w->btn_Search_Click(1);
    settle();
    EXPECT_EQ(registry.find("frm_Options_API"), nullptr);
    EXPECT_EQ(text("api_vps"), factory);
    EXPECT_TRUE(prompts.messages.empty());
}

}  // namespace
}  // namespace tarvolen::test
