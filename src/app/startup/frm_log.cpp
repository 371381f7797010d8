#include "app/startup/frm_log.h"

#include <QApplication>
#include <QDesktopServices>
#include <QEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QThread>
#include <QToolButton>
#include <QUrl>
#include <string>

#include "core/base/log.h"
#include "core/db/lock_waits.h"
#include "core/gui/twips.h"

namespace tarvolen::app::startup {
namespace {

using core::gui::TwipsToPixels;

QRect twipsRect(int left, int top, int width, int height) {
    return {TwipsToPixels(left), TwipsToPixels(top), TwipsToPixels(width), TwipsToPixels(height)};
}

// The splash picture: the program's name on a dark band.
class SplashPanel final : public QWidget {
  public:
    using QWidget::QWidget;

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        QLinearGradient g(0, 0, 0, height());
        g.setColorAt(0, QColor(40, 44, 20));
        g.setColorAt(1, QColor(20, 22, 10));
        p.fillRect(rect(), g);
        QFont f("Tahoma");
        f.setPixelSize(30);
        f.setBold(true);
        p.setFont(f);
        p.setPen(QColor(176, 184, 27));
        p.drawText(QRect(0, 8, width(), 44), Qt::AlignCenter, "TARVOLEN");
    }
};

}  // namespace

frm_Log::frm_Log(QWidget* parent) : QWidget(parent, Qt::Window | Qt::FramelessWindowHint) {
    setObjectName("frm_Log");
    setWindowTitle(" Tarvolen");
    setAttribute(Qt::WA_DeleteOnClose, false);
    setFixedSize(TwipsToPixels(6210), TwipsToPixels(1965));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(176, 184, 27));
    setPalette(pal);

    picture3_ = new SplashPanel(this);
    picture3_->setObjectName("Picture3");
    picture3_->setGeometry(twipsRect(90, 90, 6015, 1770));

    auto* frame = new QWidget(picture3_);
    frame->setObjectName("Frame1");
    frame->setGeometry(twipsRect(165, 1170, 5670, 255));
    frame->setStyleSheet("background: white;");

    picture2_ = new QWidget(picture3_);
    picture2_->setObjectName("Picture2");
    picture2_->setGeometry(twipsRect(210, 1305, 5565, 60));
    picture2_->setStyleSheet("background: rgb(154,140,196);");
    picture2_->resize(0, picture2_->height());

    label1_ = new QLabel("Starting Tarvolen...", picture3_);
    label1_->setObjectName("Label1");
    label1_->setGeometry(twipsRect(165, 1455, 5670, 255));
    label1_->setAlignment(Qt::AlignCenter);
    label1_->setAutoFillBackground(true);
    QFont tahoma("Tahoma");
    tahoma.setPointSizeF(8.25);
    label1_->setFont(tahoma);
    label1_->installEventFilter(this);
    setCaption("Starting Tarvolen...");

    label2_ = new QLabel(picture3_);
    label2_->setObjectName("Label2");
    label2_->setGeometry(twipsRect(1710, 855, 2610, 195));
    label2_->setAlignment(Qt::AlignCenter);
    QFont bold("Tahoma");
    bold.setPointSizeF(9.75);
    bold.setBold(true);
    label2_->setFont(bold);
    label2_->setStyleSheet("color: rgb(154,140,196); background: transparent;");
    label2_->setText(QString("Version ") + TARVOLEN_VERSION);

    command1_ = new QToolButton(picture3_);
    command1_->setObjectName("Command1");
    command1_->setGeometry(twipsRect(5820, 0, 195, 195));
    command1_->setText(QString::fromUtf8("\u00d7"));
    command1_->setToolTip("Exit");
    command1_->hide();
    connect(command1_, &QToolButton::clicked, this, [this] {
        if (onExit)
            onExit();
        else
            close();
    });

    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.center() - QPoint(width() / 2, height() / 2));
    }

    openLog = [](const QString& file) { return QDesktopServices::openUrl(QUrl::fromLocalFile(file)); };

    // The log writer moves the progress bar and, on "Exit program.", shows the
    // critical-error display. Lines from worker threads reach the window queued.
    QPointer<frm_Log> self(this);
    sinkId_ = core::addLogSink([self](const core::LogEvent& e) {
        const int count = e.progressCount, total = e.progressTotal;
        const bool exitProgram = e.exitProgram;
        if (QThread::currentThread() == qApp->thread()) {
            if (self) self->onLogLine(count, total, exitProgram);
        } else {
            QMetaObject::invokeMethod(
                qApp,
                [self, count, total, exitProgram] {
                    if (self) self->onLogLine(count, total, exitProgram);
                },
                Qt::QueuedConnection);
        }
    });

    const std::string rule(75, '=');
    core::WriteLog(rule);
    core::WriteLog(std::string("Tarvolen ") + TARVOLEN_VERSION + " - automated exchange trading");
    core::WriteLog(rule);
}

frm_Log::~frm_Log() {
    core::removeLogSink(sinkId_);
}

void frm_Log::setCaption(const QString& text) {
    if (closing_) return;  // the shut-down's caption stays to the end
    runningDisplay_ = false;
    applyCaption(text);
}

void frm_Log::applyCaption(const QString& text) {
    label1_->setText(text);
    QFont f = label1_->font();
    f.setUnderline(false);
    label1_->setFont(f);
    label1_->setStyleSheet("color: black; background: white;");
    label1_->setCursor(Qt::ArrowCursor);
}

QString frm_Log::caption() const {
    return label1_->text();
}

void frm_Log::showClosing() {
    critical_ = false;
    runningDisplay_ = false;
    closing_ = true;
    applyCaption(kClosingCaption);
    command1_->setEnabled(false);
    show();
}

void frm_Log::showRunning() {
    if (closing_) return;
    setCaption(serviceRunning_ ? kRunningCaption : kStoppedCaption);
    runningDisplay_ = true;
    command1_->setEnabled(true);
    command1_->show();
    show();
}

void frm_Log::setServiceRunning(bool running) {
    if (serviceRunning_ == running) return;
    serviceRunning_ = running;
    if (runningDisplay_ && !closing_) applyCaption(running ? kRunningCaption : kStoppedCaption);
}

void frm_Log::setExitEnabled(bool enabled) {
    if (closing_) return;  // the program is ending: there is nothing left to exit
    command1_->setEnabled(enabled);
}

int frm_Log::progressFullWidth() const {
    return TwipsToPixels(5565);
}

int frm_Log::progressWidth() const {
    return picture2_->width();
}

void frm_Log::onLogLine(int count, int total, bool exitProgram) {
    const int width =
        total > 0 ? static_cast<int>(static_cast<long long>(progressFullWidth()) * count / total) : 0;
    picture2_->resize(width, picture2_->height());
    if (exitProgram) showCriticalDisplay();
    if (!isVisible()) return;
    // A line about a long wait for the database's lock comes from inside that wait: other
    // window work let run there could use the very connection that waits (and would take the
    // wait's own account with it). The window then only paints itself.
    if (core::db::InsideLockWait())
        repaint();
    else
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void frm_Log::showCriticalDisplay() {
    // An error logged while the program closes is in the log; the window goes on closing.
    if (closing_) return;
    critical_ = true;
    runningDisplay_ = false;
    label1_->setText(kCriticalCaption);
    QFont f = label1_->font();
    f.setUnderline(true);
    label1_->setFont(f);
    label1_->setStyleSheet("color: red; background: white;");
    label1_->setCursor(Qt::PointingHandCursor);
    command1_->setEnabled(true);
    command1_->show();
}

void frm_Log::captionClicked() {
    if (label1_->text() != kCriticalCaption) return;
    const QString file = QString::fromStdString(core::logFile().string());
    if (!openLog || !openLog(file))
        QMessageBox::critical(this, " Tarvolen", "Cannot open the log file " + file);
}

bool frm_Log::eventFilter(QObject* watched, QEvent* event) {
    if (watched == label1_ && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && label1_->text() == kCriticalCaption) {
        // The critical caption's click opens the log and goes no further.
        captionClicked();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void frm_Log::mousePressEvent(QMouseEvent* event) {
    // Taken here, so that the release (also one over a child) comes back to this window.
    event->accept();
}

void frm_Log::mouseReleaseEvent(QMouseEvent* event) {
    // While the program closes, no click brings a window back or opens the tray's menu.
    if (closing_) return;
    if (!rect().contains(event->position().toPoint())) return;  // a press dragged off the window
    if (event->button() == Qt::LeftButton && onLeftClick) {
        onLeftClick();
    } else if (event->button() == Qt::RightButton && onRightClick) {
        onRightClick(event->globalPosition().toPoint());
    }
}

}  // namespace tarvolen::app::startup
