/*
 * Turns an image's declared layout into plain RGBA bytes, and builds an RGB copy on top of that.
 * Uncompressed 8-bit layouts are unpacked row by row straight from memory; S3TC blocks and wider
 * data types go pixel by pixel through osg::Image::getColor. Anything else is refused before the
 * output vector is touched, so a failed call leaves its old contents. Both paths write the first
 * slice only, in the source's row order, with no flip.
 */
#include "model/image_pixels.h"

#include <osg/Image>
#include <osg/Texture>

#include <algorithm>
#include <cstring>

namespace lq {

namespace {

// Bytes per pixel of the 8-bit layouts read directly; 0 for the others.
int direct_channels(GLenum pf) {
    switch (pf) {
        case GL_RGB: case GL_BGR: return 3;
        case GL_RGBA: case GL_BGRA: return 4;
        case GL_LUMINANCE: case GL_RED: case GL_ALPHA: return 1;
        case GL_LUMINANCE_ALPHA: return 2;
        default: return 0;
    }
}

bool s3tc(GLenum pf) {
    return pf == GL_COMPRESSED_RGB_S3TC_DXT1_EXT || pf == GL_COMPRESSED_RGBA_S3TC_DXT1_EXT ||
           pf == GL_COMPRESSED_RGBA_S3TC_DXT3_EXT || pf == GL_COMPRESSED_RGBA_S3TC_DXT5_EXT;
}

// Formats whose pixels the toolkit's own colour reader knows in any data type.
bool readable_by_get_color(GLenum pf) {
    switch (pf) {
        case GL_RGB: case GL_BGR: case GL_RGBA: case GL_BGRA: case GL_LUMINANCE: case GL_LUMINANCE_ALPHA:
        case GL_ALPHA: case GL_RED:
            return true;
        default:
            return false;
    }
}

}  // namespace

bool image_to_rgba8(const osg::Image& img, std::vector<uint8_t>& rgba) {
    const int w = img.s(), h = img.t();
    if (w <= 0 || h <= 0 || !img.data()) return false;
    const GLenum pf = img.getPixelFormat();
    const size_t n = size_t(w) * size_t(h);
    if (img.isCompressed()) {
        if (!s3tc(pf)) return false;
    } else {
        // A wider data type gives 0 here even for GL_RGB, which sends it past the byte loop to
        // getColor below.
        const int ch = img.getDataType() == GL_UNSIGNED_BYTE ? direct_channels(pf) : 0;
        if (ch >= 3) {
            // The encoded bytes of a JPEG file kept where pixels belong begin
            // with its start-of-image marker.
            const unsigned char* d = img.data();
            if (d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF) return false;
        }
        if (ch > 0) {
            // Rows may be padded: 3 RGB pixels take 9 bytes, but 12 with a packing of 4. Stepping
            // by width alone would shear the picture.
            const size_t step = img.getRowStepInBytes();
            if (step < size_t(w) * size_t(ch)) return false;
            // The 255 fill is what makes pixels opaque in layouts without alpha, as the loop then
            // leaves o[3] alone.
            rgba.assign(n * 4, 255);
            const bool bgr = pf == GL_BGR || pf == GL_BGRA;
            for (int r = 0; r < h; ++r) {
                const unsigned char* row = img.data() + step * size_t(r);
                uint8_t* o = rgba.data() + size_t(r) * size_t(w) * 4;
                for (int c = 0; c < w; ++c, o += 4) {
                    const unsigned char* p = row + size_t(c) * size_t(ch);
                    if (ch >= 3) {
                        o[0] = p[bgr ? 2 : 0], o[1] = p[1], o[2] = p[bgr ? 0 : 2];
                        if (ch == 4) o[3] = p[3];
                    } else if (pf == GL_ALPHA) {
                        o[0] = o[1] = o[2] = 255, o[3] = p[0];
                    } else {
                        o[0] = o[1] = o[2] = p[0];
                        if (ch == 2) o[3] = p[1];
                    }
                }
            }
            return true;
        }
        if (!readable_by_get_color(pf)) return false;
    }
    // Compressed blocks and wider data types through the toolkit's reader.
    rgba.assign(n * 4, 255);
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            osg::Vec4 px = img.getColor(unsigned(c), unsigned(r));
            uint8_t* o = rgba.data() + (size_t(r) * size_t(w) + size_t(c)) * 4;
            // Adding 0.5 rounds to nearest: 0.5 becomes 128, while 1.0 gives 255.5 and is clamped
            // to 255. The clamp must precede the cast, since converting an out-of-range float to
            // uint8_t is undefined.
            for (int k = 0; k < 4; ++k) o[k] = uint8_t(std::clamp(px[k] * 255.0f + 0.5f, 0.0f, 255.0f));
        }
    return true;
}

// The result comes back with a reference count of zero, so the caller must take it into a ref_ptr
// or it leaks.
osg::Image* rgb_copy_for_jpeg(const osg::Image& src) {
    std::vector<uint8_t> rgba;
    if (!image_to_rgba8(src, rgba)) return nullptr;
    const int w = src.s(), h = src.t();
    osg::ref_ptr<osg::Image> out = new osg::Image;
    out->allocateImage(w, h, 1, GL_RGB, GL_UNSIGNED_BYTE);
    if (!out->data()) return nullptr;
    // The copy below writes at 3 * i with no gap between rows, which holds only for a packing of
    // 1.
    out->setPacking(1);
    unsigned char* d = out->data();
    const size_t n = size_t(w) * size_t(h);
    for (size_t i = 0; i < n; ++i) std::memcpy(d + 3 * i, &rgba[4 * i], 3);
    out->setOrigin(src.getOrigin());
    return out.release();
}

}  // namespace lq
