#include "app/options/about_pictures.h"

#include <QLinearGradient>
#include <QPainter>
#include <functional>

#include "core/options/about_walkers.h"

namespace tarvolen::app::options {

namespace opt = core::options;

namespace {

// The sheet's 16 colours; 0 (white) is transparent.
enum Ink : uint8_t {
    kWhite,
    kBlack,
    kDarkBrown,
    kBrown,
    kChestnut,
    kGrey,
    kRed,
    kYellow,
    kBlue,
    kGreen,
    kOrange,
    kPurple,
    kCream,
    kDarkGrey,
    kPink,
    kLightBlue
};

QVector<QRgb> palette16() {
    return {qRgb(255, 255, 255), qRgb(0, 0, 0),       qRgb(70, 40, 20),    qRgb(120, 80, 40),
            qRgb(170, 90, 40),   qRgb(150, 150, 150), qRgb(210, 30, 30),   qRgb(240, 210, 40),
            qRgb(40, 70, 200),   qRgb(40, 160, 60),   qRgb(240, 140, 30),  qRgb(130, 50, 160),
            qRgb(240, 230, 200), qRgb(80, 80, 80),    qRgb(240, 150, 190), qRgb(120, 190, 240)};
}

// The silks of the seven figures.
constexpr Ink kSilks[opt::kWalkers] = {kRed, kBlue, kGreen, kOrange, kPurple, kYellow, kPink};
constexpr Ink kCoats[opt::kWalkers] = {kChestnut, kBrown, kDarkBrown, kChestnut, kGrey, kBrown, kDarkGrey};

// A running horse and rider seen from the side, drawn along its length u (head at the far
// end) and across its thickness t (legs at the far side); `put` places a pixel.
void drawRunner(int length, int thickness, int figure, int phase,
                const std::function<void(int, int, Ink)>& put) {
    const Ink coat = kCoats[figure], silk = kSilks[figure];
    const int bodyTop = std::max(1, thickness - 4);
    const int legTop = bodyTop + 2;
    // Body.
    for (int u = 1; u < length - 2; ++u)
        for (int t = bodyTop; t < bodyTop + 2 && t < thickness; ++t) put(u, t, coat);
    // Neck and head, raised at the front.
    put(length - 2, bodyTop, coat);
    put(length - 2, bodyTop - 1, kDarkBrown);
    put(length - 1, bodyTop - 1, kDarkBrown);
    if (bodyTop >= 2) put(length - 2, bodyTop - 2, kDarkBrown);
    // Tail.
    put(0, bodyTop, kDarkBrown);
    if (bodyTop + 1 < thickness) put(0, bodyTop + 1, kDarkBrown);
    // Rider: cap and silk above the middle of the back.
    const int mid = length / 2;
    if (bodyTop >= 1) {
        put(mid, bodyTop - 1, silk);
        if (length > 8) put(mid - 1, bodyTop - 1, silk);
    }
    if (bodyTop >= 2) put(mid, bodyTop - 2, kYellow);
    // Legs: straight in one phase, stretched out in the other.
    const int front = length - 3, back = 1;
    for (int t = legTop; t < thickness; ++t) {
        const int d = t - legTop + 1;
        if (phase == 0) {
            put(front, t, kDarkBrown);
            put(back + 1, t, kDarkBrown);
        } else {
            put(std::min(length - 1, front + d), t, kDarkBrown);
            put(std::max(0, back + 1 - d), t, kDarkBrown);
        }
    }
}

}  // namespace

QImage AboutSpriteSheet() {
    QImage sheet(opt::kSpriteSheetWidth, opt::kSpriteSheetHeight, QImage::Format_Indexed8);
    sheet.setColorTable(palette16());
    sheet.fill(kWhite);
    for (int pose = 0; pose < opt::kWalkerPoses; ++pose) {
        const bool horizontal = pose < 4;
        // Poses 1 and 3 walk right, 0 and 2 left; 5 and 6 walk down, 4 and 7 up.
        const bool forward = horizontal ? (pose == 1 || pose == 3) : (pose == 5 || pose == 6);
        for (int f = 0; f < opt::kWalkers; ++f) {
            for (int phase = 0; phase < 2; ++phase) {
                const auto r = opt::WalkerFrame(f, pose, phase);
                const int length = horizontal ? r.width() : r.height();
                const int thickness = horizontal ? r.height() : r.width();
                drawRunner(length, thickness, f, phase, [&](int u, int t, Ink ink) {
                    if (u < 0 || u >= length || t < 0 || t >= thickness) return;
                    const int along = forward ? u : length - 1 - u;
                    const int x = r.left + (horizontal ? along : t);
                    const int y = r.top + (horizontal ? t : along);
                    sheet.setPixel(x, y, ink);
                });
            }
        }
    }
    return sheet;
}

const QImage& AboutSpriteSheetTransparent() {
    static const QImage sheet = [] {
        QImage argb = AboutSpriteSheet().convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < argb.height(); ++y)
            for (int x = 0; x < argb.width(); ++x)
                if (argb.pixel(x, y) == qRgb(255, 255, 255)) argb.setPixel(x, y, qRgba(0, 0, 0, 0));
        return argb;
    }();
    return sheet;
}

QPixmap AboutBanner() {
    QPixmap banner(400, 60);
    QPainter p(&banner);
    QLinearGradient g(0, 0, 400, 0);
    g.setColorAt(0, QColor(20, 70, 30));
    g.setColorAt(1, QColor(140, 150, 30));
    p.fillRect(banner.rect(), g);
    p.setPen(QColor(240, 230, 200));
    QFont title("Tahoma");
    title.setPixelSize(30);
    title.setBold(true);
    p.setFont(title);
    p.drawText(QRect(16, 4, 384, 36), Qt::AlignLeft | Qt::AlignVCenter, "Tarvolen");
    QFont sub("Tahoma");
    sub.setPixelSize(11);
    p.setFont(sub);
    p.drawText(QRect(18, 38, 380, 18), Qt::AlignLeft | Qt::AlignVCenter, "Automated trading on the exchange");
    // A row of fences along the bottom edge.
    p.setPen(QColor(240, 230, 200, 160));
    for (int x = 250; x < 392; x += 18) p.drawLine(x, 52, x + 8, 44);
    p.drawLine(246, 48, 396, 48);
    return banner;
}

}  // namespace tarvolen::app::options
