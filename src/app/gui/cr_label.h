#pragma once
// crLabel: a flat coloured label whose caption is printed centred (or from the left) in bold
// Verdana; the host recolours and re-captions it and reacts to its clicks.

#include <QColor>
#include <QWidget>

namespace tarvolen::app::gui {

class crLabel final : public QWidget {
    Q_OBJECT
  public:
    explicit crLabel(QWidget* parent = nullptr);

    // The caption last printed; assigning it directly prints nothing.
    QString Caption;

    // Colours are Windows colour values (red in the low byte); -1 keeps the colour.
    void setLabel(int argBackColor, const QString& argCaption);
    void setAlignment(const QString& argAlignment) { alignment_ = argAlignment; }
    void setForecolor(int argColor);
    void setWidth(int argWidthTwips);
    void setMouseIcon();
    void setArrows() {}
    void setToolTipText(const QString& text) { setToolTip(text); }
    void setFontSize(double points);

    // Where the caption was last printed, in twips from the top-left corner; and how many times.
    QPoint captionPosition() const { return captionPos_; }
    int printCount() const { return prints_; }
    QColor backColor() const { return back_; }
    QString printedText() const { return printed_; }
    QSize sizeHint() const override { return size(); }

  signals:
    void Click();
    void MouseUp();
    void MouseDown();

  protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

  private:
    void print(const QString& text);

    QString alignment_;
    QString printed_;
    QColor back_{0x80, 0x80, 0x80};
    QColor fore_{Qt::white};
    QPoint captionPos_;
    int prints_ = 0;
};

}  // namespace tarvolen::app::gui
