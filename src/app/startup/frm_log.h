#pragma once
// frm_Log: the status window. A small borderless panel in the middle of the
// screen with the version, one caption line and a thin progress bar that the
// log writer moves. A line containing "Exit program." turns it into the
// critical-error display: a red underlined caption that opens the log, and the
// Exit button, which runs the shut-down sequence.

#include <QWidget>
#include <functional>

class QLabel;
class QToolButton;

namespace tarvolen::app::startup {

class frm_Log final : public QWidget {
    Q_OBJECT
  public:
    static constexpr const char* kCriticalCaption = "Critical error! Click here to view the log.";

    // Writes the three banner lines to the log and registers the window's log sink.
    explicit frm_Log(QWidget* parent = nullptr);
    ~frm_Log() override;

    static constexpr const char* kRunningCaption = "Tarvolen is running.";
    static constexpr const char* kStoppedCaption = "Tarvolen is stopped.";
    static constexpr const char* kClosingCaption = "Closing Tarvolen...";

    // The caption line in black, not underlined (a step of start-up or of maintenance).
    void setCaption(const QString& text);
    QString caption() const;
    // Start of the shut-down: "Closing Tarvolen...", Exit disabled, window shown. From then on
    // the window shows nothing else and answers no click: the program is ending.
    void showClosing();
    bool closing() const { return closing_; }
    bool criticalDisplay() const { return critical_; }
    // While no tray or main window exists: the service's state ("Tarvolen is running." or
    // "Tarvolen is stopped.") with the Exit button.
    void showRunning();
    // Whether the window shows that display (and not a step's caption or the critical error).
    bool runningDisplay() const { return runningDisplay_; }
    // The service's state as the tray shows it; the running display follows it.
    void setServiceRunning(bool running);
    // The Exit button off while a maintenance step shows its captions here, and on again.
    void setExitEnabled(bool enabled);

    // What the Exit button runs (the shut-down sequence).
    std::function<void()> onExit;
    // Opens the log file; returns false when it could not be opened. By default the
    // desktop's viewer for text files.
    std::function<bool(const QString& file)> openLog;
    // Where the desktop has no notification area the window stands in for the tray icon: a left
    // click anywhere but on the Exit button (or on the critical-error caption, which opens the
    // log) and a right click anywhere, at the pointer's place on the screen.
    std::function<void()> onLeftClick;
    std::function<void(const QPoint& globalPos)> onRightClick;

    // Width of the full progress bar in pixels.
    int progressFullWidth() const;
    int progressWidth() const;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    void onLogLine(int count, int total, bool exitProgram);
    void showCriticalDisplay();
    void captionClicked();
    void applyCaption(const QString& text);

    QWidget* picture3_ = nullptr;
    QWidget* picture2_ = nullptr;
    QLabel* label1_ = nullptr;
    QLabel* label2_ = nullptr;
    QToolButton* command1_ = nullptr;
    int sinkId_ = -1;
    bool critical_ = false;
    bool closing_ = false;
    bool runningDisplay_ = false;
    bool serviceRunning_ = false;
};

}  // namespace tarvolen::app::startup
