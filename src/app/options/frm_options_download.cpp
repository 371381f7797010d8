/*
 * Edits which countries (or competitions) and market types are downloaded for one sport, as a
 * dialog of three tick-box grids fed from the database. ShowEventDetails picks the mode from the
 * tag: "new" lists sports that have no staged scope yet, and a sport name locks the chooser to
 * that sport. Choosing a sport runs ddmEventTypes_Click, which refills the grids and shows either
 * the countries trio or the competitions trio. Each grid has a filter box and a Select-all box,
 * linked through SuppressSelectAll. Save validates the ticked row keys, writes them as
 * comma-joined staged lists, refreshes the Options window and closes.
 */
#include "app/options/frm_options_download.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>
#include <exception>

#include "app/gui/grid.h"
#include "app/gui/prompts.h"
#include "app/gui/window_helpers.h"
#include "app/options/frm_options.h"
#include "app/options/options_look.h"
#include "app/windows.h"
#include "core/base/log.h"
#include "core/gui/twips.h"
#include "core/options/download_scope.h"

namespace tarvolen::app::options {

namespace opt = core::options;

namespace {

constexpr int kSelected = 0;  // the tick column of every grid

// A column with an empty header; a non-zero `check` makes it a centred tick-box column.
gui::GridColumn column(const char* key, int check = 0) {
    gui::GridColumn c;
    c.key = key;
    c.header = "";
    c.check = check;
    if (check) c.alignment = Qt::AlignCenter;
    return c;
}

}  // namespace

frm_Options_Download::frm_Options_Download(const WindowContext& context, const gui::OpenArgs& args)
    : QDialog(nullptr, Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint), context_(context) {
    setWindowTitle("Edit Download Configuration");
    setWindowModality(Qt::ApplicationModal);
    // Sizes are given in twips and converted to pixels.
    setFixedSize(core::gui::TwipsToPixels(8985), core::gui::TwipsToPixels(7215));
    QFont tahoma("Tahoma");
    tahoma.setPointSizeF(8.25);
    setFont(tahoma);

    auto label = [this](const char* name, const QString& text) {
        auto* l = new QLabel(text, this);
        l->setObjectName(name);
        QFont f = l->font();
        f.setBold(true);
        l->setFont(f);
        QPalette p = l->palette();
        p.setColor(QPalette::WindowText, QColor(0x1E, 0x3C, 0x64));
        l->setPalette(p);
        return l;
    };

    auto* sportFrame = new QFrame(this);
    sportFrame->setObjectName("frame_Sport");
    auto* sf = new QHBoxLayout(sportFrame);
    sf->setContentsMargins(0, 0, 0, 0);
    sf->addWidget(label("Label3_4", " SPORT"));
    sports_ = new QComboBox(sportFrame);
    sports_->setObjectName("ddmEventTypes");
    sports_->setMinimumWidth(220);
    // QComboBox::activated fires only on a user choice, not on setCurrentIndex, so
    // ShowEventDetails calls ddmEventTypes_Click itself.
    connect(sports_, qOverload<int>(&QComboBox::activated), this, [this] { ddmEventTypes_Click(); });
    sf->addWidget(sports_);
    sf->addStretch(1);

    // The grids: 1 countries, 2 market types, 3 competitions.
    const QString look =
        "QTableView { gridline-color: rgb(224,224,224); selection-background-color: rgb(192,255,255); "
        "selection-color: black; }";
    // g is the grid number used by LVV; k = g - 1 indexes grids_, search_ and selectAll_.
    for (int g = 1; g <= 3; ++g) {
        auto* grid = new gui::Grid(this);
        grid->setObjectName(QString("LVV_%1").arg(g));
        grid->setSelectionMode(QAbstractItemView::SingleSelection);
        grid->setStyleSheet(look);
        grid->horizontalHeader()->setSectionsMovable(false);
        auto* model = grid->gridModel();
        if (g == 1) {
            model->setColumns({column("Selected", 1), column("Code"), column("Name")});
            grid->setColumnWidthPx(1, 25);
            grid->setColumnWidthPx(2, 260);
        } else if (g == 2) {
            model->setColumns({column("Selected", 2), column("Code"), column("Name")});
            grid->setColumnWidthPx(2, 172);
            // The market-type code stays in the model as hidden column 1; only the name is shown.
            grid->setColumnVisible(1, false);
        } else {
            model->setColumns({column("Selected", 1), column("ID_Betfair"), column("CountryCode"),
                               column("Country"), column("Name")});
            // ID_Betfair gets zero width and a Fixed resize mode, so it stays out of view and
            // cannot be dragged open.
            grid->setColumnWidthPx(1, 0);
            grid->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Fixed);
            grid->setColumnWidthPx(2, 25);
            grid->setColumnWidthPx(3, 70);
            grid->setColumnWidthPx(4, 190);
        }
        grid->setColumnWidthPx(kSelected, 20);
        grid->setRowHeight(18);
        // Odd rows white, even rows light grey.
        model->setFormattingHook([](int row, int, const QVariant&, QColor&, QColor& back, QFont&) {
            back = row % 2 == 0 ? QColor(Qt::white) : QColor(0xEB, 0xEB, 0xEB);
        });
        // Ticked rows before unticked and greyed ones; the rest keep their order.
        model->setCustomSort([](int col, const QVariant& a, const QVariant& b) -> std::optional<bool> {
            // Only the tick column gets this order; other columns fall back to the model's own
            // comparison.
            if (col != kSelected) return std::nullopt;
            // Ranks are 0 for value 1 and 1 for anything else. For values 1, 0 and 2 the ranks are
            // 0, 1 and 1, so the ticked row sorts first.
            return (a.toInt() == 1 ? 0 : 1) < (b.toInt() == 1 ? 0 : 1);
        });
        grid->setHeaderClickHook([grid](int col) {
            if (col != kSelected) return true;
            // Every click on the tick header sorts ascending, so ticked rows always go to the top.
            grid->sortBy(kSelected, Qt::AscendingOrder);
            return false;
        });
        const int k = g - 1;
        if (g == 2) {
            // A main market type stays greyed; a click on a ticked type unticks it.
            model->setCheckVeto([this, model](int row, int col, Qt::CheckState state) {
                // Returning false refuses the change, so a greyed (2) cell can never be changed by
                // a click.
                if (col != kSelected || model->value(row, col).toInt() == 2) return false;
                // For a ticked cell the click asks for PartiallyChecked. The cell is set to 0
                // instead, the request is refused, and the Select-all box is cleared directly.
                if (state == Qt::PartiallyChecked) {
                    model->setValue(row, col, 0);
                    rowUnticked(1);
                    return false;
                }
                return true;
            });
        }
        connect(grid, &gui::Grid::cellCheckChanged, this, [this, k](int, int col, Qt::CheckState state) {
            // Clearing a row's tick also clears its Select-all box through rowUnticked, which
            // keeps the other rows as they are.
            if (col == kSelected && state == Qt::Unchecked) rowUnticked(k);
        });
        grids_[static_cast<size_t>(k)] = grid;

        auto* search = new QLineEdit(this);
        search->setObjectName(QString("txt_search_%1").arg(k));
        search->setPlaceholderText("filter");
        connect(search, &QLineEdit::textChanged, this, [this, k] { filterChanged(k); });
        search_[static_cast<size_t>(k)] = search;
        auto* all = new QCheckBox("Select all", this);
        all->setObjectName(QString("chk_SelectAll_%1").arg(k));
        connect(all, &QCheckBox::toggled, this, [this, k](bool on) { selectAllToggled(k, on); });
        selectAll_[static_cast<size_t>(k)] = all;
    }

    // Left: countries or competitions (the two trios lie on one place, one visible at a time).
    auto* left = new QGridLayout;
    countriesLabel_ = label("Label3_8", " COUNTRIES/COMPETITIONS");
    left->addWidget(countriesLabel_, 0, 0, 1, 2);
    // Trios 0 and 2 share the same cells; ddmEventTypes_Click keeps only one of them visible.
    for (int k : {0, 2}) {
        left->addWidget(chk_SelectAll(k), 1, 0);
        left->addWidget(txt_search(k), 1, 1);
        left->addWidget(LVV(k + 1), 2, 0, 1, 2);
    }
    auto* right = new QGridLayout;
    right->addWidget(label("Label3_9", " MARKET TYPES "), 0, 0, 1, 2);
    right->addWidget(chk_SelectAll(1), 1, 0);
    right->addWidget(txt_search(1), 1, 1);
    right->addWidget(LVV(2), 2, 0, 1, 2);
    // The fixed widths are the column widths plus 24. Countries: 20 + 25 + 260 + 24 = 329.
    // Competitions: 20 + 0 + 25 + 70 + 190 + 24 = 329. The trios are the same width, so swapping
    // them does not move the layout.
    LVV(1)->setFixedWidth(20 + 25 + 260 + 24);
    LVV(3)->setFixedWidth(20 + 25 + 70 + 190 + 24);
    LVV(1)->setMinimumHeight(core::gui::TwipsToPixels(5010));
    LVV(3)->setMinimumHeight(core::gui::TwipsToPixels(5010));
    chk_SelectAll(2)->hide();
    txt_search(2)->hide();
    LVV(3)->hide();

    auto* grids = new QHBoxLayout;
    grids->addLayout(left);
    grids->addLayout(right, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    const char* captions[2] = {"Save", "Cancel"};
    for (int i = 0; i < 2; ++i) {
        auto* b = new QPushButton(captions[i], this);
        b->setObjectName(QString("cmd_EventDetails_%1").arg(i));
        // Without autoDefault, Enter in a filter box does not press Save.
        b->setAutoDefault(false);
        connect(b, &QPushButton::clicked, this, [this, i] { cmd_EventDetails_Click(i); });
        buttons->addWidget(b);
    }

    auto* main = new QVBoxLayout(this);
    main->addWidget(sportFrame);
    main->addLayout(grids, 1);
    main->addLayout(buttons);

    // An empty text leaves the window blank until ShowEventDetails is called.
    if (!args.text.isEmpty()) ShowEventDetails(args.text);
}

bool frm_Options_Download::trapped(const std::function<void()>& step) {
    try {
        step();
        return true;
    } catch (const std::exception& e) {
        // With error trapping off, the exception passes to the caller. Exceptions not derived from
        // std::exception are never caught here.
        if (!core::manageErrors()) throw;
        core::WriteLog(std::string("ERROR: frm_Options_Download ") + e.what());
        return false;
    }
}

bool frm_Options_Download::hasCompetitions() const {
    // This stays false until ddmEventTypes_Click has loaded a sport.
    return competitions_;
}

void frm_Options_Download::ShowEventDetails(const QString& arg) {
    // ddmEventTypes_Click reads tag_ later, so it must be set before the grids are filled.
    tag_ = arg;
    sports_->clear();
    trapped([&] {
        if (arg == "new") {
            setWindowTitle("Add Markets To Download");
            for (const auto& name : opt::SportsWithoutStagedScope(context_.db()))
                sports_->addItem(QString::fromStdString(name));
            // No sport is chosen, so the grids stay empty until the user picks one.
            sports_->setCurrentIndex(-1);
            sports_->setEnabled(true);
        } else {
            setWindowTitle("Edit Markets Download");
            if (const auto s = opt::ReadSportScope(context_.db(), arg.toStdString()))
                sports_->addItem(QString::fromStdString(s->name));
            sports_->setEnabled(false);
            // The sport is matched by fixed-string text. If ReadSportScope found nothing, the
            // chooser is empty, i is -1 and the grids are not filled.
            const int i = sports_->findText(arg, Qt::MatchFixedString);
            if (i >= 0) {
                sports_->setCurrentIndex(i);
                ddmEventTypes_Click();
            }
        }
        gui::FitComboDropDown(sports_, height());
    });
}

void frm_Options_Download::ddmEventTypes_Click() {
    if (sports_->currentIndex() < 0) return;
    const std::string name = sports_->currentText().toStdString();
    trapped([&] {
        const auto sport = opt::ReadSportScope(context_.db(), name);
        if (!sport) return;
        // A new sport starts from empty staged lists instead of the sport's stored ones.
        const std::string countries = tag_ == "new" ? std::string() : sport->countriesTmp;
        const std::string types = tag_ == "new" ? std::string() : sport->marketTypesTmp;
        competitions_ = sport->hasCompetitions;
        for (int k : {0, 2}) {
            // Trio 0 (countries) is shown when competitions_ is false; trio 2 (competitions) is
            // shown when it is true.
            const bool shown = (k == 2) == competitions_;
            chk_SelectAll(k)->setVisible(shown);
            txt_search(k)->setVisible(shown);
            LVV(k + 1)->setVisible(shown);
        }
        auto fill = [](gui::Grid* grid, const std::vector<opt::ScopeChoice>& rows, bool competition) {
            auto* model = grid->gridModel();
            model->clearRows();
            QVector<QPair<QString, QVector<QVariant>>> keyed;
            keyed.reserve(static_cast<int>(rows.size()));
            for (const auto& r : rows) {
                const QString code = QString::fromStdString(r.code);
                // A tick box is ticked for 1, greyed for 2 and unticked for anything else.
                const int state = r.selected == 1 || r.selected == 2 ? r.selected : 0;
                if (competition)
                    keyed.push_back({code,
                                     {state, code, QString::fromStdString(r.countryCode),
                                      QString::fromStdString(r.country), QString::fromStdString(r.name)}});
                else
                    keyed.push_back({code, {state, code, QString::fromStdString(r.name)}});
            }
            // Each row is keyed by its code, and cmd_EventDetails_Click later saves these keys.
            model->insertKeyedRows(0, keyed);
        };
        if (competitions_)
            fill(LVV(3), opt::CompetitionChoices(context_.db(), sport->id, countries), true);
        else
            fill(LVV(1), opt::CountryChoices(context_.db(), countries), false);
        countriesLabel_->setText(" COUNTRIES/COMPETITIONS");
        fill(LVV(2), opt::MarketTypeChoices(context_.db(), *sport, types), false);
    });
    // This runs for all three grids, the hidden one too, even when the load above failed.
    for (int k = 0; k < 3; ++k) {
        auto* model = LVV(k + 1)->gridModel();
        bool allTicked = true;
        for (int r = 0; r < model->rowCount(); ++r)
            if (model->value(r, kSelected).toInt() == 0) allTicked = false;
        // With the flag raised, an unticking does not clear the rows. A ticking finds no 0 rows
        // left, so it changes nothing.
        SuppressSelectAll = 1;
        chk_SelectAll(k)->setChecked(allTicked);
        SuppressSelectAll = 0;
        txt_search(k)->clear();
        // clear() emits textChanged only if there was text, so the filter is re-run here to show
        // the new rows.
        filterChanged(k);
    }
}

void frm_Options_Download::selectAllToggled(int k, bool on) {
    gui::Grid* grid = LVV(k + 1);
    auto* model = grid->gridModel();
    // Ticking always sets rows to 1. Unticking clears them only when the user made the change, not
    // the window's code.
    if (on || SuppressSelectAll == 0) {
        for (int r = 0; r < model->rowCount(); ++r) {
            // Rows hidden by the filter and greyed rows keep their state.
            if (grid->isRowHidden(r) || model->value(r, kSelected).toInt() == 2) continue;
            model->setValue(r, kSelected, on ? 1 : 0);
        }
    }
    // The flag is reset here as well, since setChecked emits toggled only when the state changes.
    SuppressSelectAll = 0;
}

void frm_Options_Download::rowUnticked(int k) {
    // The flag keeps selectAllToggled from clearing every other row when the box is unticked.
    SuppressSelectAll = 1;
    chk_SelectAll(k)->setChecked(false);
    SuppressSelectAll = 0;
}

void frm_Options_Download::filterChanged(int k) {
    gui::Grid* grid = LVV(k + 1);
    auto* model = grid->gridModel();
    const QString text = txt_search(k)->text().toLower();
    QStringList searched = {"Code", "Name"};
    // The competitions grid has no Code column. For other grids a missing key is skipped by the
    // columnIndex check.
    if (k == 2 && competitions_) searched = {"CountryCode", "Country", "Name"};
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Repaints are held off while each row's visibility is set.
    grid->setUpdatesEnabled(false);
    for (int r = 0; r < model->rowCount(); ++r) {
        bool match = false;
        for (const QString& key : searched) {
            const int c = model->columnIndex(key);
            if (c < 0) continue;
            const QString cell = model->value(r, c).toString();
            // An empty filter matches every row that has a non-empty searched cell. A row whose
            // searched cells are all empty stays hidden.
            if (!cell.isEmpty() && cell.toLower().contains(text)) match = true;
        }
        grid->setRowHidden(r, !match);
    }
    grid->setUpdatesEnabled(true);
    QApplication::restoreOverrideCursor();
}

void frm_Options_Download::cmd_EventDetails_Click(int index) {
    if (index != 0) {
        close();
        return;
    }
    // Rows the filter hides count like the visible ones, in the grids' present order.
    auto chosen = [](gui::Grid* grid, bool greyedToo) {
        std::vector<std::string> codes;
        auto* model = grid->gridModel();
        for (int r = 0; r < model->rowCount(); ++r) {
            const int state = model->value(r, kSelected).toInt();
            if (state == 1 || (greyedToo && state == 2)) codes.push_back(model->rowKey(r).toStdString());
        }
        return codes;
    };
    opt::ScopeSelection selection;
    if (sports_->currentIndex() >= 0) selection.sport = sports_->currentText().toStdString();
    // With no sport chosen, both lists stay empty and the decision is left to
    // ValidateDownloadSelection.
    if (!selection.sport.empty()) {
        selection.countries = chosen(countryGrid(), false);
        selection.marketTypes = chosen(LVV(2), true);
    }
    const QString result = QString::fromStdString(opt::ValidateDownloadSelection(selection));
    // An error comes back as "er:" plus the message. For example, "er:text" shows "text".
    if (result.startsWith("er:")) {
        context_.ask().message(this, gui::Prompts::Icon::Warning, "Tarvolen", result.mid(3));
        return;
    }
    auto join = [](const std::vector<std::string>& codes) {
        std::string out;
        // Codes are joined with commas, so {"GB","IE"} gives "GB,IE" and no codes give an empty
        // string.
        for (const auto& c : codes) out += (out.empty() ? "" : ",") + c;
        return out;
    };
    if (!trapped([&] {
            opt::WriteStagedScope(context_.db(), selection.sport, join(selection.countries),
                                  join(selection.marketTypes));
        }))
        return;
    if (auto* options = dynamic_cast<frm_Options*>(context_.registry.find("frm_Options")))
        trapped([&] { options->RefreshData(); });
    close();
}

void frm_Options_Download::closeEvent(QCloseEvent* event) {
    // Save and Cancel both reach here through close(). The Options events list is re-enabled and
    // its background set back to white.
    if (auto* options = dynamic_cast<frm_Options*>(context_.registry.find("frm_Options"))) {
        gui::Grid* list = options->lstEvents();
        list->setEnabled(true);
        QPalette p = list->palette();
        p.setColor(QPalette::Base, Qt::white);
        list->setPalette(p);
    }
    event->accept();
}

void frm_Options_Download::showEvent(QShowEvent* event) {
    // Only the first show sizes and centres the window; later shows keep where it was left.
    if (!placed_) {
        placed_ = true;
        adjustSize();
        CentreOnOwner(this);
    }
    QDialog::showEvent(event);
}

}  // namespace tarvolen::app::options
