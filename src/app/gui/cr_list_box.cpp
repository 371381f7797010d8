/*
 * A multi-select list control with two states. Collapsed, it shows the chosen items as framed
 * labels in a white strip. Opened, a panel covers that strip and holds an "All" check box, a
 * search field and a three-column grid that a query fills. Opening runs the query with the current
 * selection bound as ":selection". Checks on All or on rows end in Save, either at once or through
 * a 50 ms single-shot timer. Save rebuilds the selection text, redraws the labels and emits Saved.
 * The counter internalChange_ marks check changes the code makes itself, so the toggle and row
 * handlers do not answer each other.
 */
#include "app/gui/cr_list_box.h"

#include <QCheckBox>
#include <QEvent>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QToolButton>
#include <algorithm>

#include "app/gui/grid.h"
#include "core/gui/control_logic.h"

namespace tarvolen::app::gui {

namespace gc = tarvolen::core::gui;

namespace {
constexpr const char* kSearchHint = "search...";
// These indexes must match the order of the columns given to setColumns below: Selected, Code,
// Name.
constexpr int kSelectedCol = 0, kCodeCol = 1, kNameCol = 2;
}  // namespace

crListBox::crListBox(QWidget* parent) : QWidget(parent) {
    setObjectName("crListBox");
    QFont f("Tahoma");
    f.setPointSize(9);
    setFont(f);
    resize(387, 382);

    group_ = new QWidget(this);
    group_->setObjectName("pic_Group");
    group_->setGeometry(0, 0, 367, 26);
    group_->setAutoFillBackground(true);
    group_->setPalette(QPalette(Qt::white));
    // The filter turns a mouse release on this strip, or on any selection label, into open().
    group_->installEventFilter(this);

    for (int i = 0; i < 2; ++i) {
        editButtons_[i] = new QToolButton(this);
        editButtons_[i]->setObjectName(QString("cmd_Edit_%1").arg(i));
        editButtons_[i]->setGeometry(370, 6, 15, 17);
        editButtons_[i]->setArrowType(i == 0 ? Qt::DownArrow : Qt::UpArrow);
    }
    // Only one of the two buttons shows at a time: the down arrow opens the panel and the up arrow
    // closes it.
    editButtons_[1]->hide();
    connect(editButtons_[0], &QToolButton::clicked, this, &crListBox::open);
    connect(editButtons_[1], &QToolButton::clicked, this, &crListBox::close);

    panel_ = new QWidget(this);
    panel_->setObjectName("pic_FullList");
    panel_->setGeometry(0, 31, 367, 276);
    panel_->setAutoFillBackground(true);
    panel_->setPalette(QPalette(QColor(0xF5, 0xF5, 0xF5)));
    panel_->hide();
    all_ = new QCheckBox("All", panel_);
    all_->setObjectName("chk_SelectAll");
    all_->setGeometry(3, 6, 51, 15);
    auto* spacer = new QLabel(panel_);
    spacer->setObjectName("fi_pic_spacer1");
    spacer->setGeometry(44, 6, 225, 17);
    // A release on this label closes the panel; eventFilter finds it by its object name
    // "fi_pic_spacer1".
    spacer->installEventFilter(this);
    search_ = new QLineEdit(kSearchHint, panel_);
    search_->setObjectName("txt_search");
    // As high as a line of its font needs (the grid starts at 26).
    search_->setGeometry(281, 3, 80, std::clamp(search_->minimumSizeHint().height(), 18, 23));
    // The filter clears the hint text on the first press, so the user types into an empty field.
    search_->installEventFilter(this);
    grid_ = new Grid(panel_);
    grid_->setObjectName("LVV_1");
    grid_->setGeometry(0, 26, 362, 248);
    grid_->horizontalHeader()->setSectionsMovable(false);
    grid_->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    grid_->setRowHeight(18);
    GridColumn selected{"Selected", ""};
    selected.check = 1;
    selected.alignment = Qt::AlignCenter;
    GridColumn code{"Code", ""};
    code.alignment = Qt::AlignCenter;
    GridColumn name{"Name", ""};
    grid_->gridModel()->setColumns({selected, code, name});
    // Checked rows sort before unchecked ones.
    grid_->gridModel()->setCustomSort(
        [](int col, const QVariant& a, const QVariant& b) -> std::optional<bool> {
            if (col != kSelectedCol) return std::nullopt;
            // Returns true only when a is checked and b is not. An unchecked pair or a checked
            // pair gives false for both orders. Any other column returns no custom verdict.
            return GridModel::isTrue(a) && !GridModel::isTrue(b);
        });
    grid_->setColumnWidthPx(kSelectedCol, 20);
    grid_->setColumnWidthPx(kCodeCol, 40);
    grid_->setColumnWidthPx(kNameCol, 240);

    saveTimer_ = new QTimer(this);
    saveTimer_->setSingleShot(true);
    // start() on a running timer restarts it, so a burst of row checks less than 50 ms apart ends
    // in one Save.
    saveTimer_->setInterval(50);
    connect(saveTimer_, &QTimer::timeout, this, &crListBox::Save);
    connect(all_, &QCheckBox::toggled, this, &crListBox::onAllToggled);
    connect(grid_, &Grid::cellCheckChanged, this, &crListBox::onRowCheckChanged);
    connect(search_, &QLineEdit::textChanged, this, &crListBox::applySearch);
}

bool crListBox::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonRelease) {
        // qobject_cast gives null for a watched object that is not a QLabel, and boxes_ holds no
        // null, so other objects fall through to the name test.
        if (watched == group_ || boxes_.contains(qobject_cast<QLabel*>(watched)))
            open();
        else if (watched->objectName() == "fi_pic_spacer1")
            close();
    }
    if (watched == search_ && event->type() == QEvent::MouseButtonPress && search_->text() == kSearchHint)
        search_->clear();
    return QWidget::eventFilter(watched, event);
}

bool crListBox::isOpen() const {
    return panel_->isVisible();
}

void crListBox::setSelection(const QString& s) {
    selection_ = s;
    showSelectionBoxes();
}

void crListBox::setCodeVisible(bool visible) {
    grid_->setColumnVisible(kCodeCol, visible);
    // With the code column hidden, the name column widens from 240 to 290 px to fill the space.
    grid_->setColumnWidthPx(kNameCol, visible ? 240 : 290);
}

// A counter rather than a flag, so nested internal changes stay marked until the outermost one
// ends. While it is above zero, onAllToggled leaves the rows alone when All goes off, and
// onRowCheckChanged ignores row changes.
void crListBox::setAllInternally(bool checked) {
    ++internalChange_;
    all_->setChecked(checked);
    --internalChange_;
}

void crListBox::RefreshGrid() {
    GridModel* m = grid_->gridModel();
    m->clearRows();
    // With no query text or no runner, the grid stays empty; the All box is still reset below.
    if (!sql_.isEmpty() && runner_) {
        QueryParameters bound = parameters_;
        // The selection is appended after the caller's parameters. With ConnectionQueryRunner, the
        // first pair of a given name wins, so a caller's own ":selection" would be bound instead.
        bound.append({QStringLiteral(":selection"), selection_});
        const QueryRows result = runner_(sql_, bound);
        // Column lookup ignores case and returns -1 for a column the query did not return; that
        // column's cells stay null.
        auto find = [&](const QString& name) {
            for (int i = 0; i < result.columns.size(); ++i)
                if (result.columns[i].compare(name, Qt::CaseInsensitive) == 0) return i;
            return -1;
        };
        const int sel = find("Selected"), code = find("code"), name = find("Name");
        // The row key comes from keyCol_, or from "code" when keyCol_ is empty. If no such column
        // exists, every key is an empty string.
        const int key = find(keyCol_.isEmpty() ? "code" : keyCol_);
        QVector<QPair<QString, QVector<QVariant>>> rows;
        for (const auto& r : result.rows) {
            QVector<QVariant> values(3);
            // Any truthy value is stored as 1 and anything else as 0, so the check column always
            // holds 1 or 0.
            if (sel >= 0) values[kSelectedCol] = GridModel::isTrue(r.value(sel)) ? 1 : 0;
            if (code >= 0) values[kCodeCol] = r.value(code);
            if (name >= 0) values[kNameCol] = r.value(name);
            rows.push_back({key >= 0 ? r.value(key).toString() : QString(), values});
        }
        m->insertKeyedRows(0, rows);
    }
    // All is checked only when every row is checked and there is at least one row. For example, 3
    // of 3 checked turns it on, 2 of 3 leaves it off, and an empty list leaves it off. Each real
    // toggle reaches onAllToggled, which runs Save.
    setAllInternally(false);
    int checked = 0;
    for (int r = 0; r < m->rowCount(); ++r) checked += GridModel::isTrue(m->value(r, kSelectedCol));
    if (checked == m->rowCount() && checked > 0) setAllInternally(true);
}

void crListBox::Save() {
    // Stops a pending timer so the same save does not run a second time.
    saveTimer_->stop();
    GridModel* m = grid_->gridModel();
    std::vector<std::string> keys;
    for (int r = 0; r < m->rowCount(); ++r)
        if (GridModel::isTrue(m->value(r, kSelectedCol))) keys.push_back(m->rowKey(r).toStdString());
    // Built from the keys of the checked rows, in grid order, together with the total row count.
    selection_ = QString::fromStdString(gc::ListSelectionText(keys, size_t(m->rowCount())));
    showSelectionBoxes();
    emit Saved();
}

void crListBox::onAllToggled(bool checked) {
    GridModel* m = grid_->gridModel();
    // Checking All always checks every row. Unchecking clears the rows only when the user did it;
    // an internal uncheck, such as after unchecking one row, keeps the other checks.
    if (checked || internalChange_ == 0) {
        ++internalChange_;
        // These row changes happen with the counter raised, so onRowCheckChanged skips them and
        // starts no timer for each row.
        for (int r = 0; r < m->rowCount(); ++r) m->setValue(r, kSelectedCol, checked ? 1 : 0);
        --internalChange_;
    }
    // Save runs even for an internal toggle, so a refresh that flips All also rewrites selection_
    // and emits Saved.
    Save();
}

void crListBox::onRowCheckChanged(int, int col, Qt::CheckState state) {
    if (internalChange_ > 0 || col != kSelectedCol) return;
    // Unchecking one row while All is on turns All off internally; the other rows keep their
    // checks.
    if (state == Qt::Unchecked && all_->isChecked()) setAllInternally(false);
    saveTimer_->start();
}

void crListBox::applySearch(const QString& text) {
    // The hint that open() writes into the field does not filter.
    if (text == kSearchHint) return;
    const QString needle = text.toLower();
    GridModel* m = grid_->gridModel();
    grid_->setUpdatesEnabled(false);
    for (int r = 0; r < m->rowCount(); ++r) {
        // A case-insensitive substring test on code or name; for example, "ab" matches the name
        // "Cab". Empty text shows every row.
        const bool match = needle.isEmpty() || m->value(r, kCodeCol).toString().toLower().contains(needle) ||
                           m->value(r, kNameCol).toString().toLower().contains(needle);
        grid_->setRowHidden(r, !match);
    }
    grid_->setUpdatesEnabled(true);
}

void crListBox::open() {
    editButtons_[0]->hide();
    editButtons_[1]->show();
    // The panel opens over the collapsed strip at the top instead of below it.
    panel_->move(0, 0);
    panel_->show();
    panel_->raise();
    editButtons_[1]->raise();
    // Resetting to the hint clears any previous filter text before the grid is refilled.
    search_->setText(kSearchHint);
    RefreshGrid();
    emit Edit();
}

void crListBox::close() {
    editButtons_[0]->show();
    editButtons_[1]->hide();
    panel_->hide();
    Save();
    emit Cropped();
}

QStringList crListBox::boxTexts() const {
    QStringList out;
    for (QLabel* b : boxes_)
        if (!b->isHidden()) out << b->text();
    return out;
}

void crListBox::showSelectionBoxes() {
    // Keeps the first label and drops the rest. deleteLater is used because this can run inside
    // the event filter handling a click on one of these labels.
    for (int i = 1; i < boxes_.size(); ++i) boxes_[i]->deleteLater();
    if (boxes_.size() > 1) boxes_.erase(boxes_.begin() + 1, boxes_.end());
    if (boxes_.isEmpty()) {
        auto* first = new QLabel(group_);
        first->setObjectName("lbl_Box_0");
        first->setFrameShape(QFrame::Box);
        first->setAutoFillBackground(true);
        first->setPalette(QPalette(QColor(0xF5, 0xF5, 0xF5)));
        first->installEventFilter(this);
        boxes_ << first;
    }
    boxes_[0]->hide();
    const QFontMetrics fm(font());
    const int groupWidth = group_->width();
    bool firstPlaced = false;
    // The first text always takes the first label at x = 2. Each later text gets a new label 4 px
    // to the right of the last placed one, if it fits.
    for (const std::string& item : gc::SelectionBoxTexts(selection_.toStdString())) {
        const QString text = QString::fromStdString(item);
        const int textWidth = fm.horizontalAdvance(text);
        if (!firstPlaced) {
            boxes_[0]->setText(text);
            boxes_[0]->setGeometry(2, 4, textWidth + 2, 16);
            boxes_[0]->show();
            firstPlaced = true;
            continue;
        }
        QLabel* last = boxes_.back();
        // Example: with a group width of 367 and the last label at x = 2 with width 100, the room
        // is 261. A text 257 px wide needs 257 + 4 = 261 and is skipped. A later, shorter text can
        // still be placed.
        if (textWidth + 4 >= groupWidth - last->x() - last->width() - 4) continue;  // no room: skipped
        auto* box = new QLabel(text, group_);
        box->setObjectName(QString("lbl_Box_%1").arg(boxes_.size()));
        box->setFrameShape(QFrame::Box);
        box->setAutoFillBackground(true);
        box->setPalette(boxes_[0]->palette());
        box->installEventFilter(this);
        box->setGeometry(last->x() + last->width() + 4, 4, textWidth + 2, 16);
        box->show();
        boxes_ << box;
    }
}

}  // namespace tarvolen::app::gui
