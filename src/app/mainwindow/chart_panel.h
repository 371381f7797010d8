#pragma once
// The chart-and-notes panel pic_Graph: for the runner of the runners grid's current row, the
// exchange's price chart, the runner's name and pedigree, and the user's notes, which a click on the
// note box lets the user edit and the small save button stores in every market of the runner.
//
// The window writes the chart request when the panel opens (and when the current runner changes);
// the clock queues the download and the job stores the image. At the end of every runners refresh
// the window hands the current row to display(), which shows a stored answer for that runner and
// acknowledges it. A chart that does not decode shows a placeholder (logged once, never a box).

#include <QFrame>
#include <QString>
#include <functional>
#include <optional>

#include "core/mainwindow/chart_panel.h"

class QLabel;
class QTextEdit;
class QToolButton;

namespace tarvolen::core::db {
class Connection;
}

namespace tarvolen::app::mainwindow {

class ChartPanel final : public QFrame {
    Q_OBJECT
  public:
    struct Host {
        std::function<core::db::Connection&()> db;
        // The runner of the runners grid's current row (its tbl_Horses id); nullopt for none.
        std::function<std::optional<int64_t>()> currentRunner;
        // After the panel was shown or hidden: the window lays itself out again.
        std::function<void()> resized;
    };
    // Twips.
    static constexpr int kWidth = 5325, kHeight = 6000;

    ChartPanel(Host host, QWidget* parent);

    // The runner's values as the runners grid holds them.
    struct Runner {
        QString marketId;     // bfmarketid_w_j, "1.23456789"
        QString selectionId;  // bfselectionid
        QString runnerCell;   // Runner: "Name|flag"
        QString pedigree;     // Pedigree_hidden
        QString note;         // note_hidden
    };

    // "Chart And Notes": writes the request for the runner, clears and shows the panel. Does nothing
    // while the panel is shown. Returns the runner's chart key.
    void open(const Runner& runner);
    // A new runner while the panel shows: cleared, and its chart requested.
    void follow(const Runner& runner);
    // The close box: hidden, the request withdrawn.
    void cmd_close3_Click();
    // Clears the chart, the name and pedigree strips and the notes, which return to viewing.
    void clear();
    // The display step at the end of a runners refresh, for the current row's runner.
    void display(const Runner& runner);

    // The note box: a click starts editing, the save button stores the text.
    void txt_horsenote_Click();
    void pic_btnSaveNote_Click();
    bool editing() const;

    // ---- controls and what they show, for the window and tests ----
    QLabel* pic_chartout() const { return chart_; }
    QLabel* pic_HorseName() const { return name_; }
    QLabel* pic_Pedigree() const { return pedigree_; }
    QTextEdit* txt_horsenote() const { return note_; }
    QToolButton* pic_btnSaveNote() const { return save_; }
    QToolButton* cmd_close3() const { return close_; }
    bool chartShown() const { return chartShown_; }         // a chart image is drawn
    bool placeholderShown() const { return placeholder_; }  // an undecodable chart
    QString nameText() const { return nameText_; }
    // The pedigree as printed and on how many lines (0 when nothing is printed).
    QString pedigreeText() const { return pedigreeText_; }
    int pedigreeLines() const { return pedigreeLines_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void request(const Runner& runner);
    void setViewing();
    void printName(const QString& name);
    void printPedigree(const QString& pedigree);

    Host host_;
    core::mainwindow::ChartAnswerReader reader_;
    QLabel* chart_ = nullptr;     // pic_chartout
    QLabel* pedigree_ = nullptr;  // pic_Pedigree
    QLabel* name_ = nullptr;      // pic_HorseName
    QToolButton* close_ = nullptr;
    QTextEdit* note_ = nullptr;
    QToolButton* save_ = nullptr;
    bool chartShown_ = false, placeholder_ = false;
    QString nameText_, pedigreeText_;
    int pedigreeLines_ = 0;
};

}  // namespace tarvolen::app::mainwindow
