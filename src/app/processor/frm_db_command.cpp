#include "app/processor/frm_db_command.h"

#include <sqlite3.h>

#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "app/gui/prompts.h"
#include "app/windows.h"
#include "core/db/connection.h"

namespace tarvolen::app::processor {

namespace {

// Whether the text after the first statement holds another one (blanks and comments do not count).
bool moreThanOne(sqlite3* h, const char* tail) {
    if (!tail || *tail == '\0') return false;
    sqlite3_stmt* next = nullptr;
    const int rc = sqlite3_prepare_v2(h, tail, -1, &next, nullptr);
    sqlite3_finalize(next);
    return rc != SQLITE_OK || next != nullptr;
}

}  // namespace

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

int frm_DbCommand::onBusy(void* self, int) {
    // Waits for the write lock as long as it takes, unless the user cancels.
    if (static_cast<frm_DbCommand*>(self)->cancelled_) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return 1;
}

int frm_DbCommand::onProgress(void* self) {
    return static_cast<frm_DbCommand*>(self)->cancelled_ ? 1 : 0;
}

void frm_DbCommand::btn_SQL_Click(int index) {
    if (running()) return;
    if (worker_.joinable()) worker_.join();
    const std::string sql = sql_->toPlainText().toStdString();
    try {
        if (!conn_) {
            // A connection of its own on the program's database file.
            conn_ = core::db::Connection::open(context_.db().fileName());
            sqlite3_busy_handler(conn_->handle(), &frm_DbCommand::onBusy, this);
            // Checked while a statement works, so a cancel stops it whenever it comes.
            sqlite3_progress_handler(conn_->handle(), 1000, &frm_DbCommand::onProgress, this);
        }
    } catch (const std::exception& e) {
        present(Outcome{false, QString::fromStdString(e.what())});
        return;
    }
    cancelled_ = false;
    done_ = false;
    setRunning(true);
    const bool select = index == 1;
    worker_ = std::thread([this, sql, select] {
        Outcome outcome = run(sql, select);
        done_ = true;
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

frm_DbCommand::Outcome frm_DbCommand::run(const std::string& sql, bool select) {
    sqlite3* h = conn_->handle();
    Outcome out;
    try {
        const char* tail = nullptr;
        sqlite3_stmt* first = nullptr;
        const int rc = sqlite3_prepare_v2(h, sql.c_str(), -1, &first, &tail);
        sqlite3_finalize(first);
        if (rc != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(h));
        if (!first) throw std::runtime_error("There is no statement to run.");
        if (moreThanOne(h, tail))
            throw std::runtime_error("The text holds more than one statement. Run one statement at a time.");
        {
            core::db::Statement st = conn_->prepare(sql);
            if (select) {
                if (!st.step()) throw std::runtime_error("The query returned no rows.");
                if (st.isNull(0)) throw std::runtime_error("The query's first value is empty.");
                out.text = QString::fromStdString(st.getText(0));
            } else {
                while (st.step()) {
                }
                out.text = "Execute completed successfully.";
            }
        }
        out.ok = true;
    } catch (const std::exception& e) {
        out = Outcome{false, QString::fromStdString(e.what())};
    }
    if (!sqlite3_get_autocommit(h)) {
        // A transaction the user opened would hold the database's only write lock and
        // stall every job: it never outlives the statement.
        try {
            conn_->exec("ROLLBACK");
        } catch (const std::exception&) {
            sqlite3_exec(h, "ROLLBACK", nullptr, nullptr, nullptr);
        }
        out = Outcome{
            false,
            "The statement left a transaction open. It was rolled back: an open transaction would hold "
            "the database's write lock and stall every job. Run one statement at a time without BEGIN."};
    }
    if (!out.ok && cancelled_) out.text = "The statement was cancelled (" + out.text + ").";
    return out;
}

void frm_DbCommand::present(const Outcome& outcome) {
    if (outcome.ok) {
        result_->setPlainText(outcome.text);
    } else {
        // The error in a box; the result keeps what it showed.
        context_.ask().message(this, gui::Prompts::Icon::Critical, "Database Command", outcome.text);
    }
}

void frm_DbCommand::cancel() {
    if (!running()) return;
    cancelled_ = true;
    if (conn_) sqlite3_interrupt(conn_->handle());
}

void frm_DbCommand::closeEvent(QCloseEvent* event) {
    stopWorker();
    event->accept();
}

void frm_DbCommand::reject() {
    stopWorker();
    QDialog::reject();
}

}  // namespace tarvolen::app::processor
