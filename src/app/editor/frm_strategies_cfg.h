#pragma once
// frm_StrategiesCfg: the strategy editor. One strategy document shown as a scrolling column
// of panels; every change of a field writes its attribute into the working copy at once,
// Compile validates, stores and compiles it, Cancel puts the last compiled version back.
// One window per stored strategy (the registry keys it by the strategy id); a new or
// imported strategy opens a window of its own, keyed once its first Compile stores it.
//
// The panels, bindings, list entries and coupled rules are core's
// (core/strategy/editor_*.h); this window builds the controls under the same names, copies
// them into the view before each pass and shows the view after it.

#include <QHash>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <optional>
#include <string>

#include "app/gui/window_registry.h"
#include "core/strategy/editor_view.h"

class QPushButton;
class QScrollBar;
class QLabel;

namespace tarvolen::app {
struct WindowContext;
}
namespace tarvolen::app::gui {
class crListBox;
}

namespace tarvolen::app::editor {

class frm_StrategiesCfg final : public QWidget, public gui::RegisteredWindow {
    Q_OBJECT
    // Set by the Strategies window's deletion just before it closes the strategy's editor.
    Q_PROPERTY(int SkipPendingChanges MEMBER SkipPendingChanges)

  public:
    // args.strategyId: the stored strategy (0: a new one, whose document is args.text).
    frm_StrategiesCfg(const WindowContext& context, const gui::OpenArgs& args, QWidget* parent = nullptr);
    ~frm_StrategiesCfg() override;

    // Public members, as the other windows read them.
    int64_t idStrategy = 0;
    std::string fi_xml;
    int NumBet = 1;
    int SkipPendingChanges = 0;

    static int isTime(const QString& arg_time);
    void reloadStrategyList();
    // One wheel message: the column moves 240 twips (Rotation below 0: down).
    Q_INVOKABLE void mouseWheel(int MouseKeys, int Rotation, int Xpos, int Ypos);

    // The command strip: 0 Compile, 1 Cancel, 2 Compile and Close.
    void fi_command_Click(int index);
    // 0 the previous bet step, 1 the next.
    void cmdBet_Click(int index);

    bool pendingChanges() const;
    const std::string& lastCompiledXml() const { return lastCompiledXml_; }
    const core::strategy::editor::EditorView& view() const { return view_; }
    QWidget* panel(core::strategy::editor::Panel p) const;
    QScrollBar* fi_scroll() const { return scroll_; }
    QWidget* fi_picMain() const { return column_; }

  protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void build();
    void buildPanelControls();
    void connectFields();
    void setUpFilterLists();
    void hookWheel(bool hook);

    void loadStrategyView(std::optional<int> scrollPos);
    void captureView();
    void applyView();
    void applyExpandSizes();
    void onScroll(int value);
    void resizeBehaviour();
    void setButtons(bool enabled);
    void afterWrite();
    int betsInUse() const;
    void relayout();
    void focusButton();

    // Field handlers.
    void onText(const QString& control);
    void onCheck(const QString& control, bool ticked);
    void onChoice(const QString& control, int index);
    void onFilterEdit(const QString& control);
    void onFilterSaved(const QString& control);
    void onFilterCropped(const QString& control);
    void writeFilterList(const QString& control);
    void onExpand(int field);
    void onNoticeTicked(bool ticked);

    void compile(bool close);
    void cancelEdits();
    // Runs a step of a command or handler; with error trapping on a failure is logged and
    // reported, with it off it ends the program.
    bool trapped(const char* what, const std::function<void()>& step);

    QWidget* control(const QString& name) const;

    const WindowContext& context_;
    core::strategy::editor::EditorView view_;
    std::string lastCompiledXml_;
    bool viewLoading_ = false;
    bool resizeBusy_ = false;
    bool wheelHooked_ = false;

    QWidget* column_ = nullptr;
    QScrollBar* scroll_ = nullptr;
    QWidget* commandStrip_ = nullptr;
    QPushButton* commands_[3] = {};
    QPushButton* btnFocus_ = nullptr;
    QWidget* panels_[core::strategy::editor::kPanelCount] = {};
    QLabel* toggles_[core::strategy::editor::kExpandableCount] = {};
    QHash<QString, QWidget*> controls_;  // every named control and panel of the column
};

}  // namespace tarvolen::app::editor
