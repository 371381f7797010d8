/*
 * Keeps keyed lists of small pictures reached by a 1-based index, and draws every picture the main
 * window's lists hold with QPainter instead of loading files. ImageList stores each picture at the
 * list's size with its icon and key. Index 0 stands for no picture, so a lookup out of range gives
 * an empty key, icon or pixmap. DrawMainImages clears each list and refills it in a fixed order,
 * so an image's index is its place in that order: status symbols follow kStatusSymbolKeys, flags
 * kFlagCodes and sports kSportNames. Each small drawing helper paints one shape on a transparent
 * pixmap of the size it is given.
 */
#include "app/mainwindow/image_list.h"

#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

namespace tarvolen::app::mainwindow {

// Returns the 1-based place of the first image with this key, or 0 when the key is empty or
// absent. With duplicate keys, the later ones are never found by key, and images added with an
// empty key are reachable only by index.
int ImageList::indexOf(const QString& key) const {
    if (key.isEmpty()) return 0;
    for (int i = 0; i < images_.size(); ++i)
        if (images_[i].key == key) return i + 1;
    return 0;
}

// Index 0 and any index past the count give an empty result rather than an out-of-range access;
// index 1 is the first image, and icon and pixmap below keep the same rule.
QString ImageList::keyAt(int index) const {
    return index >= 1 && index <= images_.size() ? images_[index - 1].key : QString();
}

QIcon ImageList::icon(int index) const {
    return index >= 1 && index <= images_.size() ? images_[index - 1].icon : QIcon();
}

QPixmap ImageList::pixmap(int index) const {
    return index >= 1 && index <= images_.size() ? images_[index - 1].pixmap : QPixmap();
}

// A picture of another size is stretched to the list's size without keeping its aspect ratio, so
// every stored image has one size. The result is the new image's index, which is the count after
// the push: the first add returns 1.
int ImageList::add(const QPixmap& picture, const QString& key) {
    QPixmap p = picture.size() == size_
                    ? picture
                    : picture.scaled(size_, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    images_.push_back(Image{key, p, QIcon(p)});
    return int(images_.size());
}

// A path that does not load adds nothing and returns false; the index that add returns is not
// passed on.
bool ImageList::addFile(const QString& path, const QString& key) {
    QPixmap p;
    if (!p.load(path) || p.isNull()) return false;
    add(p, key);
    return true;
}

// Removes only the first image with the key. Every later image moves down one index, so an index
// kept elsewhere then points one place off.
bool ImageList::remove(const QString& key) {
    const int i = indexOf(key);
    if (i == 0) return false;
    images_.remove(i - 1);
    return true;
}

// Keys of the status symbols in the order DrawMainImages adds them, so entry i keys the image at
// index i + 1. The entries with an empty key are found only by index, since indexOf returns 0 for
// an empty key.
const char* const kStatusSymbolKeys[18] = {"",
                                           "",
                                           "newball_orange",
                                           "newball_purple",
                                           "",
                                           "newball_gray",
                                           "",
                                           "",
                                           "",
                                           "ip_no",
                                           "ipip",
                                           "redflag",
                                           "black_flag 13x13",
                                           "ip_gray",
                                           "noaccess",
                                           "spunta13x13",
                                           "cancel_13x13",
                                           "play13x13"};

// Flag keys in drawing order, so entry i is the flag at index i + 1. "00" and "WW" get their own
// drawings in countryFlag; every other code gets two coloured bands.
const char* const kFlagCodes[118] = {
    "00", "IE", "CL", "EE", "PL", "RU", "WW", "GB", "US", "ZA", "AU", "NZ", "AE", "IT", "FI", "TR", "RO",
    "UA", "AM", "BE", "BR", "DK", "FR", "PT", "SE", "BD", "AT", "CZ", "DE", "CM", "ES", "MT", "NL", "JP",
    "CH", "CN", "NO", "SG", "EG", "HK", "HR", "HU", "ID", "IN", "KE", "LT", "MX", "QA", "TH", "SV", "UY",
    "VE", "BG", "CR", "DZ", "GT", "MA", "TT", "TW", "AR", "CO", "EC", "KR", "PE", "PY", "SI", "BO", "CA",
    "GR", "SK", "AL", "BY", "CY", "IL", "KZ", "MD", "MK", "IS", "JM", "TN", "AZ", "GH", "GI", "HN", "JO",
    "KH", "LI", "LU", "LV", "NC", "NI", "PH", "SA", "VN", "PA", "AD", "FO", "GE", "BA", "CS", "SM", "AF",
    "AG", "AI", "AO", "AS", "AW", "AX", "BB", "BF", "BH", "BI", "BJ", "BL", "BM", "BN", "TJ", "TZ"};

// Sport keys in drawing order; "00" shows as "?" and every other name as the abbreviation
// sportAbbreviation makes.
const char* const kSportNames[19] = {"00",           "Horse Racing", "Greyhound Racing",
                                     "Soccer",       "Tennis",       "American Football",
                                     "Rugby League", "Rugby Union",  "Golf",
                                     "Cricket",      "Motor Sport",  "Athletics",
                                     "Basketball",   "Boxing",       "Chess",
                                     "Cycling",      "Darts",        "Snooker",
                                     "Volleyball"};

namespace {

// Every drawing starts from this transparent base, so any part a shape leaves unpainted stays
// see-through.
QPixmap blank(QSize size) {
    QPixmap p(size);
    p.fill(Qt::transparent);
    return p;
}

QFont smallFont(int pixels, bool bold = true) {
    QFont f("DejaVu Sans");
    f.setPixelSize(pixels);
    f.setBold(bold);
    return f;
}

// Shaded by a radial gradient that is lighter toward the upper left (centred at 35% of width and
// height, radius 70% of the width), with an outline darker than the colour.
QPixmap ball(QSize size, const QColor& colour) {
    QPixmap p = blank(size);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    QRadialGradient shade(QPointF(size.width() * 0.35, size.height() * 0.35), size.width() * 0.7);
    shade.setColorAt(0, colour.lighter(170));
    shade.setColorAt(1, colour);
    g.setBrush(shade);
    g.setPen(QPen(colour.darker(150), 1));
    g.drawEllipse(QRectF(0.5, 0.5, size.width() - 1.0, size.height() - 1.0));
    return p;
}

// `left` moves the pole right: the status symbols pass 1 and the marks pass 3. The cloth is a
// triangle from the pole's top out to the right edge at 30% of the height and back to the pole at
// 60%.
QPixmap flagShape(QSize size, const QColor& colour, int left) {
    QPixmap p = blank(size);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    const double h = size.height(), w = size.width();
    g.setPen(QPen(QColor(60, 60, 60), 1.2));
    g.drawLine(QPointF(left + 1.5, 1), QPointF(left + 1.5, h - 1));
    QPolygonF cloth;
    cloth << QPointF(left + 2, 1.5) << QPointF(w - 1.5, h * 0.3) << QPointF(left + 2, h * 0.6);
    g.setPen(Qt::NoPen);
    g.setBrush(colour);
    g.drawPolygon(cloth);
    return p;
}

// With `round` the box has corners of radius 3, else square ones; the text is drawn centred in
// bold.
QPixmap textBox(QSize size, const QColor& back, const QColor& fore, const QString& text, int pixels,
                bool round = true) {
    QPixmap p = blank(size);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    g.setBrush(back);
    g.setPen(QPen(back.darker(140), 1));
    const QRectF r(0.5, 0.5, size.width() - 1.0, size.height() - 1.0);
    if (round)
        g.drawRoundedRect(r, 3, 3);
    else
        g.drawRect(r);
    g.setPen(fore);
    g.setFont(smallFont(pixels));
    g.drawText(r, Qt::AlignCenter, text);
    return p;
}

// Drawn in the largest square centred in the size less a 1-pixel margin, so a wide image still
// gets a square mark. With `ring`, a filled disc carries a white cross inset by 30% of the side;
// without it, a bare cross is inset by 15%.
QPixmap cross(QSize size, const QColor& colour, bool ring) {
    QPixmap p = blank(size);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    const QRectF r(1, 1, size.width() - 2.0, size.height() - 2.0);
    const double side = std::min(r.width(), r.height());
    const QRectF sq(r.center().x() - side / 2, r.center().y() - side / 2, side, side);
    if (ring) {
        g.setBrush(colour);
        g.setPen(Qt::NoPen);
        g.drawEllipse(sq);
        g.setPen(QPen(Qt::white, 1.6));
        const QRectF in = sq.adjusted(side * 0.3, side * 0.3, -side * 0.3, -side * 0.3);
        g.drawLine(in.topLeft(), in.bottomRight());
        g.drawLine(in.topRight(), in.bottomLeft());
    } else {
        g.setPen(QPen(colour, 2.2, Qt::SolidLine, Qt::RoundCap));
        const QRectF in = sq.adjusted(side * 0.15, side * 0.15, -side * 0.15, -side * 0.15);
        g.drawLine(in.topLeft(), in.bottomRight());
        g.drawLine(in.topRight(), in.bottomLeft());
    }
    return p;
}

// With `bar`, a filled disc crossed by a white horizontal bar; without it, a ring with a slash
// from lower left to upper right.
QPixmap noEntry(QSize size, const QColor& colour, bool bar) {
    QPixmap p = blank(size);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    const QRectF r(0.5, 0.5, size.width() - 1.0, size.height() - 1.0);
    if (bar) {
        g.setBrush(colour);
        g.setPen(Qt::NoPen);
        g.drawEllipse(r);
        g.setBrush(Qt::white);
        g.drawRect(QRectF(r.left() + 2.5, r.center().y() - 1.2, r.width() - 5, 2.4));
    } else {
        g.setPen(QPen(colour, 1.6));
        g.drawEllipse(r.adjusted(1, 1, -1, -1));
        g.drawLine(QPointF(r.left() + 3, r.bottom() - 3), QPointF(r.right() - 3, r.top() + 3));
    }
    return p;
}

QPixmap tick(QSize size, const QColor& colour) {
    QPixmap p = blank(size);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    g.setPen(QPen(colour, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const double w = size.width(), h = size.height();
    QPolygonF line;
    line << QPointF(w * 0.15, h * 0.55) << QPointF(w * 0.4, h * 0.8) << QPointF(w * 0.85, h * 0.2);
    g.drawPolyline(line);
    return p;
}

QPixmap play(QSize size, const QColor& colour) {
    QPixmap p = blank(size);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    g.setBrush(colour);
    g.setPen(QPen(colour.darker(140), 1));
    const double w = size.width(), h = size.height();
    QPolygonF tri;
    tri << QPointF(w * 0.2, h * 0.1) << QPointF(w * 0.9, h * 0.5) << QPointF(w * 0.2, h * 0.9);
    g.drawPolygon(tri);
    return p;
}

// A red ring with a filled red disc inset 3 pixels inside it.
QPixmap liveDot(QSize size) {
    QPixmap p = blank(size);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    const QRectF r(0.5, 0.5, size.width() - 1.0, size.height() - 1.0);
    g.setPen(QPen(QColor(220, 0, 0), 1.2));
    g.setBrush(Qt::NoBrush);
    g.drawEllipse(r);
    g.setPen(Qt::NoPen);
    g.setBrush(QColor(220, 0, 0));
    g.drawEllipse(r.adjusted(3, 3, -3, -3));
    return p;
}

QPixmap warning(QSize size) {
    QPixmap p = blank(size);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    const double w = size.width(), h = size.height();
    QPolygonF tri;
    tri << QPointF(w / 2, h * 0.15) << QPointF(w - 1, h * 0.85) << QPointF(1, h * 0.85);
    g.setBrush(QColor(240, 160, 0));
    g.setPen(QPen(QColor(160, 90, 0), 1));
    g.drawPolygon(tri);
    g.setPen(Qt::black);
    g.setFont(smallFont(int(h * 0.5)));
    g.drawText(QRectF(0, h * 0.3, w, h * 0.55), Qt::AlignCenter, "!");
    return p;
}

// A deterministic pair of colours per country code, drawn as two bands with the code on them.
QPixmap countryFlag(QSize size, const QString& code) {
    // The eight colours that both bands are picked from.
    static const QColor palette[] = {QColor(200, 16, 46), QColor(0, 56, 168),    QColor(0, 122, 61),
                                     QColor(255, 205, 0), QColor(255, 255, 255), QColor(0, 0, 0),
                                     QColor(0, 150, 214), QColor(239, 125, 0)};
    QPixmap p = blank(size);
    QPainter g(&p);
    if (code == "00") {
        g.fillRect(p.rect(), QColor(245, 245, 245));
    } else if (code == "WW") {
        g.fillRect(p.rect(), QColor(0, 90, 170));
        g.setRenderHint(QPainter::Antialiasing);
        g.setPen(QPen(Qt::white, 1));
        const QRectF globe(size.width() / 2.0 - 4.5, 1.5, 9, 9);
        g.drawEllipse(globe);
        g.drawLine(QPointF(globe.left(), globe.center().y()), QPointF(globe.right(), globe.center().y()));
        g.drawEllipse(globe.adjusted(2.5, 0, -2.5, 0));
    } else {
        // The hash picks both colours and the layout. a is palette[h % 8] and b is palette[(h / 8)
        // % 8], moved on one place when that is a's index, so the two bands never share a colour.
        // For h = 73: 73 % 8 = 1 and 9 % 8 = 1 match, so b is palette[2]; (73 / 64) % 2 = 1, so
        // the bands are horizontal.
        const uint h = qHash(code);
        const QColor a = palette[h % 8], b = palette[(h / 8) % 8 == h % 8 ? (h / 8 + 1) % 8 : (h / 8) % 8];
        const bool vertical = (h / 64) % 2 == 0;
        if (vertical) {
            g.fillRect(QRect(0, 0, size.width() / 2, size.height()), a);
            // The second band takes the remainder, so an odd width gives it the extra pixel.
            g.fillRect(QRect(size.width() / 2, 0, size.width() - size.width() / 2, size.height()), b);
        } else {
            g.fillRect(QRect(0, 0, size.width(), size.height() / 2), a);
            g.fillRect(QRect(0, size.height() / 2, size.width(), size.height() - size.height() / 2), b);
        }
        g.setFont(smallFont(8));
        // The code is drawn twice: first a half-transparent dark copy one pixel down and right as
        // a shadow, then in white on top.
        g.setPen(QColor(0, 0, 0, 150));
        g.drawText(p.rect().translated(1, 1), Qt::AlignCenter, code);
        g.setPen(Qt::white);
        g.drawText(p.rect(), Qt::AlignCenter, code);
    }
    // Every flag, "00" and "WW" included, gets this grey border.
    g.setPen(QColor(90, 90, 90));
    g.setBrush(Qt::NoBrush);
    g.drawRect(p.rect().adjusted(0, 0, -1, -1));
    return p;
}

// Two or more words give the first letters of the first two ("Horse Racing" gives "HR"); a single
// word gives its first two letters ("Soccer" gives "So").
QString sportAbbreviation(const QString& name) {
    if (name == "00") return "?";
    const QStringList words = name.split(' ', Qt::SkipEmptyParts);
    if (words.size() >= 2) return QString(words[0][0]) + words[1][0];
    return name.left(2);
}

}  // namespace

QPixmap DrawBadge(QSize size, const QColor& colour, const QString& text) {
    QPixmap p = blank(size);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    g.setBrush(colour);
    g.setPen(QPen(colour.darker(150), 1));
    // The corner radius is a quarter of each side.
    g.drawRoundedRect(QRectF(1, 1, size.width() - 2.0, size.height() - 2.0), size.width() / 4.0,
                      size.height() / 4.0);
    g.setPen(Qt::white);
    // The font is two fifths of the height but never below 7 pixels: a 13-pixel badge gets 13 * 2
    // / 5 = 5, which is raised to 7.
    g.setFont(smallFont(std::max(7, size.height() * 2 / 5)));
    g.drawText(p.rect(), Qt::AlignCenter, text);
    return p;
}

QPixmap DrawDot(QSize size, const QColor& colour) {
    return ball(size, colour);
}

void DrawMainImages(MainImages& images) {
    ImageList& s = images.statusSymbols;
    // Each list is cleared first, so indices restart at 1 and a second call replaces the images
    // instead of appending after them.
    s.clear();
    const QSize ss = s.imageSize();
    const QColor balls[8] = {QColor(0, 150, 0),    QColor(210, 0, 0),    QColor(236, 117, 0),
                             QColor(130, 50, 160), QColor(40, 100, 200), QColor(150, 150, 150),
                             QColor(230, 200, 0),  QColor(240, 240, 240)};
    // The eight coloured balls take indices 1 to 8, with keys from the first eight entries of
    // kStatusSymbolKeys.
    for (int i = 0; i < 8; ++i) s.add(ball(ss, balls[i]), kStatusSymbolKeys[i]);
    s.add(liveDot(ss), kStatusSymbolKeys[8]);
    s.add(noEntry(ss, QColor(130, 130, 130), false), kStatusSymbolKeys[9]);
    s.add(textBox(ss, QColor(0, 120, 60), Qt::white, "IP", 7), kStatusSymbolKeys[10]);
    s.add(flagShape(ss, QColor(210, 0, 0), 1), kStatusSymbolKeys[11]);
    s.add(flagShape(ss, QColor(20, 20, 20), 1), kStatusSymbolKeys[12]);
    s.add(textBox(ss, QColor(150, 150, 150), Qt::white, "IP", 7), kStatusSymbolKeys[13]);
    s.add(noEntry(ss, QColor(200, 0, 0), true), kStatusSymbolKeys[14]);
    s.add(tick(ss, QColor(0, 140, 0)), kStatusSymbolKeys[15]);
    s.add(cross(ss, QColor(200, 0, 0), false), kStatusSymbolKeys[16]);
    s.add(play(ss, QColor(0, 150, 0)), kStatusSymbolKeys[17]);

    // Silks are only emptied here; nothing is drawn into them.
    images.silks.clear();

    images.flags.clear();
    for (const char* code : kFlagCodes) images.flags.add(countryFlag(images.flags.imageSize(), code), code);

    images.sports.clear();
    const QColor sportColours[] = {
        QColor(150, 150, 150), QColor(120, 70, 20),  QColor(90, 90, 140), QColor(0, 130, 60),
        QColor(180, 180, 0),   QColor(120, 40, 20),  QColor(0, 90, 140),  QColor(0, 110, 110),
        QColor(40, 140, 40),   QColor(160, 120, 60), QColor(200, 40, 40), QColor(200, 110, 0),
        QColor(230, 100, 20),  QColor(170, 0, 0),    QColor(60, 60, 60),  QColor(0, 120, 200),
        QColor(0, 100, 50),    QColor(0, 80, 0),     QColor(220, 160, 0)};
    // Each sport name is both the key and, abbreviated, the text on its box. sportColours must
    // stay in step with kSportNames, 19 entries each.
    for (int i = 0; i < 19; ++i)
        images.sports.add(textBox(images.sports.imageSize(), sportColours[i], Qt::white,
                                  sportAbbreviation(kSportNames[i]), 8),
                          kSportNames[i]);

    // The marks go in in a fixed order and their place is their index: 1 red flag, 2 black flag, 3
    // ringed cross, 4 blank, 5 warning. Then come the lettered boxes in back and lay pairs: P at 6
    // and 7, SP at 8 and 9, L at 10 and 11, and the dark SP at 12 and 13.
    ImageList& m = images.marks;
    m.clear();
    const QSize ms = m.imageSize();
    const QColor back(70, 110, 190), lay(210, 90, 170);
    m.add(flagShape(ms, QColor(210, 0, 0), 3));
    m.add(flagShape(ms, QColor(20, 20, 20), 3));
    m.add(cross(ms, QColor(200, 0, 0), true));
    m.add(blank(ms));
    m.add(warning(ms));
    m.add(textBox(ms, back, Qt::white, "P", 10));
    m.add(textBox(ms, lay, Qt::white, "P", 10));
    m.add(textBox(ms, back, Qt::white, "SP", 8));
    m.add(textBox(ms, lay, Qt::white, "SP", 8));
    m.add(textBox(ms, back, Qt::white, "L", 10));
    m.add(textBox(ms, lay, Qt::white, "L", 10));
    m.add(textBox(ms, back.darker(150), Qt::yellow, "SP", 8));
    m.add(textBox(ms, lay.darker(150), Qt::yellow, "SP", 8));
}

}  // namespace tarvolen::app::mainwindow
