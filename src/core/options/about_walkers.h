#pragma once
// The About window's walking figures: seven figures (one large one in front, six
// small ones behind it) walk in single file along the window's edges and leave it.
// Every 100 ms each figure moves one step along its route and takes the next of its
// two animation phases from the sprite sheet (67 x 137 pixels: eight poses, seven
// figures, two phases each).

#include <array>

namespace tarvolen::core::options {

inline constexpr int kWalkers = 7;
inline constexpr int kWalkerPoses = 8;
inline constexpr int kSpriteSheetWidth = 67, kSpriteSheetHeight = 137;

// A rectangle of the sprite sheet; right and bottom exclusive.
struct SheetRect {
    int top = 0, right = 0, bottom = 0, left = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
};
SheetRect WalkerFrame(int figure, int pose, int phase);

// One straight leg of a route: from (x1, y1) towards (x2, y2), drawn in `pose`.
struct WalkerSegment {
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0, pose = 0;
};

// Where a figure's sprite box stands after its last drawing.
struct WalkerSprite {
    bool visible = false;
    int left = 0, top = 0;
    SheetRect source;  // the sheet's block shown (its size is the box's size)
};

class AboutWalkers final {
  public:
    // The route follows the second of the present time: an even second walks along
    // the top first, an odd one along the bottom first.
    explicit AboutWalkers(int secondOfMinute);

    // One timer tick: every figure still on its route moves and is drawn again.
    void tick();

    bool alongTopFirst() const { return alongTopFirst_; }
    // True once every figure has finished its route (the timer then has no effect).
    bool finished() const;
    double x(int figure) const { return walkers_[figure].x; }
    double y(int figure) const { return walkers_[figure].y; }
    int segment(int figure) const { return walkers_[figure].segment; }
    const WalkerSprite& sprite(int figure) const { return sprites_[figure]; }

  private:
    struct Walker {
        double x = 0, y = 0;
        int segment = 0;
        bool phase = false;
    };
    void draw(int figure, int pose);

    bool alongTopFirst_ = false;
    // Room for five legs; the rows after the route's three stay empty.
    std::array<WalkerSegment, 5> segments_{};
    int segmentCount_ = 3;
    std::array<Walker, kWalkers> walkers_{};
    std::array<WalkerSprite, kWalkers> sprites_{};
};

}  // namespace tarvolen::core::options
