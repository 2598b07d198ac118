/*
 * Serialises an image into a complete bitmap in memory, then writes it to disk through a temporary
 * file. The pixel count is checked before encoding, because the encoder indexes the pixels without
 * testing how many there are.
 */
#include "ui/bmp_writer.h"

#include "core/platform/platform.h"

#include <cstdio>

namespace lq {

namespace {
void put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    b[at] = v & 255;
    b[at + 1] = (v >> 8) & 255;
}
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = (v >> (8 * i)) & 255;
}
}  // namespace

std::vector<uint8_t> encode_bmp32(const Image& img) {
    const uint32_t w = static_cast<uint32_t>(std::max(0, img.width));
    const uint32_t h = static_cast<uint32_t>(std::max(0, img.height));
    const size_t pixels = static_cast<size_t>(w) * h * 4;
    std::vector<uint8_t> b(54 + pixels, 0);
    b[0] = 'B';
    b[1] = 'M';
    // A 2 x 2 image has 16 pixel bytes, so the size is 70; header fields not set here stay zero.
    put32(b, 2, static_cast<uint32_t>(54 + pixels));
    put32(b, 10, 54);
    put32(b, 14, 40);
    put32(b, 18, w);
    put32(b, 22, h);
    put16(b, 26, 1);
    put16(b, 28, 32);
    size_t o = 54;
    // Testing before the decrement lets the unsigned y reach row 0 and stop: h = 2 visits 1, then
    // 0.
    for (uint32_t y = h; y-- > 0;) {
        for (uint32_t x = 0; x < w; ++x) {
            uint32_t p = img.pixels[static_cast<size_t>(y) * w + x];
            b[o++] = p & 255;
            b[o++] = (p >> 8) & 255;
            b[o++] = (p >> 16) & 255;
            b[o++] = 0;
        }
    }
    return b;
}

bool write_bmp32(const Image& img, const std::string& path) {
    if (img.pixels.size() != static_cast<size_t>(std::max(0, img.width)) * std::max(0, img.height))
        return false;
    std::vector<uint8_t> bytes = encode_bmp32(img);
    std::string tmp = temp_path_beside(path);
    std::FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first so that the file is closed even after a short write; a failed final flush
    // counts too.
    ok = (std::fclose(f) == 0) && ok;
    if (ok) ok = commit_file(tmp, path);
    if (!ok) remove_file(tmp);
    return ok;
}

}  // namespace lq
