#pragma once
// frm_DbCommand, "Database Command": runs one statement the user types (Execute) or reads
// the first value of a query (Select) and shows the outcome. Each run has a connection of its
// own, off the window's thread (core/db/ad_hoc_statement), so a long or failing statement
// never holds the program's connection, can be cancelled, and leaves nothing held behind:
// statements that change how the database or the connection works are refused, and so are
// ALTER TABLE and DROP of the program's own objects (those a new database is made with), the
// waits for and the holds of the write lock are bounded (single long steps too), an open
// transaction is rolled back, and a text of several statements is refused.

#include <QDialog>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "app/gui/window_registry.h"
#include "core/db/ad_hoc_statement.h"

class QPlainTextEdit;
class QPushButton;

namespace tarvolen::app {
struct WindowContext;
}

namespace tarvolen::app::processor {

class frm_DbCommand final : public QDialog, public gui::RegisteredWindow {
    Q_OBJECT
  public:
    explicit frm_DbCommand(const WindowContext& context, QWidget* parent = nullptr);
    ~frm_DbCommand() override;

    // 0 Execute, 1 Select: starts the text of rtb_SQL; the outcome arrives with finished().
    void btn_SQL_Click(int index);
    // Stops the statement that runs (its error is shown as any other).
    void cancel();
    bool running() const { return worker_.joinable() && !done_; }
    // The bounds of a run's waits for and holds of the write lock (tests shorten them).
    void setLimits(core::db::AdHocStatement::Limits limits) { limits_ = limits; }

  signals:
    void finished();

  protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

  private:
    using Outcome = core::db::AdHocStatement::Outcome;
    void present(const Outcome& outcome);
    void setRunning(bool on);
    void stopWorker();

    const WindowContext& context_;
    QPlainTextEdit* sql_ = nullptr;
    QPlainTextEdit* result_ = nullptr;
    QPushButton* execute_ = nullptr;
    QPushButton* select_ = nullptr;
    QPushButton* cancel_ = nullptr;
    core::db::AdHocStatement::Limits limits_;
    std::mutex runMutex_;                            // guards run_
    std::shared_ptr<core::db::AdHocStatement> run_;  // the run under way, for Cancel
    std::thread worker_;
    std::atomic<bool> done_{true};
};

}  // namespace tarvolen::app::processor
