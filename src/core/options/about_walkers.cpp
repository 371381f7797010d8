#include "core/options/about_walkers.h"

#include <cmath>
#include <sstream>

namespace tarvolen::core::options {

namespace {

// Per pose, 56 numbers: for figure f and phase p the four numbers at 8f + 4p are
// the sheet rectangle's top, right, bottom and left.
constexpr const char* kFrames[kWalkerPoses] = {
    "0 16 7 0 8 16 15 0 0 25 6 17 8 23 14 17 0 34 6 26 8 34 14 26 0 41 6 35 8 41 14 35 0 47 6 42 8 48 14 42 "
    "0 57 6 "
    "49 8 57 14 49 0 66 5 58 8 66 13 58",
    "16 16 23 0 24 16 31 0 16 25 22 17 24 23 30 17 16 34 22 26 24 34 30 26 16 41 22 35 24 41 30 35 16 47 22 "
    "42 24 "
    "48 30 42 16 57 22 49 24 57 30 49 16 66 21 58 24 66 29 58",
    "32 16 39 0 40 16 47 0 32 25 38 17 40 23 46 17 32 34 38 26 40 34 46 26 32 41 38 35 40 41 46 35 32 47 38 "
    "42 40 "
    "48 46 42 32 57 38 49 40 57 46 49 32 66 37 58 40 66 45 58",
    "48 16 55 0 56 16 63 0 48 25 54 17 56 23 62 17 48 34 54 26 56 34 62 26 48 41 54 35 56 41 62 35 48 47 54 "
    "42 56 "
    "48 62 42 48 57 54 49 56 57 62 49 48 66 53 58 56 66 61 58",
    "64 7 80 0 64 15 80 8 64 23 72 17 73 23 79 17 64 32 72 26 73 32 81 26 64 41 69 35 73 41 78 35 64 48 69 "
    "42 73 48 "
    "79 42 64 55 72 49 73 55 81 49 64 63 72 58 73 63 81 58",
    "82 7 98 0 82 15 98 8 82 23 90 17 91 23 97 17 82 32 90 26 91 32 99 26 82 41 87 35 91 41 96 35 82 48 87 "
    "42 91 48 "
    "97 42 82 55 90 49 91 55 99 49 82 63 90 58 91 63 99 58",
    "100 7 116 0 100 16 116 8 100 23 106 17 109 23 117 17 100 32 108 26 109 32 117 26 100 41 105 35 109 41 "
    "114 35 "
    "100 48 106 42 109 48 114 42 100 55 108 49 109 55 117 49 100 63 108 58 109 63 117 58",
    "119 7 135 0 119 15 135 8 119 23 125 17 128 23 136 17 119 32 127 26 128 32 136 26 119 41 124 35 128 41 "
    "133 35 "
    "119 48 125 42 128 48 133 42 119 55 127 49 128 55 136 49 119 63 127 58 128 63 136 58",
};

// Route A: rightwards along the bottom, up the right edge, leftwards along the top.
// Route B: rightwards along the top, down the right edge, leftwards along the bottom.
constexpr const char* kRouteA[3] = {"-80 193 398 193 1", "398 193 398 9 7", "398 9 -120 9 2"};
constexpr const char* kRouteB[3] = {"-80 8 398 8 3", "398 8 398 192 5", "393 192 -120 192 0"};

using FrameTable = std::array<std::array<int, 56>, kWalkerPoses>;

const FrameTable& frames() {
    static const FrameTable table = [] {
        FrameTable t{};
        for (int pose = 0; pose < kWalkerPoses; ++pose) {
            std::istringstream in(kFrames[pose]);
            for (int& v : t[pose]) in >> v;
        }
        return t;
    }();
    return table;
}

WalkerSegment parseSegment(const char* text) {
    WalkerSegment s;
    std::istringstream in(text);
    in >> s.x1 >> s.y1 >> s.x2 >> s.y2 >> s.pose;
    return s;
}

int sign(double a, double b) {
    return a == b ? 0 : (b > a ? 1 : -1);
}

}  // namespace

SheetRect WalkerFrame(int figure, int pose, int phase) {
    const auto& row = frames()[pose];
    const int at = 8 * figure + 4 * phase;
    return SheetRect{row[at], row[at + 1], row[at + 2], row[at + 3]};
}

AboutWalkers::AboutWalkers(int secondOfMinute) : alongTopFirst_(secondOfMinute % 2 == 0) {
    const auto& route = alongTopFirst_ ? kRouteB : kRouteA;
    for (int s = 0; s < segmentCount_; ++s) segments_[s] = parseSegment(route[s]);
    // In single file behind the start of the first leg.
    const WalkerSegment& first = segments_[0];
    for (int i = 0; i < kWalkers; ++i) {
        walkers_[i].x = first.x1 - 16.0 * i * sign(first.x1, first.x2);
        walkers_[i].y = first.y1;
    }
}

bool AboutWalkers::finished() const {
    for (const auto& w : walkers_)
        if (w.segment < segmentCount_) return false;
    return true;
}

void AboutWalkers::tick() {
    for (int i = 0; i < kWalkers; ++i) {
        Walker& w = walkers_[i];
        if (w.segment >= segmentCount_) continue;
        const WalkerSegment* s = &segments_[w.segment];
        int dx = sign(s->x1, s->x2), dy = sign(s->y1, s->y2);
        if ((dx == 1 && w.x >= s->x2) || (dx == -1 && w.x <= s->x2) || (dy == 1 && w.y >= s->y2) ||
            (dy == -1 && w.y <= s->y2))
            ++w.segment;
        // After the last leg the figure reads the first empty row: it stays, is drawn
        // once more in pose 0 and is skipped from then on.
        s = &segments_[w.segment];
        dx = sign(s->x1, s->x2);
        dy = sign(s->y1, s->y2);
        w.x += 2 * dx;
        w.y += (i == 0 ? 2.2 : 2.0) * dy;
        draw(i, s->pose);
    }
}

void AboutWalkers::draw(int figure, int pose) {
    Walker& w = walkers_[figure];
    w.phase = !w.phase;
    const SheetRect r = WalkerFrame(figure, pose, w.phase ? 1 : 0);
    double top = w.y;
    if (pose == 0)
        top = w.y + 7 - r.height() + (figure >= 1 ? 1 : 0);
    else if (pose == 1)
        top = w.y + 7 - r.height();
    const double left = (pose == 5 || pose == 7) ? w.x + 7 - r.width() : w.x;
    WalkerSprite& s = sprites_[figure];
    s.source = r;
    s.left = static_cast<int>(std::lround(left));
    s.top = static_cast<int>(std::lround(top));
    s.visible = true;
}

}  // namespace tarvolen::core::options
