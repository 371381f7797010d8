/*
 * Builds the About dialog's fixed layout of banner, version label, link label and close button,
 * then animates the walking figures. A 100 ms timer advances walkers_, whose route was chosen from
 * the clock's current second at construction, and redraws each visible figure from the transparent
 * sprite sheet into its own label box. Five mask labels at the corners sit above the figure boxes
 * and are raised again after every tick, so the figures pass under them. Showing the dialog sets
 * the global GuiRefreshPaused flag, and both closing and destroying it clear the flag. The link
 * label is driven by an event filter on the dialog rather than by a signal.
 */
#include "app/options/frm_about.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>

#include "app/options/about_pictures.h"
#include "core/startup/settings_load.h"

namespace tarvolen::app::options {

namespace opt = core::options;

namespace {

// Whole seconds since the clock's epoch, reduced modulo 60. For example, 125 seconds gives 5.
int secondOfMinute(const core::Clock& clock) {
    using namespace std::chrono;
    return static_cast<int>(duration_cast<seconds>(clock.now().time_since_epoch()).count() % 60);
}

// Reads a freshly built QPalette, so the result is the application's default window colour, not
// the olive the constructor sets on the dialog.
QColor windowColour() {
    return QPalette().color(QPalette::Window);
}

}  // namespace

// Because walkers_ is seeded with the current second, the figures' route depends on when the
// window opens.
frm_About::frm_About(const core::Clock& clock)
    : QDialog(nullptr, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                           Qt::MSWindowsFixedSizeDialogHint),
      walkers_(secondOfMinute(clock)) {
    setWindowTitle("About Tarvolen");
    setWindowModality(Qt::ApplicationModal);
    // The banner sits at x 6 with width 400, which leaves 6 pixels each side. The side masks at x
    // -1 and x 406 cover those margins.
    setFixedSize(412, 236);
    QPalette back = palette();
    back.setColor(QPalette::Window, QColor(176, 184, 27));
    setPalette(back);
    setAutoFillBackground(true);

    auto* banner = new QLabel(this);
    banner->setObjectName("Picture1");
    banner->setGeometry(6, 7, 400, 60);
    banner->setPixmap(AboutBanner());

    auto* version = new QLabel("Version " + QString(TARVOLEN_VERSION), this);
    version->setObjectName("Label1_1");
    version->setGeometry(6, 63, 400, 25);
    version->setAlignment(Qt::AlignCenter);
    QFont vf("Tahoma");
    vf.setPointSizeF(9.75);
    vf.setBold(true);
    version->setFont(vf);
    version->setAutoFillBackground(true);
    QPalette vp = version->palette();
    vp.setColor(QPalette::Window, Qt::white);
    vp.setColor(QPalette::WindowText, QColor(154, 140, 196));
    version->setPalette(vp);

    label2_ = new QLabel("www.tarvolen.example", this);
    label2_->setObjectName("Label2");
    label2_->setGeometry(6, 210, 400, 24);
    label2_->setAlignment(Qt::AlignCenter);
    QFont lf("Tahoma");
    lf.setPointSizeF(8.25);
    lf.setBold(true);
    lf.setUnderline(true);
    label2_->setFont(lf);
    QPalette lp = label2_->palette();
    lp.setColor(QPalette::WindowText, Qt::white);
    label2_->setPalette(lp);
    label2_->setCursor(Qt::PointingHandCursor);
    label2_->setToolTip(kMakerPage);
    label2_->installEventFilter(this);

    auto* closeButton = new QPushButton("Close", this);
    closeButton->setObjectName("Command1");
    QFont cf("Tahoma");
    cf.setPointSizeF(8.25);
    closeButton->setFont(cf);
    // Right-aligned with the banner's edge: 406 - 55 = 351, so the button spans x 351 to 406.
    closeButton->setGeometry(406 - 55, 178, 55, 22);
    connect(closeButton, &QPushButton::clicked, this, &QWidget::close);

    // One sprite box per figure, hidden until first drawn, under the masks at the corners.
    for (int i = 0; i < opt::kWalkers; ++i) {
        auto* box = new QLabel(this);
        box->setObjectName(QString("img_%1").arg(i));
        box->setAutoFillBackground(true);
        QPalette p = box->palette();
        p.setColor(QPalette::Window, QColor(0, 96, 0));
        box->setPalette(p);
        box->setToolTip("Tarvolen");
        box->hide();
        // Kept by index so that img(i) and Timer1_Timer reach the box of figure i.
        img_[static_cast<size_t>(i)] = box;
    }
    // These are two 7 x 40 strips at the left and right of the top (y 7 to 47) and two at the
    // bottom (y 162 to 202), plus a 47 x 11 block at (359, 201).
    const QRect masks[5] = {
        {-1, 7, 7, 40}, {406, 7, 7, 40}, {359, 201, 47, 11}, {-1, 162, 7, 40}, {406, 162, 7, 40}};
    for (int m = 0; m < 5; ++m) {
        auto* mask = new QLabel(this);
        mask->setObjectName(QString("pic_hide_%1").arg(m));
        mask->setGeometry(masks[m]);
        mask->setAutoFillBackground(true);
        QPalette p = mask->palette();
        p.setColor(QPalette::Window, windowColour());
        mask->setPalette(p);
        // Created after the figure boxes and raised, so each mask starts above them.
        mask->raise();
    }

    timer1_ = new QTimer(this);
    timer1_->setObjectName("Timer1");
    // At 100 ms per tick, the figures take ten steps a second.
    timer1_->setInterval(100);
    connect(timer1_, &QTimer::timeout, this, &frm_About::Timer1_Timer);
    timer1_->start();
}

frm_About::~frm_About() {
    // Also cleared here, so a dialog destroyed without a close event still lifts the pause.
    core::startup::Global().GuiRefreshPaused = false;
}

void frm_About::showEvent(QShowEvent* event) {
    // The main window's grids rest while the window is open, whoever opened it.
    core::startup::Global().GuiRefreshPaused = true;
    QDialog::showEvent(event);
}

void frm_About::closeEvent(QCloseEvent* event) {
    // Stopping the timer keeps ticks from running on a closed window. Clearing the flag here lifts
    // the pause at close rather than at destruction.
    timer1_->stop();
    core::startup::Global().GuiRefreshPaused = false;
    event->accept();
}

bool frm_About::eventFilter(QObject* watched, QEvent* event) {
    // Only a left-button release on the link counts. Returning true consumes it; every other event
    // goes to the base filter.
    if (watched == label2_ && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        Label2_Click();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void frm_About::Label2_Click() {
    // A failure of the desktop's opener shows nothing.
    QDesktopServices::openUrl(QUrl(kMakerPage));
}

void frm_About::Timer1_Timer() {
    // Once the walk is finished, ticks do nothing more, though the timer runs on until close.
    if (walkers_.finished()) return;
    walkers_.tick();
    const QImage& sheet = AboutSpriteSheetTransparent();
    for (int i = 0; i < opt::kWalkers; ++i) {
        const auto& s = walkers_.sprite(i);
        // An invisible sprite's box keeps its last frame, or stays hidden if it was never drawn.
        if (!s.visible) continue;
        QLabel* box = img(i);
        const int w = s.source.width(), h = s.source.height();
        QPixmap frame(w, h);
        // The same dark green as the box background, so the sheet's transparent pixels show as the
        // box colour.
        frame.fill(QColor(0, 96, 0));
        QPainter p(&frame);
        // Copies only the sprite's source rectangle of the sheet to the frame's origin.
        p.drawImage(0, 0, sheet, s.source.left, s.source.top, w, h);
        p.end();
        box->setPixmap(frame);
        // The box is resized every tick, because the source rectangles can differ in size from
        // frame to frame.
        box->setGeometry(s.left, s.top, w, h);
        if (!box->isVisible()) box->show();
    }
    // The masks stay above the figures.
    for (QLabel* m : findChildren<QLabel*>(QRegularExpression("^pic_hide_"))) m->raise();
}

}  // namespace tarvolen::app::options
