#pragma once
// The About window's pictures, drawn here: the banner, and the sprite sheet of the
// walking figures (67 x 137 pixels of 16 colours, white transparent), one drawing
// per rectangle of the figures' frame table.

#include <QImage>
#include <QPixmap>

namespace tarvolen::app::options {

// The sheet as drawn: 8-bit indexed, colour 0 white.
QImage AboutSpriteSheet();
// The sheet with its white made transparent, ready to paint.
const QImage& AboutSpriteSheetTransparent();
// The 400 x 60 banner.
QPixmap AboutBanner();

}  // namespace tarvolen::app::options
