// 32-bit uncompressed bitmaps: a 14-byte file header, a 40-byte info header
// and blue, green, red, unused bytes per pixel, rows bottom-up.
#pragma once
#include "ui/window.h"

#include <string>
#include <vector>

namespace lq {

std::vector<uint8_t> encode_bmp32(const Image& img);
// Written under a temporary name and moved over the target when complete.
bool write_bmp32(const Image& img, const std::string& path);

}  // namespace lq
