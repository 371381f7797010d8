/*
 * Builds the modal login window and turns the chosen entry point into a login address. The
 * constructor lays out every widget in twips, fills the entry-point combo from kEntryPoints and
 * the user name and password boxes from the settings, and wires the Login button to logIn. logIn
 * hands the address and the typed values to the injected attempt function, then either stores the
 * session token and closes the window, or shows the message in lbl_Error. done() makes sure
 * loginStatus holds either SUCCESS or [cancel] once the window has closed.
 */
#include "app/startup/frm_login_j.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <algorithm>
#include <stdexcept>

#include "core/base/log.h"
#include "core/gui/twips.h"
#include "core/startup/ini.h"

namespace tarvolen::app::startup {
namespace {

using core::gui::TwipsToPixels;

// Each of the four values goes through TwipsToPixels on its own, so width and height are rounded
// separately from left and top rather than derived from pixel edges.
QRect twipsRect(int left, int top, int width, int height) {
    return {TwipsToPixels(left), TwipsToPixels(top), TwipsToPixels(width), TwipsToPixels(height)};
}

// One selectable jurisdiction: the combo item's text, the installation setting that may override
// its identity host, and the host used when that setting is empty or absent.
struct EntryPoint {
    const char* item;
    const char* setting;
    const char* defaultHost;
};
// The combo index is used directly as an index into this array, so the items added in the
// constructor and loginUrl's positions 0 to 2 depend on this order and count.
constexpr EntryPoint kEntryPoints[] = {
    {"betfair.com", "identity_host_global", "identitysso.betfair.com"},
    {"betfair.ro", "identity_host_ro", "identitysso.betfair.ro"},
    {"betfair.se", "identity_host_se", "identitysso.betfair.se"},
};

// The style sheet carries both the colour, as its #rrggbb name, and a transparent background, so
// the label shows whatever panel lies behind it.
void setColoured(QLabel* label, const QString& text, const QColor& colour) {
    label->setText(text);
    label->setStyleSheet(QString("color: %1; background: transparent;").arg(colour.name()));
}

// The panel behind the entry fields: a few diagonal bands in the panel's colour.
class BandPanel final : public QWidget {
  public:
    using QWidget::QWidget;

  protected:
    // Paints the panel colour, then 16-pixel parallelograms one every 48 pixels, each top edge
    // shifted right by the height. Starting at minus the height lets a band whose foot lies left
    // of the widget still cover the top-left corner: at height 100 and width 300, bands start at x
    // = -100, -52, -4, … up to 284.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), QColor(255, 184, 12));
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 200, 70));
        for (int x = -height(); x < width(); x += 48)
            p.drawPolygon(QPolygon({QPoint(x, height()), QPoint(x + 16, height()),
                                    QPoint(x + 16 + height(), 0), QPoint(x + height(), 0)}));
    }
};

}  // namespace

std::string frm_LoginJ::loginUrl(int position) {
    // Any other position falls back to the global entry point, including -1, which an empty combo
    // reports as its current index.
    if (position < 0 || position > 2) position = 0;
    const auto& e = kEntryPoints[position];
    std::string host = core::startup::ReadIni(e.setting).value_or("");
    // A missing setting and an empty one are treated alike: both fall back to the built-in host.
    if (host.empty()) host = e.defaultHost;
    while (!host.empty() && host.back() == '/') host.pop_back();
    if (host.find("://") == std::string::npos) host = "https://" + host;
    return host + "/api/login";
}

// The attempt function is stored as given. An empty one is not refused here; instead each Login
// click turns it into an error line.
frm_LoginJ::frm_LoginJ(LoginAttemptFn attempt, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint),
      attempt_(std::move(attempt)) {
    setObjectName("frm_LoginJ");
    setWindowTitle("Betfair Login");
    setModal(true);
    // The outer size holds the panel with its 105-twip frame.
    setFixedSize(TwipsToPixels(5025 + 210), TwipsToPixels(2985 + 210));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(64, 64, 0));
    setPalette(pal);

    auto* picture2 = new QWidget(this);
    picture2->setObjectName("Picture2");
    picture2->setGeometry(twipsRect(105, 105, 5025, 2985));
    picture2->setAutoFillBackground(true);
    QPalette p2 = picture2->palette();
    p2.setColor(QPalette::Window, QColor(255, 184, 12));
    picture2->setPalette(p2);

    QFont arial("Arial");
    arial.setPointSize(9);
    QFont tahoma("Tahoma");
    tahoma.setPointSizeF(9.75);

    // lbl_Error starts out showing the prompt and is later overwritten with each failed attempt's
    // message, in that attempt's colour.
    lblError_ = new QLabel(picture2);
    lblError_->setObjectName("lbl_Error");
    lblError_->setGeometry(twipsRect(120, 135, 4725, 240));
    lblError_->setFont(arial);
    setColoured(lblError_, kPrompt, Qt::black);

    auto* picture1 = new BandPanel(picture2);
    picture1->setObjectName("Picture1");
    picture1->setGeometry(twipsRect(105, 510, 4815, 2370));

    auto label = [&](const char* name, const char* text, QRect r) {
        auto* l = new QLabel(text, picture1);
        l->setObjectName(name);
        l->setGeometry(r);
        l->setFont(arial);
        l->setStyleSheet("color: rgb(0,64,0); background: transparent;");
    };
    label("Label1", "Entry Point", twipsRect(180, 420, 1275, 240));
    lstEntryPoints_ = new QComboBox(picture1);
    lstEntryPoints_->setObjectName("lstEntryPoints");
    lstEntryPoints_->setFont(tahoma);
    for (const auto& e : kEntryPoints) lstEntryPoints_->addItem(e.item);
    lstEntryPoints_->setCurrentIndex(0);
    // As wide as its longest entry point where the font draws wider than the layout's width
    // ("betfair.com" lost its last letter); nothing stands to its right.
    QRect entryRect = twipsRect(165, 675, 1470, 360);
    entryRect.setWidth(std::max(entryRect.width(), lstEntryPoints_->sizeHint().width()));
    lstEntryPoints_->setGeometry(entryRect);

    label("Label2", "Betfair Username", twipsRect(165, 1140, 1890, 240));
    txtUid_ = new QLineEdit(picture1);
    txtUid_->setObjectName("txtUid");
    txtUid_->setGeometry(twipsRect(165, 1395, 2175, 360));
    txtUid_->setFont(tahoma);
    label("Label3", "Betfair Password", twipsRect(2490, 1140, 1995, 240));
    txtPwd_ = new QLineEdit(picture1);
    txtPwd_->setObjectName("txtPwd");
    txtPwd_->setGeometry(twipsRect(2490, 1395, 2175, 360));
    txtPwd_->setEchoMode(QLineEdit::Password);
    txtPwd_->setFont(tahoma);

    cmdLogIn_ = new QPushButton("Login", picture1);
    cmdLogIn_->setObjectName("cmdLogIn");
    cmdLogIn_->setGeometry(twipsRect(3555, 1875, 1095, 345));
    cmdLogIn_->setFont(tahoma);
    // Login is the default button: Enter in either box logs in.
    cmdLogIn_->setDefault(true);
    connect(cmdLogIn_, &QPushButton::clicked, this, &frm_LoginJ::logIn);

    // Absent uid or pwd settings leave the boxes empty.
    txtUid_->setText(QString::fromStdString(core::startup::ReadIni("uid").value_or("")));
    txtPwd_->setText(QString::fromStdString(core::startup::ReadIni("pwd").value_or("")));
}

// The entry point is read at click time, so switching jurisdiction between attempts takes effect
// on the next click. On failure the window stays open for another try.
void frm_LoginJ::logIn() {
    const std::string url = loginUrl(lstEntryPoints_->currentIndex());
    LoginAttemptResult r;
    try {
        // A missing attempt function goes through the same catch as a throwing one, so both end up
        // as a visible error line rather than leaving the slot.
        if (!attempt_) throw std::runtime_error("no login service");
        r = attempt_(url, txtUid_->text().toStdString(), txtPwd_->text().toStdString());
    } catch (const std::exception& e) {
        // An exception discards any partial result. The message gets a "0 " prefix, is shown in
        // dark red and logged, and the status is cleared so that a later close reports [cancel].
        r = {};
        r.message = std::string("0 ") + e.what();
        r.colour = LoginAttemptResult::Colour::DarkRed;
        core::WriteLog(r.message);
        loginStatus_.clear();
    }
    if (r.success) {
        sessionToken_ = r.sessionToken;
        loginStatus_ = "SUCCESS";
        // accept() runs done(), which keeps SUCCESS because the status is no longer empty.
        accept();
        return;
    }
    // Red, the result's default colour, is the fallback branch and paints as (192,0,0).
    const QColor colour = r.colour == LoginAttemptResult::Colour::DarkRed ? QColor(128, 0, 0)
                          : r.colour == LoginAttemptResult::Colour::Black ? QColor(Qt::black)
                                                                          : QColor(192, 0, 0);
    setColoured(lblError_, QString::fromStdString(r.message), colour);
}

// Every close path passes through here: accept, reject, the close box and Escape. Only an empty
// status becomes [cancel], so a SUCCESS set before accept() survives.
void frm_LoginJ::done(int result) {
    if (loginStatus_.empty()) loginStatus_ = "[cancel]";
    QDialog::done(result);
}

}  // namespace tarvolen::app::startup
