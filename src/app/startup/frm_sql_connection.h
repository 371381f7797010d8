#pragma once
// frm_SqlConnection: the small modal window in which the user names the
// instance (the folder holding the database) when a connection cannot be
// opened. It connects by itself after a ten-second countdown unless the user
// unticks "Autoconnect", so an unattended program keeps retrying.

#include <QDialog>
#include <string>
#include <vector>

#include "core/startup/connection_candidates.h"
#include "core/startup/connections.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QTimer;

namespace tarvolen::app::startup {

class frm_SqlConnection final : public QDialog {
    Q_OBJECT
  public:
    // `iniDataSource`, `dbname`: the installation settings; `defaultInstance` and
    // `registered`: the default folder and the named folders under it.
    frm_SqlConnection(const std::string& iniDataSource, const std::string& dbname,
                      const std::string& defaultInstance, const std::vector<std::string>& registered,
                      QWidget* parent = nullptr);

    // The answer: the instance to try, or "[cancel]" (empty until the window closes).
    const std::string& answer() const { return answer_; }

    // One tick of the countdown clock (Timer1 calls it every second).
    void tick();
    QTimer* timer() const { return timer1_; }

  protected:
    void done(int result) override;

  private:
    void finish(const std::string& answer);

    QComboBox* combo1_ = nullptr;
    QLineEdit* text1_ = nullptr;
    QCheckBox* check1_ = nullptr;
    QTimer* timer1_ = nullptr;
    core::startup::AutoconnectCountdown countdown_;
    std::string answer_;
};

// The connect loops' dialog: builds and shows the window modally from the
// installation settings and the folders under the program's data folder.
class SqlConnectionDialog final : public core::startup::ConnectionDialog {
  public:
    std::string show() override;
};

}  // namespace tarvolen::app::startup
