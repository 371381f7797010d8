/*
 * Runs a typed SQL statement against the program's database file on a worker thread, and shows the
 * text result or an error box. Each click builds a new AdHocStatement. run_ holds it under
 * runMutex_ so Cancel can reach it from the GUI thread while the worker runs it. When the worker
 * finishes, it clears run_, sets done_ and queues the display back to the dialog's thread.
 * Closing, Escape and destruction all cancel and then join the worker, so it never outlives the
 * dialog.
 */
#include "app/processor/frm_db_command.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include "app/gui/prompts.h"
#include "app/windows.h"
#include "core/db/connection.h"
#include "core/startup/program_objects.h"

namespace tarvolen::app::processor {

frm_DbCommand::frm_DbCommand(const WindowContext& context, QWidget* parent)
    : QDialog(parent), context_(context) {
    setObjectName("frm_DbCommand");
    setWindowTitle("Database Command");
    setModal(true);
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    QPalette blue = palette();
    blue.setColor(QPalette::Window, QColor(0, 0, 128));
    setPalette(blue);
    setAutoFillBackground(true);

    auto* layout = new QGridLayout(this);
    auto label = [this](const char* text) {
        auto* l = new QLabel(text, this);
        l->setStyleSheet("color: white; font-weight: bold;");
        return l;
    };
    layout->addWidget(label("SQL"), 0, 0);
    sql_ = new QPlainTextEdit(this);
    sql_->setObjectName("rtb_SQL");
    layout->addWidget(sql_, 1, 0);
    auto* buttons = new QHBoxLayout;
    execute_ = new QPushButton("Execute", this);
    execute_->setObjectName("btn_SQL_0");
    select_ = new QPushButton("Select", this);
    select_->setObjectName("btn_SQL_1");
    cancel_ = new QPushButton("Cancel", this);
    cancel_->setObjectName("btn_Cancel");
    // Cancel is enabled only while a statement runs, through setRunning.
    cancel_->setEnabled(false);
    buttons->addWidget(execute_);
    buttons->addWidget(select_);
    buttons->addStretch();
    buttons->addWidget(cancel_);
    layout->addLayout(buttons, 2, 0);
    layout->addWidget(label("Result"), 3, 0);
    result_ = new QPlainTextEdit(this);
    result_->setObjectName("txt_SQL");
    result_->setFont(QFont("Consolas", 8));
    layout->addWidget(result_, 4, 0);
    setFixedSize(640, 480);

    connect(execute_, &QPushButton::clicked, this, [this] { btn_SQL_Click(0); });
    connect(select_, &QPushButton::clicked, this, [this] { btn_SQL_Click(1); });
    connect(cancel_, &QPushButton::clicked, this, [this] { cancel(); });
}

frm_DbCommand::~frm_DbCommand() {
    stopWorker();
}

void frm_DbCommand::stopWorker() {
    if (!worker_.joinable()) return;
    cancel();
    worker_.join();
}

void frm_DbCommand::setRunning(bool on) {
    execute_->setEnabled(!on);
    select_->setEnabled(!on);
    cancel_->setEnabled(on);
}

void frm_DbCommand::btn_SQL_Click(int index) {
    if (running()) return;
    // The old thread is joined before it is replaced, because assigning over a joinable
    // std::thread calls std::terminate.
    if (worker_.joinable()) worker_.join();
    const std::string sql = sql_->toPlainText().toStdString();
    auto run = std::make_shared<core::db::AdHocStatement>(context_.db().fileName(), limits_,
                                                          &core::startup::ProgramSchemaObjects());
    {
        std::lock_guard lock(runMutex_);
        // The worker keeps its own shared_ptr to the statement, so the statement lives on after
        // run_ is reset.
        run_ = run;
    }
    done_ = false;
    setRunning(true);
    // Index 1 (Select) runs the statement as a query; index 0 executes it.
    const bool select = index == 1;
    worker_ = std::thread([this, run, sql, select] {
        const Outcome outcome = run->run(sql, select);
        {
            std::lock_guard lock(runMutex_);
            // run_ is cleared before done_ is set, so a later cancel() finds no statement.
            run_.reset();
        }
        done_ = true;
        // Widgets are touched only on the dialog's thread, through this queued call.
        QMetaObject::invokeMethod(
            this,
            [this, outcome] {
                setRunning(false);
                present(outcome);
                emit finished();
            },
            Qt::QueuedConnection);
    });
}

void frm_DbCommand::present(const Outcome& outcome) {
    if (outcome.ok) {
        result_->setPlainText(QString::fromStdString(outcome.text));
    } else {
        // The error in a box; the result keeps what it showed.
        context_.ask().message(this, gui::Prompts::Icon::Critical, "Database Command",
                               QString::fromStdString(outcome.text));
    }
}

void frm_DbCommand::cancel() {
    // The lock keeps the worker from resetting run_ between the check and the cancel call.
    std::lock_guard lock(runMutex_);
    if (run_) run_->cancel();
}

void frm_DbCommand::closeEvent(QCloseEvent* event) {
    stopWorker();
    event->accept();
}

// Escape and Close both wait here for the cancelled statement's thread to end.
void frm_DbCommand::reject() {
    stopWorker();
    QDialog::reject();
}

}  // namespace tarvolen::app::processor
