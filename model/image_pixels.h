// The one reading of a texture's pixels that every model tool shares (the
// export, the sampling and the orthophoto): colour order and whether the
// bytes are pixels at all follow from what the image declares (its pixel
// format, data type and compression), never from how its channels look.
#pragma once
#include <cstdint>
#include <vector>

namespace osg {
class Image;
}

namespace lq {

// Width x height RGBA bytes in the image's own row order; false when the
// image holds no pixels that can be read (no data, a layout it does not
// declare, or the bytes of an encoded file left where pixels belong).
bool image_to_rgba8(const osg::Image& image, std::vector<uint8_t>& rgba);
// An 8-bit RGB copy for the JPEG writer (which takes RGB and grey only),
// with the image's origin; null when the pixels cannot be read.
osg::Image* rgb_copy_for_jpeg(const osg::Image& image);

}  // namespace lq
