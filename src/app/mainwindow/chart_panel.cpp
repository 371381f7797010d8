/*
 * Builds the chart-and-notes frame and drives it through open, follow, display and the close box.
 * open and follow ask the core for the runner's chart and clear the panel. display runs only while
 * the panel is shown: it takes any stored answer for the selection through reader_, draws the
 * image or a placeholder, and prints the name and pedigree strips. The note box is read-only while
 * viewing; a mouse press on its viewport, caught in eventFilter, makes it editable and shows the
 * save button, and a successful save returns it to viewing.
 */
#include "app/mainwindow/chart_panel.h"

#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QTextEdit>
#include <QToolButton>

#include "app/mainwindow/main_error_trap.h"
#include "core/gui/twips.h"

namespace tarvolen::app::mainwindow {

namespace cm = tarvolen::core::mainwindow;
namespace gc = tarvolen::core::gui;

namespace {

const QColor kPanelGrey(192, 192, 192);
const QColor kStripGrey(224, 224, 224);
const QColor kViewing(250, 250, 220);
// printPedigree converts this width to pixels. A pedigree narrower than that is centred on one
// line; a wider one is split over two.
constexpr int kPedigreeWidth = 5160;  // twips: a wider pedigree goes on two lines

void placeTwips(QWidget* w, int left, int top, int width, int height) {
    w->setGeometry(gc::TwipsToPixels(left), gc::TwipsToPixels(top), gc::TwipsToPixels(width),
                   gc::TwipsToPixels(height));
}

void setBack(QWidget* w, const QColor& colour, QPalette::ColorRole role = QPalette::Window) {
    QPalette pal = w->palette();
    pal.setColor(role, colour);
    w->setPalette(pal);
    w->setAutoFillBackground(true);
}

std::string str(const QString& s) {
    return s.toStdString();
}

// What shows in place of a chart that cannot be drawn.
QPixmap placeholderPicture(const QSize& size) {
    // An empty size falls back to 350 by 268 pixels, so the placeholder always has an area to draw
    // in.
    QPixmap pm(size.isEmpty() ? QSize(350, 268) : size);
    pm.fill(QColor(240, 240, 240));
    QPainter p(&pm);
    p.setPen(QColor(120, 120, 120));
    p.drawRect(pm.rect().adjusted(0, 0, -1, -1));
    p.drawText(pm.rect(), Qt::AlignCenter, "Chart not available");
    return pm;
}

}  // namespace

ChartPanel::ChartPanel(Host host, QWidget* parent) : QFrame(parent), host_(std::move(host)) {
    setObjectName("pic_Graph");
    setFrameShape(QFrame::NoFrame);
    setBack(this, kPanelGrey);
    resize(gc::TwipsToPixels(kWidth), gc::TwipsToPixels(kHeight));

    chart_ = new QLabel(this);
    chart_->setObjectName("pic_chartout");
    chart_->setAlignment(Qt::AlignCenter);
    setBack(chart_, Qt::white);
    placeTwips(chart_, 30, 0, 5250, 4020);
    // The pedigree strip is a child of the chart label, so its coordinates are relative to the
    // chart: at top 3630 it overlays the bottom of the 4020-twip-high chart.
    pedigree_ = new QLabel(chart_);
    pedigree_->setObjectName("pic_Pedigree");
    setBack(pedigree_, kStripGrey);
    QFont pf("Arial");
    pf.setPointSizeF(8.25);
    pedigree_->setFont(pf);
    placeTwips(pedigree_, 15, 3630, 5160, 375);
    name_ = new QLabel(this);
    name_->setObjectName("pic_HorseName");
    setBack(name_, kStripGrey);
    QFont nf("Arial");
    nf.setPointSize(12);
    nf.setBold(true);
    name_->setFont(nf);
    name_->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    placeTwips(name_, 75, 75, 5160, 375);
    close_ = new QToolButton(this);
    close_->setObjectName("cmd_close3");
    close_->setText(QString::fromUtf8("\xC3\x97"));
    close_->setAutoRaise(true);
    close_->setFocusPolicy(Qt::NoFocus);
    placeTwips(close_, 4995, 105, 195, 195);
    connect(close_, &QToolButton::clicked, this, &ChartPanel::cmd_close3_Click);
    note_ = new QTextEdit(this);
    note_->setObjectName("txt_horsenote");
    note_->setAcceptRichText(false);
    placeTwips(note_, 30, 4050, 5250, 1515);
    // A QTextEdit receives mouse presses on its viewport, not on the widget itself, so the filter
    // goes there.
    note_->viewport()->installEventFilter(this);
    save_ = new QToolButton(this);
    save_->setObjectName("pic_btnSaveNote");
    save_->setToolTip("Save");
    save_->setText(QString::fromUtf8("\xE2\x9C\x93"));
    save_->setCursor(Qt::PointingHandCursor);
    save_->setAutoRaise(true);
    save_->setFocusPolicy(Qt::NoFocus);
    placeTwips(save_, 5070, 4095, 180, 180);
    connect(save_, &QToolButton::clicked, this, &ChartPanel::pic_btnSaveNote_Click);
    // Starts out read-only with the save button hidden, and stays hidden until open.
    setViewing();
    hide();
}

// Editing is only the read-only flag. setViewing and txt_horsenote_Click are the two places that
// change it.
bool ChartPanel::editing() const {
    return !note_->isReadOnly();
}

void ChartPanel::setViewing() {
    save_->hide();
    setBack(note_, kViewing, QPalette::Base);
    note_->setReadOnly(true);
}

void ChartPanel::clear() {
    chart_->clear();
    // Both flags are cleared here; display sets exactly one of them again when an answer arrives.
    chartShown_ = placeholder_ = false;
    name_->clear();
    pedigree_->clear();
    nameText_.clear();
    pedigreeText_.clear();
    pedigreeLines_ = 0;
    note_->clear();
    setViewing();
}

void ChartPanel::request(const Runner& runner) {
    cm::RequestChart(host_.db(), str(runner.marketId), str(runner.selectionId));
}

void ChartPanel::open(const Runner& runner) {
    // While the panel is shown, a new runner goes through follow instead.
    if (!isHidden()) return;
    request(runner);
    clear();
    show();
    raise();
    // The callback may be empty, so it is checked before the window is asked to lay itself out
    // again.
    if (host_.resized) host_.resized();
}

void ChartPanel::follow(const Runner& runner) {
    clear();
    request(runner);
}

void ChartPanel::cmd_close3_Click() {
    hide();
    // The panel hides before the core call, and the layout callback runs whatever MainWindowStep
    // returns.
    MainWindowStep("cmd_close3_Click", [&] { cm::StopChart(host_.db()); });
    if (host_.resized) host_.resized();
}

void ChartPanel::printName(const QString& name) {
    nameText_ = name;
    name_->setText(name);
    // The chart label (top 0) overlaps the name strip (top 75) and the close box (top 105), so
    // both are raised above it.
    name_->raise();
    close_->raise();
}

void ChartPanel::printPedigree(const QString& pedigree) {
    pedigreeText_ = pedigree;
    pedigree_->raise();
    const QSize size = pedigree_->size();
    // An empty strip size still gets a 1 by 1 pixmap, so setPixmap always receives a real picture.
    QPixmap pm(size.isEmpty() ? QSize(1, 1) : size);
    pm.fill(kStripGrey);
    // An empty pedigree leaves a plain grey strip and a line count of 0.
    pedigreeLines_ = 0;
    if (!pedigree.isEmpty()) {
        QPainter p(&pm);
        p.setFont(pedigree_->font());
        p.setPen(Qt::black);
        const QFontMetrics fm(pedigree_->font());
        const int width = fm.horizontalAdvance(pedigree);
        const int limit = gc::TwipsToPixels(kPedigreeWidth);
        if (width < limit) {
            // Centred horizontally, for example a 200-pixel text in a 344-pixel strip starts at x
            // 72. The baseline is at the ascent, so the glyphs touch the strip's top.
            p.drawText(QPoint((size.width() - width) / 2, fm.ascent()), pedigree);
            pedigreeLines_ = 1;
        } else {
            // The second line shows what lies beyond the strip's width.
            p.drawText(QPoint(0, fm.ascent()), pedigree);
            // Drawn again at x -limit and 150 twips lower, which shifts the text left by the
            // strip's width. With limit 344 and a 500-pixel text, pixels 344 to 500 of the text
            // appear from x 0 on the second line.
            p.drawText(QPoint(-limit, fm.ascent() + gc::TwipsToPixels(150)), pedigree);
            pedigreeLines_ = 2;
        }
    }
    pedigree_->setPixmap(pm);
}

void ChartPanel::display(const Runner& runner) {
    if (isHidden()) return;
    // Answer kinds other than Image and Undecodable leave the chart, name and pedigree as they
    // are.
    const cm::ChartAnswer answer = reader_.take(host_.db(), str(runner.selectionId));
    using Kind = cm::ChartAnswer::Kind;
    if (answer.kind == Kind::Image || answer.kind == Kind::Undecodable) {
        QPixmap pm;
        // An Undecodable answer is never decoded. An Image answer whose bytes fail to load also
        // gets the placeholder.
        const bool drawn =
            answer.kind == Kind::Image &&
            pm.loadFromData(reinterpret_cast<const uchar*>(answer.bytes.data()), uint(answer.bytes.size()));
        if (drawn) {
            // Scaled to the label's size while keeping its aspect ratio.
            chart_->setPixmap(pm.scaled(chart_->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
        } else {
            chart_->setPixmap(placeholderPicture(chart_->size()));
        }
        chartShown_ = drawn;
        placeholder_ = !drawn;
        // The name and pedigree are printed only when a chart answer arrives, together with the
        // picture.
        printName(QString::fromStdString(cm::ChartRunnerName(str(runner.runnerCell))));
        printPedigree(QString::fromStdString(cm::ChartPedigree(str(runner.pedigree))));
    }
    // The note follows the grid unless the user is editing it.
    if (!editing() && note_->toPlainText() != runner.note) note_->setPlainText(runner.note);
}

void ChartPanel::txt_horsenote_Click() {
    // A click while editing keeps the text and cursor as they are.
    if (editing()) return;
    save_->show();
    save_->raise();
    setBack(note_, Qt::white, QPalette::Base);
    note_->setReadOnly(false);
    note_->setFocus();
}

void ChartPanel::pic_btnSaveNote_Click() {
    // An empty callback and a nullopt result both count as no current runner.
    const std::optional<int64_t> runner = host_.currentRunner ? host_.currentRunner() : std::nullopt;
    // With no current runner nothing is written and the box stays in editing.
    if (!runner) return;
    // When MainWindowStep reports failure, the box stays editable, so the typed text is kept.
    if (!MainWindowStep("pic_btnSaveNote_Click",
                        [&] { cm::SaveRunnerNote(host_.db(), *runner, str(note_->toPlainText())); }))
        return;
    setViewing();
}

bool ChartPanel::eventFilter(QObject* watched, QEvent* event) {
    // The press is passed on to the base filter, not consumed, so it still reaches the viewport
    // once editing starts.
    if (watched == note_->viewport() && event->type() == QEvent::MouseButtonPress) txt_horsenote_Click();
    return QFrame::eventFilter(watched, event);
}

}  // namespace tarvolen::app::mainwindow
