// The one way the model tools write an image file. The scene-graph
// library's JPEG and PNG writers end the whole process when a write fails
// (their libjpeg error handler calls exit()); here the image is encoded in
// memory under an error handler that returns, and the bytes are written
// under a temporary name beside the target, each write checked, and renamed
// over it. A failed write leaves nothing at the target (an existing file
// there stays as it was).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace osg {
class Image;
}

namespace lq {

// JPEG takes 8-bit grey, RGB and BGR (an alpha channel is dropped); PNG
// takes 8- and 16-bit grey, grey-alpha, RGB and RGBA and 8-bit BGR(A). Rows
// go into the file from the image's last row to its first, as the library's
// own writers and readers keep them. False for an image of another layout,
// without data, or that the codec refuses.
bool encode_jpeg(const osg::Image& image, std::vector<uint8_t>& out, int quality = 100);
bool encode_png(const osg::Image& image, std::vector<uint8_t>& out);

enum class ImageWriteResult { Written, NotEncodable, WriteFailed };

// Writes bytes to path under a temporary name beside it, renamed over path
// when every byte reached the file. With sync the file is flushed to the
// disk first, as every single output is; without, the caller makes the
// output it belongs to durable once as a whole. On failure err (when given)
// is write_failed_text(path) (core/text/write_failed.h).
bool write_file_checked(const std::string& path, const void* data, size_t size, bool sync, std::string* err);

// The image encoded by the extension of path (".jpg"/".jpeg" JPEG, else
// PNG) and written with write_file_checked. NotEncodable: nothing was
// written and err says so; WriteFailed: err is write_failed_text(path).
ImageWriteResult write_image_file(const osg::Image& image, const std::string& path, bool sync, std::string* err);

}  // namespace lq
