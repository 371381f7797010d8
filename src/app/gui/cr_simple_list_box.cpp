/*
 * A drop-down list made of a caption label on a white strip, an arrow button and a hidden panel.
 * The panel holds a two-column grid: a visible text column and a hidden number column. A click on
 * the caption, the arrow or a grid cell emits Click and toggles the panel. A change of the grid's
 * current row sets listIndex_ and copies that row's text into the caption. Geometry is given in
 * twips and converted to pixels; resizeEvent lays out the children and toggleList sizes the panel
 * to the item count. Hover highlight comes from the viewport filter, which tracks hovered_, and
 * the formatting hook, which paints that row.
 */
#include "app/gui/cr_simple_list_box.h"

#include <QEvent>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QToolButton>

#include "app/gui/grid.h"
#include "core/gui/twips.h"

namespace tarvolen::app::gui {

namespace gc = tarvolen::core::gui;

crSimpleListBox::crSimpleListBox(QWidget* parent) : QWidget(parent) {
    QFont f("Tahoma");
    f.setPointSize(9);
    setFont(f);
    group_ = new QWidget(this);
    group_->setObjectName("pic_Group");
    group_->setAutoFillBackground(true);
    group_->setPalette(QPalette(Qt::white));
    label_ = new QLabel(group_);
    label_->setObjectName("lbl");
    label_->move(2, 2);
    label_->installEventFilter(this);
    arrow_ = new QToolButton(this);
    arrow_->setObjectName("Picture1");
    arrow_->setArrowType(Qt::DownArrow);
    arrow_->setAutoRaise(true);
    connect(arrow_, &QToolButton::clicked, this, [this] {
        emit Click();
        toggleList();
    });
    panel_ = new QWidget(this);
    panel_->setObjectName("picList");
    panel_->setAutoFillBackground(true);
    panel_->setPalette(QPalette(Qt::white));
    panel_->hide();
    grid_ = new Grid(panel_);
    grid_->setObjectName("LVV_1");
    grid_->move(-1, -1);
    grid_->setFrameShape(QFrame::NoFrame);
    grid_->horizontalHeader()->hide();
    grid_->setSelectionMode(QAbstractItemView::SingleSelection);
    grid_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    grid_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    grid_->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    grid_->setRowHeight(18);
    grid_->setMouseTracking(true);
    grid_->viewport()->installEventFilter(this);
    grid_->gridModel()->setColumns({GridColumn{"List", "List"}, GridColumn{"Data", "Data"}});
    grid_->setColumnWidthPx(0, 200);
    grid_->setColumnWidthPx(1, 0);
    // The data column keeps a width of 0 and is hidden; it only stores the numbers read by
    // ItemData.
    grid_->setColumnVisible(1, false);
    grid_->gridModel()->setFormattingHook(
        [this](int row, int col, const QVariant&, QColor& fore, QColor& back, QFont&) {
            // Only the text cell of the hovered row changes colour: white on dark blue.
            if (col == 0 && row == hovered_) fore = Qt::white, back = QColor(51, 85, 119);
        });
    connect(grid_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& i) {
                // Changes caused by the model's own updates, such as clearing or removing rows,
                // leave the index and caption alone.
                if (!i.isValid() || grid_->gridModel()->isUpdating()) return;
                listIndex_ = i.row();
                label_->setText(List(i.row()));
            });
    connect(grid_, &Grid::cellClick, this, [this](int, int) {
        emit Click();
        toggleList();
    });
    resize(gc::TwipsToPixels(3795), gc::TwipsToPixels(330));
}

void crSimpleListBox::resizeEvent(QResizeEvent*) {
    const int w = width();
    group_->setGeometry(0, 0, w - 2, gc::TwipsToPixels(330));
    label_->resize(std::max(0, w - 24), gc::TwipsToPixels(270));
    arrow_->setGeometry(label_->width() + 1, 1, 20, 20);
    // The panel sits just below the 330-twip strip and keeps the height toggleList gave it.
    panel_->setGeometry(0, gc::TwipsToPixels(330), w - 2, panel_->height());
    grid_->resize(group_->width() - 2, grid_->height());
    // The text column fills the grid but is never narrower than 200 px.
    grid_->setColumnWidthPx(0, std::max(200, grid_->width()));
}

bool crSimpleListBox::eventFilter(QObject* watched, QEvent* event) {
    if (watched == label_ && event->type() == QEvent::MouseButtonRelease) {
        emit Click();
        toggleList();
    } else if (watched == grid_->viewport()) {
        int row = -1;
        if (event->type() == QEvent::MouseMove)
            row = grid_->rowAt(static_cast<QMouseEvent*>(event)->position().toPoint().y());
        if ((event->type() == QEvent::MouseMove || event->type() == QEvent::Leave) && row != hovered_) {
            const int old = hovered_;
            hovered_ = row;
            // Repaints only the row that lost the highlight and the row that gained it.
            for (int r : {old, row})
                if (r >= 0) grid_->update(grid_->gridModel()->index(r, 0));
        }
    }
    return QWidget::eventFilter(watched, event);
}

void crSimpleListBox::clickCaption() {
    emit Click();
    toggleList();
}

void crSimpleListBox::toggleList() {
    if (panel_->isVisible()) {
        panel_->hide();
        return;
    }
    if (ListCount() == 0) return;  // an empty list has nothing to open
    // Each item takes 270 twips, less 15 overall. For example, 3 items give 795 twips. The grid is
    // 2 px taller and placed at -1, -1, so its edge lines fall outside the panel.
    const int h = gc::TwipsToPixels(ListCount() * 270 - 15);
    panel_->resize(panel_->width(), h);
    grid_->resize(grid_->width(), h + 2);
    // The widget grows to show the whole panel but never shrinks here.
    if (height() < panel_->y() + h) resize(width(), panel_->y() + h);
    panel_->show();
    panel_->raise();
}

QString crSimpleListBox::caption() const {
    return label_->text();
}
bool crSimpleListBox::isListShown() const {
    return panel_->isVisible();
}

QString crSimpleListBox::List(int index) const {
    return grid_->gridModel()->value(index, 0).toString();
}

void crSimpleListBox::setListIndex(int index) {
    listIndex_ = index;
    // Moving the current row fires currentRowChanged, which also sets the caption; an out-of-range
    // index gives an invalid index and leaves the caption as it was.
    grid_->setCurrentIndex(grid_->gridModel()->index(index, 0));
}

int crSimpleListBox::ItemData(int index) const {
    return grid_->gridModel()->value(index, 1).toInt();
}

void crSimpleListBox::AddItem(const QString& item, std::optional<int> itemData) {
    // Without a number the cell is null, and ItemData then reads 0.
    QVector<QVariant> values{item, itemData ? QVariant(*itemData) : QVariant()};
    grid_->gridModel()->addRow(item, values);
}

void crSimpleListBox::RemoveItem(int index) {
    // Removing a row can move the grid's current row. The chosen index is restored afterwards, and
    // only removing the chosen row itself resets it to 0 and clears the caption. Removing a row
    // above it leaves listIndex_ unchanged while the rows shift.
    const int chosen = listIndex_;
    grid_->gridModel()->removeRowAt(index);
    listIndex_ = chosen;  // the grid's own move of its current row chooses nothing
    if (index == chosen) {
        listIndex_ = 0;
        label_->clear();
    }
}

void crSimpleListBox::Clear() {
    const int keep = listIndex_;
    grid_->gridModel()->clearRows();
    // Clearing keeps the last index but empties the caption.
    listIndex_ = keep;
    label_->clear();
}

int crSimpleListBox::ListCount() const {
    return grid_->gridModel()->rowCount();
}

QString crSimpleListBox::hwnd() const {
    // winId gives the panel's native window handle as decimal text, creating a native window for
    // it if it has none.
    return QString::number(panel_->winId());
}

}  // namespace tarvolen::app::gui
