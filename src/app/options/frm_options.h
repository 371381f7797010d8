#pragma once
// frm_Options: the user's editor of the settings. 23 text boxes and 11 tick boxes
// bound to keys of tbl_SysCfg, the active API timing profile with its editor, and
// the sports whose markets are downloaded (the staged download scope, edited one
// sport at a time in frm_Options_Download). Nothing takes effect before Save, which
// writes everything in one transaction and then reloads the program's settings;
// Cancel drops the staged scope; closing another way asks before edits are lost.

#include <QString>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>

#include "app/gui/window_registry.h"
#include "core/options/options_form.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tarvolen::app {
struct WindowContext;
}
namespace tarvolen::app::gui {
class Grid;
}

namespace tarvolen::app::options {

class frm_Options final : public QWidget, public gui::RegisteredWindow {
    Q_OBJECT
  public:
    explicit frm_Options(const WindowContext& context);

    // Reloads the downloaded-sports list from the staged scope.
    void RefreshData();
    // Loads every bound control from tbl_SysCfg.
    void ShowOptions();
    // The texts, ticks, staged scope and chosen profile, as one text: two that differ mean
    // unsaved changes.
    QString OptionsSnapshot();

    void btn_Options_Click(int index);  // 0 Save, 1 Cancel
    void cmdEvents_Click(int index);    // 0 Add, 1 Edit, 2 Remove
    void Command2_Click();              // the profile editor

    QLineEdit* txt_option(int i) const { return text_[static_cast<size_t>(i)]; }
    QCheckBox* check_Options(int i) const { return tick_[static_cast<size_t>(i)]; }
    QComboBox* lstApi() const { return lstApi_; }
    gui::Grid* lstEvents() const { return lstEvents_; }

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void tickClicked();
    void selectSport(int row);
    bool trapped(const std::function<void()>& step);
    void save();

    const WindowContext& context_;
    std::array<QLineEdit*, core::options::kOptionTextBoxes> text_{};
    std::array<QCheckBox*, core::options::kOptionTickBoxes> tick_{};
    core::options::OptionNumericFlags numeric_{};
    QLabel* winningLabel_ = nullptr;
    QComboBox* lstApi_ = nullptr;
    gui::Grid* lstEvents_ = nullptr;
    std::array<QPushButton*, 3> cmdEvents_{};
    QString snapshot_;
    int64_t committedSportsAtLoad_ = 0;
    int64_t distinctAtLoad_ = 0;
};

}  // namespace tarvolen::app::options
