#pragma once
// frm_Options_API: the API timing profile editor. A modal dialog that loads one
// profile (ShowOption), shows the resulting request load while the user types,
// checks the fields and stores the profile. It stores, it does not apply: the
// Options window applies the active profile on its own Save.

#include <QDialog>
#include <QString>
#include <array>
#include <functional>
#include <vector>

#include "app/gui/window_registry.h"
#include "core/options/api_profile.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tarvolen::app {
struct WindowContext;
}

namespace tarvolen::app::options {

class frm_Options_API final : public QDialog, public gui::RegisteredWindow {
    Q_OBJECT
  public:
    // `args.text`, when given, is the key of the profile to load.
    explicit frm_Options_API(const WindowContext& context, const gui::OpenArgs& args = {});

    // Loads the profile stored under `key` into the window (the window is not shown).
    void ShowOption(const QString& key);
    void retarget(const gui::OpenArgs& args) override;

    // The buttons: 0 Save, 1 Cancel, 2 Reset to Default.
    void btn_Search_Click(int index);

    QLineEdit* Text2(int field) const { return boxes_[static_cast<size_t>(field)]; }
    QCheckBox* Check1() const { return check1_; }
    QLabel* total() const { return total_; }
    QString tag() const { return tag_; }

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    bool placed_ = false;
    void boxChanged(int field);
    core::options::ApiProfileBoxes boxTexts() const;
    // Runs a step; a failure is shown (or, with error trapping off, passed on). False on failure.
    bool trapped(const std::function<void()>& step);

    const WindowContext& context_;
    std::array<QLineEdit*, core::options::kApiProfileBoxes> boxes_{};
    std::vector<QLabel*> boundLabels_;  // captions carrying the "n)" placeholder in their Tag
    QCheckBox* check1_ = nullptr;
    QLabel* total_ = nullptr;
    QString tag_;
};

}  // namespace tarvolen::app::options
