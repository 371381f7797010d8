#pragma once
// crSimpleListBox: a drop-down list box: a caption with an arrow, and a panel listing the items
// (zero-based indexes, each with an optional number).

#include <QWidget>
#include <optional>

class QLabel;
class QToolButton;

namespace tarvolen::app::gui {

class Grid;

class crSimpleListBox final : public QWidget {
    Q_OBJECT
  public:
    explicit crSimpleListBox(QWidget* parent = nullptr);

    QString Name() const { return {}; }
    QString List(int index) const;
    int ListIndex() const { return listIndex_; }
    void setListIndex(int index);
    int ItemData(int index) const;
    // Items are keyed by their text: a text already listed is not added again.
    void AddItem(const QString& item, std::optional<int> itemData = std::nullopt);
    void RemoveItem(int index);
    void Clear();
    int ListCount() const;
    QString containerhWnd;
    QString hwnd() const;

    QString caption() const;
    bool isListShown() const;
    void clickCaption();  // as a click on the caption
    Grid* grid() const { return grid_; }

  signals:
    void Click();

  protected:
    void resizeEvent(QResizeEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void toggleList();

    int listIndex_ = 0;
    QWidget* group_;
    QLabel* label_;
    QToolButton* arrow_;
    QWidget* panel_;
    Grid* grid_;
    int hovered_ = -1;
};

}  // namespace tarvolen::app::gui
