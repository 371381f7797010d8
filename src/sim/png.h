// Small generated images for the content pages: runner silks and price charts, as PNG.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarvolen::sim {

// Encodes 8-bit RGB pixels (row-major, 3 bytes a pixel) as a PNG file.
std::string encodePng(int width, int height, const std::vector<std::uint8_t>& rgb);

// A jockey-silk picture derived from `key` (the file name): the same key gives the same image.
std::string silkPng(const std::string& key);

// A price chart of the given points (oldest first).
std::string chartPng(const std::vector<double>& prices);

}  // namespace tarvolen::sim
