#pragma once
// frm_Options_Download: the download scope editor. A modal dialog that lists, for
// one sport, every country (or every known competition of a sport organised by
// competitions) and every market type the sport offers, each with a tick box, and
// on Save writes the ticked codes as the sport's staged lists. The choice reaches
// the downloads only when the Options window is saved.

#include <QDialog>
#include <QString>
#include <array>
#include <functional>

#include "app/gui/window_registry.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;

namespace tarvolen::app {
struct WindowContext;
}
namespace tarvolen::app::gui {
class Grid;
}

namespace tarvolen::app::options {

class frm_Options_Download final : public QDialog, public gui::RegisteredWindow {
    Q_OBJECT
  public:
    // `args.text`: "new" (Add) or the name of the sport to edit.
    explicit frm_Options_Download(const WindowContext& context, const gui::OpenArgs& args = {});

    // Fills the sport chooser for "new" or the named sport (and its grids).
    void ShowEventDetails(const QString& arg);

    void cmd_EventDetails_Click(int index);  // 0 Save, 1 Cancel
    // The sport chosen in ddmEventTypes (also run by ShowEventDetails for a named sport).
    void ddmEventTypes_Click();

    // Grids by index: 1 countries, 2 market types, 3 competitions. Filter and Select-all boxes
    // by index k = grid - 1.
    gui::Grid* LVV(int index) const { return grids_[static_cast<size_t>(index - 1)]; }
    QLineEdit* txt_search(int k) const { return search_[static_cast<size_t>(k)]; }
    QCheckBox* chk_SelectAll(int k) const { return selectAll_[static_cast<size_t>(k)]; }
    QComboBox* ddmEventTypes() const { return sports_; }
    QString tag() const { return tag_; }

  protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    bool placed_ = false;
    void selectAllToggled(int k, bool on);
    void filterChanged(int k);
    void rowUnticked(int k);
    bool hasCompetitions() const;
    gui::Grid* countryGrid() const { return LVV(hasCompetitions() ? 3 : 1); }
    bool trapped(const std::function<void()>& step);

    const WindowContext& context_;
    QString tag_;
    QComboBox* sports_ = nullptr;
    QLabel* countriesLabel_ = nullptr;
    std::array<gui::Grid*, 3> grids_{};
    std::array<QLineEdit*, 3> search_{};
    std::array<QCheckBox*, 3> selectAll_{};
    bool competitions_ = false;
    // 1 while the window's own code changes a Select-all box: its handler leaves the rows alone.
    int SuppressSelectAll = 0;
};

}  // namespace tarvolen::app::options
