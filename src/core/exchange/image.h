#pragma once
// Images the bridge downloads: decode (PNG, JPEG, GIF, BMP), scale to the grid's
// icon size, encode as a 24-bit BMP.

#include <string>
#include <string_view>

namespace tarvolen::core::exchange {

struct Bitmap {
    int width = 0;
    int height = 0;
    std::string rgb;  // width * height * 3 bytes, rows top to bottom
};

// Throws std::runtime_error when the bytes are no image.
Bitmap DecodeImage(std::string_view bytes);
// The whole picture scaled onto width x height, edges sampled by mirroring.
Bitmap ResizeImage(const Bitmap& source, int width, int height);
// The file bytes of a 24-bit BMP.
std::string EncodeBmp(const Bitmap& image);

}  // namespace tarvolen::core::exchange
