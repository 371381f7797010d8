#pragma once
// A keyed list of same-sized pictures, numbered from 1 (0 is no picture), as the main window's
// grids name their icons: by list and index, or by key.

#include <QIcon>
#include <QPixmap>
#include <QSize>
#include <QString>
#include <QVector>

namespace tarvolen::app::mainwindow {

class ImageList final {
  public:
    explicit ImageList(QSize size = {16, 16}) : size_(size) {}

    QSize imageSize() const { return size_; }
    int count() const { return int(images_.size()); }
    // Keys compare as written (capitals count); an empty key is no key.
    bool contains(const QString& key) const { return indexOf(key) > 0; }
    int indexOf(const QString& key) const;  // 0 when no image has the key
    QString keyAt(int index) const;
    QIcon icon(int index) const;  // a null icon outside 1..count
    QPixmap pixmap(int index) const;
    // Adds a picture (scaled to the list's size) and answers its index.
    int add(const QPixmap& picture, const QString& key = {});
    // Adds the picture of an image file under `key`; false when the file gives no picture.
    bool addFile(const QString& path, const QString& key);
    bool remove(const QString& key);
    void clear() { images_.clear(); }

  private:
    struct Image {
        QString key;
        QPixmap pixmap;
        QIcon icon;  // made once: painting a cell asks for it every time
    };
    QSize size_;
    QVector<Image> images_;
};

// The main window's pictures, drawn here: no file is read.
struct MainImages {
    ImageList statusSymbols{QSize(13, 13)};  // vbalImageList1: 18 status symbols
    ImageList silks{QSize(26, 21)};          // vbalImageList2: the silk cache, empty at start
    ImageList flags{QSize(18, 12)};          // vbalImageList3: 118 country flags, "00" first
    ImageList sports{QSize(24, 14)};         // vbalImageList4: 19 sport symbols, "00" first
    ImageList marks{QSize(19, 21)};          // vbalImageList5: 13 runner and trade marks
};
void DrawMainImages(MainImages& images);

// The keys of the status symbols in their order ("" where a symbol has none).
extern const char* const kStatusSymbolKeys[18];
// The country codes of the flags in their order.
extern const char* const kFlagCodes[118];
// The sport names of the sport symbols in their order.
extern const char* const kSportNames[19];

// A round badge with a short text, for toolbar buttons and the like.
QPixmap DrawBadge(QSize size, const QColor& colour, const QString& text);
// A filled dot.
QPixmap DrawDot(QSize size, const QColor& colour);

}  // namespace tarvolen::app::mainwindow
