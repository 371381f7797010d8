/*
 * Shows every stored text of one job row in a fixed-size window. The constructor builds nine
 * captioned rows, five single-line boxes and then four plain-text boxes that share the spare
 * height, and restores the saved position. ShowText fills the boxes from one query on
 * tbl_SysRetrieve2, and retarget calls it again on the same window for another job. closeEvent
 * writes the position back under the key the constructor reads. A database failure is logged when
 * core::manageErrors() returns true and rethrown otherwise.
 */
#include "app/processor/frm_text.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTextEdit>

#include "app/gui/database_waits.h"
#include "app/windows.h"
#include "core/base/log.h"
#include "core/db/connection.h"
#include "core/gui/db_gui_value_store.h"
#include "core/gui/twips.h"

namespace tarvolen::app::processor {

namespace gc = core::gui;

namespace {
// Store key for the left and top position in twips. It is read on load and written on close, so
// both sides must keep the same key or the window reopens at the default place.
constexpr const char* kPlacement = "\\frm_text\\window_position";
}  // namespace

frm_Text::frm_Text(const WindowContext& context, QWidget* parent) : QWidget(parent), context_(context) {
    setObjectName("frm_Text");
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setAutoFillBackground(true);
    QPalette grey = palette();
    grey.setColor(QPalette::Window, QColor(128, 128, 128));
    setPalette(grey);

    auto* layout = new QGridLayout(this);
    // The nine captions for grid rows 0 to 8. Rows 0–4 get line edits and rows 5–8 text boxes, so
    // the loop bound of 9, the 5 below and the row numbers passed to rich must stay in step with
    // this array.
    const char* captions[] = {"ID ",  "Process ", "Parameter 1 ", "Parameter 2 ", "Parameter 3 ",
                              "Log ", "Request ", "Response ",    "Notes "};
    QFont labelFont("Tahoma");
    labelFont.setPointSizeF(11.25);
    labelFont.setBold(true);
    for (int i = 0; i < 9; ++i) {
        auto* label = new QLabel(captions[i], this);
        label->setObjectName(QString("Label1_%1").arg(i));
        label->setFont(labelFont);
        // Labels beside the single-line boxes (i < 5) centre vertically. Those beside the tall
        // text boxes align to the top.
        label->setAlignment(Qt::AlignRight | (i < 5 ? Qt::AlignVCenter : Qt::AlignTop));
        label->setStyleSheet("color: white;");
        layout->addWidget(label, i, 0);
    }
    for (int i = 0; i < 5; ++i) {
        text1_[i] = new QLineEdit(this);
        text1_[i]->setObjectName(QString("Text1_%1").arg(i));
        layout->addWidget(text1_[i], i, 1);
    }
    text1_[0]->setFont(QFont("Courier New", 8));
    // Builds one plain-text box in column 1 of the given row and gives that row stretch 1. The
    // four text boxes then split the extra height equally while the line-edit rows keep their
    // natural height.
    auto rich = [this, layout](const char* name, int row) {
        auto* box = new QTextEdit(this);
        box->setObjectName(name);
        box->setAcceptRichText(false);
        box->setLineWrapMode(QTextEdit::WidgetWidth);
        layout->addWidget(box, row, 1);
        layout->setRowStretch(row, 1);
        return box;
    };
    log_ = rich("txt_log", 5);
    request_ = rich("txt_req", 6);
    response_ = rich("txt_res", 7);
    note_ = rich("txt_note", 8);
    layout->setColumnStretch(1, 1);
    // Default size of 13500 by 10500 twips, converted to pixels; only the position is restored
    // from the store.
    resize(gc::TwipsToPixels(13500), gc::TwipsToPixels(10500));

    try {
        gc::DbGuiValueStore store(context_.db());
        // A missing stored value falls back to left 0 and top 50 twips. The value is converted to
        // pixels before the move.
        const int left = gc::TwipsToPixels(store.number(kPlacement, "left", 0).value_or(0));
        const int top = gc::TwipsToPixels(store.number(kPlacement, "top", 50).value_or(50));
        move(left, top);
    } catch (const std::exception& e) {
        // When manageErrors() returns false the exception leaves the constructor. Otherwise the
        // window keeps its default position and the error is logged.
        if (!core::manageErrors()) throw;
        core::WriteLog(std::string("ERROR: (frm_Text) Load: ") + e.what());
    }
}

void frm_Text::retarget(const gui::OpenArgs& args) {
    // An argument with jobId 0 leaves the window showing what it had.
    if (args.jobId != 0) ShowText(args.jobId);
}

void frm_Text::ShowText(int64_t jobId) {
    try {
        // ifnull turns each NULL into an empty string, so getText never meets a null. Column
        // order: 0 ID, 1 process, 2–4 the three parameters, 5 Request, 6 Response, 7 HttpLog, 8
        // note.
        auto st = context_.db().prepare(
            "SELECT ID, ifnull(process, ''), ifnull(parameters, ''), ifnull(parameters2, ''), "
            "ifnull(parameters3, ''), ifnull(Request, ''), ifnull(Response, ''), ifnull(HttpLog, ''), "
            "ifnull(note, '') FROM tbl_SysRetrieve2 WHERE ID = ?");
        st.bind(1, jobId);
        if (st.step()) {
            auto text = [&](int c) { return QString::fromStdString(st.getText(c)); };
            // Title from ID, process and first parameter; for example job 42 with process "X" and
            // parameter "p" gives "42) X p".
            setWindowTitle(QString("%1) %2 %3").arg(st.getInt64(0)).arg(text(1), text(2)));
            text1_[0]->setText(QString::number(st.getInt64(0)));
            // Columns 1–4 land in boxes 1–4 because the SELECT lists process and the parameters in
            // box order.
            for (int i = 1; i < 5; ++i) text1_[i]->setText(text(i));
            // The log box sits in row 5 but reads column 7; the boxes map to column indexes, so
            // reordering the SELECT means changing these four lines.
            log_->setPlainText(text(7));
            request_->setPlainText(text(5));
            response_->setPlainText(text(6));
            note_->setPlainText(text(8));
        } else {
            // Removed by the cleaning jobs: nothing of the job shown before stays.
            text1_[0]->setText("NO LONGER AVAILABLE");
            for (int i = 1; i < 5; ++i) text1_[i]->clear();
            for (QTextEdit* box : {log_, request_, response_, note_}) box->clear();
        }
    } catch (const std::exception& e) {
        if (!core::manageErrors()) throw;
        core::WriteLog(std::string("ERROR: (frm_Text) ShowText: ") + e.what());
    }
}

void frm_Text::closeEvent(QCloseEvent* event) {
    try {
        gc::DbGuiValueStore store(context_.db());
        // Stored in twips, the inverse of the conversion done on load.
        store.writeNumber(kPlacement, "left", gc::PixelsToTwips(x()));
        store.writeNumber(kPlacement, "top", gc::PixelsToTwips(y()));
    } catch (const std::exception& e) {
        // Another program's lock while the program closes the windows: said once, for all.
        if (!gui::NoteLayoutNotSaved(e, "frm_Text")) {
            if (!core::manageErrors()) throw;
            core::WriteLog(std::string("ERROR: (frm_Text) Unload: ") + e.what());
        }
    }
    // Accepted whether or not the save succeeded, so a failed save never keeps the window open.
    event->accept();
}

}  // namespace tarvolen::app::processor
