#include "app/startup/exchange_session.h"

#include <QApplication>
#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>
#include <algorithm>
#include <string>

#include "app/service/frm_systray.h"
#include "app/startup/frm_login_j.h"
#include "core/base/clock.h"
#include "core/base/log.h"
#include "core/db/cfg.h"
#include "core/db/connection.h"
#include "core/exchange/http_bridge.h"
#include "core/exchange/login.h"
#include "core/exchange/session.h"
#include "core/processor/orders/order_common.h"
#include "core/service/maintenance.h"
#include "core/startup/ini.h"
#include "core/startup/startup_sequence.h"

namespace tarvolen::app::startup {
namespace {

namespace ex = core::exchange;
using core::startup::ReadIni;

std::string ini(std::string_view key) {
    return ReadIni(key).value_or(std::string());
}

void log(std::string_view line) {
    core::WriteLog(line);
}

// The windows side of the login. With the tray window loaded the windows are closed and
// reopened as the reset and the compaction do it; at the start there is no tray window yet,
// and nothing to reopen (only the status window is up, and it stays).
class WindowLoginHost final : public ex::LoginHost {
  public:
    WindowLoginHost(const ex::DirectRequestSettings& http, const std::string& key, std::string& identityBase,
                    service::frm_SysTray* tray)
        : http_(http), key_(key), identityBase_(identityBase), tray_(tray) {}
    bool trayLoaded() override { return !tray_.isNull(); }
    void hideTrayMenus() override {
        if (tray_) tray_->HideMenus();
    }
    void showTrayMenus() override {
        if (tray_) tray_->ShowMenus();
    }
    std::vector<std::string> closeOtherWindows() override {
        std::vector<std::string> visible;
        if (tray_) {
            tray_->CloseOtherWindows(false, true);
            for (const QString& name : tray_->reopenList()) visible.push_back(name.toStdString());
            return visible;
        }
        // A window closed here may take others with it: hold them by guarded pointers.
        QList<QPointer<QWidget>> windows;
        for (QWidget* w : QApplication::topLevelWidgets()) windows << w;
        for (const QPointer<QWidget>& w : windows) {
            if (!w) continue;
            const QString name = w->objectName();
            if (!name.startsWith("frm_") || name == "frm_Log" || name == "frm_SysTray") continue;
            if (w->isVisible()) visible.push_back(name.toStdString());
            w->close();
            QCoreApplication::processEvents();
        }
        return visible;
    }
    ex::LoginWindowResult showLoginWindow() override {
        frm_LoginJ window([this](const std::string& url, const std::string& user,
                                 const std::string& password) {
            ex::LoginForm form{url, user, password, key_, 3, 0};
            const ex::LoginOutcome o = ex::LoginAttempt(http_, form, log);
            if (o.success) identityBase_ = url.substr(0, url.size() - std::string("/api/login").size());
            LoginAttemptResult r;
            r.success = o.success;
            r.sessionToken = o.sessionToken;
            r.message = o.message;
            r.colour = o.colour == ex::LoginOutcome::Colour::Black     ? LoginAttemptResult::Colour::Black
                       : o.colour == ex::LoginOutcome::Colour::DarkRed ? LoginAttemptResult::Colour::DarkRed
                                                                       : LoginAttemptResult::Colour::Red;
            return r;
        });
        window.exec();
        status = window.loginStatus();
        return {window.loginStatus(), window.sessionToken()};
    }
    void reopenWindow(const std::string& name) override {
        // The login's main-window action is the compaction's: reload_all_runners, then the search.
        if (tray_) tray_->ReopenWindow(QString::fromStdString(name), false);
    }

    std::string status;  // LoginStatus as the login window left it

  private:
    const ex::DirectRequestSettings& http_;
    const std::string& key_;
    std::string& identityBase_;
    QPointer<service::frm_SysTray> tray_;
};

}  // namespace

QString ExchangeSession::DataResetQuestion(core::db::Connection& conn) {
    // The orders of the account used before stay on the exchange, held by no bet after the reset:
    // said before the closing question.
    QString text = QString::fromUtf8(ex::kDataResetText);
    const qsizetype ask = text.lastIndexOf("\r\n");
    text.insert(ask < 0 ? text.size() : ask,
                "\r\n" + QString::fromStdString(core::service::LiveOrdersSentence(conn, true)));
    return text;
}

ExchangeSession::ExchangeSession() {
    http_.secureProtocols = ini("WinHttpRequestOption_SecureProtocols");
    http_.enableRedirects = core::startup::iniFlag(ReadIni("WinHttpRequestOption_EnableRedirects"));
    http_.timeout = ini("WinHttpRequest_Timeout");
    http_.proxyServer = ini("ProxyServer");
    http_.proxyServerUsername = ini("ProxyServerUsername");
    http_.proxyServerPassword = ini("ProxyServerPassword");
    applicationKey_ = ini("application_key");
    if (applicationKey_.empty()) applicationKey_ = ex::kShippedApplicationKey;
    const std::string login = frm_LoginJ::loginUrl(0);
    identityBase_ = login.substr(0, login.size() - std::string("/api/login").size());
}

std::string ExchangeSession::apiBase(const std::string& endpoint) {
    const auto scheme = endpoint.find("://");
    if (scheme == std::string::npos) return endpoint;
    const auto path = endpoint.find('/', scheme + 3);
    return path == std::string::npos ? endpoint + "/" : endpoint.substr(0, path + 1);
}

std::string ExchangeSession::accountUrl(const std::string& endpoint) {
    std::string url = endpoint;
    if (const auto at = url.find("betting"); at != std::string::npos) url.replace(at, 7, "account");
    return url;
}

ex::SessionContext ExchangeSession::context() const {
    ex::SessionContext ctx;
    ctx.http = http_;
    ctx.accountUrl = accountUrl(endpoint_);
    ctx.logoutUrl = identityBase_ + "/api/logout";
    ctx.applicationKey = applicationKey_;
    ctx.sessionToken = token_;
    ctx.log = log;
    ctx.processEvents = [] { QCoreApplication::processEvents(); };
    return ctx;
}

void ExchangeSession::configure(core::db::Connection& conn) {
    endpoint_ = core::db::fun_GetCfgStr(conn, "DefaultEndPoint").value_or(std::string());
    ex::BridgeSettings bridge;
    bridge.apiBase = apiBase(endpoint_);
    bridge.keepAliveUrl = identityBase_ + "/api/keepAlive";
    bridge.logoutUrl = identityBase_ + "/api/logout";
    bridge.applicationKey = applicationKey_;
    bridge.silksFolder = core::startup::Startup().SilksPath;
    // The content hosts of silk images and runner charts (empty: the exchange's own).
    if (const std::string silks = ini("content_host_silks"); !silks.empty()) bridge.silksBase = silks;
    if (const std::string charts = ini("content_host_charts"); !charts.empty()) bridge.chartBase = charts;
    ex::ConfigureBridge(bridge);
}

int ExchangeSession::login(core::db::Connection& conn, service::frm_SysTray* tray) {
    configure(conn);
    WindowLoginHost host(http_, applicationKey_, identityBase_, tray);
    std::string token = token_;
    loginStatus_.clear();
    const int result = ex::ExchangeLogin(host, conn, log, token);
    loginStatus_ = host.status;
    if (result == 1) {
        token_ = token;
        configure(conn);  // the identity host the user chose
        // The login sent again what lost its session while its prices were fresh; the rest
        // of those placements never reached the exchange and end as not placed.
        try {
            if (const int ended = core::processor::orders::EndUnsentPlacements(conn, core::Clock::program()))
                log("Placements refused for want of a session and not sent again: " + std::to_string(ended) +
                    " bets ended as not placed");
        } catch (const std::exception& e) {
            log(std::string("ERROR: the placements refused for want of a session could not be ended: ") +
                e.what());
        }
    }
    return result;
}

int ExchangeSession::accountChangeCheck(core::db::Connection& conn) {
    ex::AccountChangeHooks hooks;
    hooks.askDataReset = [&conn] {
        return QMessageBox::warning(nullptr, ex::kDataResetTitle, DataResetQuestion(conn),
                                    QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
    };
    return ex::getVendorClientID(context(), conn, hooks);
}

int ExchangeSession::readAccountDetails(core::db::Connection& conn) {
    return ex::ReadAccountDetails(context(), conn).result;
}

void ExchangeSession::logout() {
    if (token_.empty()) return;
    // The logout runs while the shut-down shows "Closing Tarvolen...", and it is a courtesy: the
    // token is forgotten either way and the exchange ends an unused session by itself. An
    // exchange that takes the call and never answers would otherwise hold the shut-down for
    // three whole request time-outs (three minutes with the default one).
    ex::SessionContext ctx = context();
    ctx.http.timeout = std::to_string(std::min(ctx.http.timeoutMs(), kLogoutAttemptMs));
    ex::logOutBetfair(ctx);
    token_.clear();
    ex::RegisterSessionToken("");
}

}  // namespace tarvolen::app::startup
