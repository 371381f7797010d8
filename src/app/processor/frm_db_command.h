#pragma once
// frm_DbCommand, "Database Command": runs one statement the user types (Execute) or reads
// the first value of a query (Select) and shows the outcome. It runs on a connection of its
// own, off the window's thread, so a long or failing statement never holds the program's
// connection and can be cancelled. A statement that leaves a transaction open is rolled
// back (an open transaction would hold the database's only write lock and stall every job);
// a text of several statements is refused.

#include <QDialog>
#include <atomic>
#include <memory>
#include <thread>

#include "app/gui/window_registry.h"

class QPlainTextEdit;
class QPushButton;

namespace tarvolen::core::db {
class Connection;
}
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

  signals:
    void finished();

  protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

  private:
    struct Outcome {
        bool ok = false;
        QString text;
    };
    Outcome run(const std::string& sql, bool select);
    void present(const Outcome& outcome);
    void setRunning(bool on);
    void stopWorker();
    static int onBusy(void* self, int count);
    static int onProgress(void* self);

    const WindowContext& context_;
    QPlainTextEdit* sql_ = nullptr;
    QPlainTextEdit* result_ = nullptr;
    QPushButton* execute_ = nullptr;
    QPushButton* select_ = nullptr;
    QPushButton* cancel_ = nullptr;
    std::unique_ptr<core::db::Connection> conn_;
    std::thread worker_;
    std::atomic<bool> done_{true};
    std::atomic<bool> cancelled_{false};
};

}  // namespace tarvolen::app::processor
