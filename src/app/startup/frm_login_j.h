#pragma once
// frm_LoginJ: the modal dialog in which the user logs in to the exchange. The
// user picks the jurisdiction (entry point); the window posts the user name and
// password to that jurisdiction's identity service. The identity hosts are
// installation settings (identity_host_global, identity_host_ro,
// identity_host_se); a host given with its scheme ("http://127.0.0.1:8123") is
// used as it stands, else "https://" is put before it.

#include <QDialog>
#include <functional>
#include <string>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tarvolen::app::startup {

// What one login attempt gave.
struct LoginAttemptResult {
    enum class Colour { Black, Red, DarkRed };
    bool success = false;
    std::string sessionToken;
    std::string message;  // for lbl_Error when not successful
    Colour colour = Colour::Red;
};
// Posts the form to `loginUrl` once and judges the reply.
using LoginAttemptFn = std::function<LoginAttemptResult(
    const std::string& loginUrl, const std::string& userName, const std::string& password)>;

class frm_LoginJ final : public QDialog {
    Q_OBJECT
  public:
    static constexpr const char* kPrompt = "Please log-in with your Betfair credentials";

    // Fills the boxes from the installation settings uid and pwd.
    explicit frm_LoginJ(LoginAttemptFn attempt, QWidget* parent = nullptr);

    // "SUCCESS" after a successful login, "[cancel]" when closed without one.
    const std::string& loginStatus() const { return loginStatus_; }
    const std::string& sessionToken() const { return sessionToken_; }

    // The login address of the entry point at `position` (0 global, 1 Romanian, 2 Swedish).
    static std::string loginUrl(int position);

    // One attempt with the current values (the Login button).
    void logIn();

  protected:
    void done(int result) override;

  private:
    LoginAttemptFn attempt_;
    QLabel* lblError_ = nullptr;
    QComboBox* lstEntryPoints_ = nullptr;
    QLineEdit* txtUid_ = nullptr;
    QLineEdit* txtPwd_ = nullptr;
    QPushButton* cmdLogIn_ = nullptr;
    std::string loginStatus_;
    std::string sessionToken_;
};

}  // namespace tarvolen::app::startup
