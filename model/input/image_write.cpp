/*
 * Encodes an osg::Image as JPEG or PNG in memory and puts the bytes on disk through a temporary
 * file. write_image_file picks the encoder by extension, then hands the finished bytes to
 * write_file_checked, so an encoding failure touches no file. Each encoder checks the pixel
 * format, allocates one row buffer and calls a run function that feeds the codec row by row. Codec
 * errors come back by longjmp into that run function, so the row buffer and the output storage
 * belong to its caller and outlive the jump.
 */
#include "model/input/image_write.h"

#include "core/text/write_failed.h"

#include "core/platform/platform.h"

#include <osg/Image>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>

#include <jpeglib.h>
#include <jerror.h>
#include <png.h>

namespace lq {

namespace {

// Channels of an 8-bit source pixel and where red, green and blue sit in it.
struct Layout {
    int channels = 0;
    int r = 0, g = 0, b = 0;
    bool grey = false;
};

// Fills l for 8-bit uncompressed pixels. For GL_BGRA it gives 4 channels with red at byte 2 and
// blue at byte 0; for the luminance formats the colour offsets go unused, and the channel count
// steps over any alpha.
bool byte_layout(const osg::Image& img, Layout& l) {
    if (img.getDataType() != GL_UNSIGNED_BYTE || img.isCompressed()) return false;
    switch (img.getPixelFormat()) {
        case GL_LUMINANCE: l = {1, 0, 0, 0, true}; return true;
        case GL_LUMINANCE_ALPHA: l = {2, 0, 0, 0, true}; return true;
        case GL_RGB: l = {3, 0, 1, 2, false}; return true;
        case GL_BGR: l = {3, 2, 1, 0, false}; return true;
        case GL_RGBA: l = {4, 0, 1, 2, false}; return true;
        case GL_BGRA: l = {4, 2, 1, 0, false}; return true;
        default: return false;
    }
}

// The size bounds also keep the int offsets of the pixel loops small: 65500 pixels of 4 channels
// make 262000 bytes a row.
bool usable(const osg::Image& img) {
    return img.data() && img.s() > 0 && img.t() > 0 && img.s() <= 65500 && img.t() <= 65500;
}

// ---- JPEG ----

struct JpegError {
    // Must stay the first member: libjpeg hands back a pointer to pub, which jpeg_error_exit casts
    // to the whole struct.
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

// libjpeg requires that error_exit does not return; the jump lands in the setjmp of jpeg_run,
// which must still be on the stack.
void jpeg_error_exit(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1);
}
void jpeg_no_message(j_common_ptr) {}

// The encoded bytes in a buffer this file owns on every path, the codec's
// failures included.
struct JpegSink {
    // First member for the same reason as in JpegError: the callbacks cast cinfo->dest back to
    // JpegSink.
    jpeg_destination_mgr pub;
    // Comes from malloc in encode_jpeg, may move in jpeg_sink_grow and is freed by encode_jpeg.
    unsigned char* data = nullptr;
    size_t capacity = 0;
    size_t used = 0;  // bytes before the codec's current window
};

void jpeg_sink_init(j_compress_ptr cinfo) {
    auto* s = reinterpret_cast<JpegSink*>(cinfo->dest);
    s->pub.next_output_byte = s->data;
    s->pub.free_in_buffer = s->capacity;
    s->used = 0;
}

// Doubles the buffer and gives the codec the new half: a full 65536 becomes 131072, with used and
// free_in_buffer both 65536. The capacity must start above zero, or doubling would gain nothing.
boolean jpeg_sink_grow(j_compress_ptr cinfo) {
    auto* s = reinterpret_cast<JpegSink*>(cinfo->dest);
    // The codec asks only when its window is full.
    const size_t full = s->capacity;
    const size_t bigger = full * 2;
    auto* p = static_cast<unsigned char*>(std::realloc(s->data, bigger));
    // A failed realloc leaves the old block valid and still in s->data, so the jump out of here
    // loses nothing.
    if (!p) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 10);
    s->data = p;
    s->capacity = bigger;
    s->used = full;
    s->pub.next_output_byte = p + full;
    s->pub.free_in_buffer = bigger - full;
    return TRUE;
}

// Runs from jpeg_finish_compress, so used is the final size after a successful run. With a
// capacity of 131072 and 31072 bytes free it becomes 100000.
void jpeg_sink_term(j_compress_ptr cinfo) {
    auto* s = reinterpret_cast<JpegSink*>(cinfo->dest);
    s->used = s->capacity - s->pub.free_in_buffer;
}

// Kept free of objects with destructors between setjmp and the codec calls
// that may jump back.
bool jpeg_run(const osg::Image& img, const Layout& l, unsigned char* row, int quality, JpegSink* sink) {
    jpeg_compress_struct cinfo;
    JpegError jerr;
    cinfo.err = jpeg_std_error(&jerr.pub);
    jerr.pub.error_exit = jpeg_error_exit;
    jerr.pub.output_message = jpeg_no_message;
    // Set before jpeg_create_compress, since that call can already report an error. The second
    // return, after a jump, releases the codec's own memory and leaves the sink to the caller.
    if (setjmp(jerr.jump)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    sink->pub.init_destination = jpeg_sink_init;
    sink->pub.empty_output_buffer = jpeg_sink_grow;
    sink->pub.term_destination = jpeg_sink_term;
    // Has to follow jpeg_create_compress, which clears the struct apart from its error handler.
    cinfo.dest = &sink->pub;
    cinfo.image_width = JDIMENSION(img.s());
    cinfo.image_height = JDIMENSION(img.t());
    cinfo.input_components = l.grey ? 1 : 3;
    cinfo.in_color_space = l.grey ? JCS_GRAYSCALE : JCS_RGB;
    // The defaults depend on in_color_space, so that is set first; the quality comes after because
    // the defaults set one of their own.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    const int w = img.s(), h = img.t();
    while (cinfo.next_scanline < cinfo.image_height) {
        // next_scanline is advanced by jpeg_write_scanlines, which is what ends the loop. With 480
        // rows, scanline 0 reads image row 479.
        const unsigned char* src = img.data(0, unsigned(h - 1 - int(cinfo.next_scanline)));
        if (l.grey) {
            for (int x = 0; x < w; ++x) row[x] = src[x * l.channels];
        } else {
            for (int x = 0; x < w; ++x) {
                const unsigned char* p = src + x * l.channels;
                row[3 * x] = p[l.r], row[3 * x + 1] = p[l.g], row[3 * x + 2] = p[l.b];
            }
        }
        JSAMPROW rows[1] = {row};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

// ---- PNG ----

struct PngSink {
    std::vector<uint8_t>* out;
};

void png_append(png_structp png, png_bytep data, png_size_t n) {
    auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
    // No C++ exception may pass through libpng's C frames, so a failed insert becomes a flag.
    // png_error is called after the catch block has ended, because it jumps and would otherwise
    // leave the handler unfinished.
    bool ok = true;
    try {
        sink->out->insert(sink->out->end(), data, data + n);
    } catch (...) {
        ok = false;
    }
    if (!ok) png_error(png, "out of memory");
}
void png_no_flush(png_structp) {}
void png_quiet_warning(png_structp, png_const_charp) {}
void png_jump_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }

bool png_run(const osg::Image& img, int colour_type, int depth, int channels, bool bgr, unsigned char* row,
             PngSink* sink) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_jump_error, png_quiet_warning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    // png and info are assigned before setjmp and not changed until the final destroy, so their
    // values are still defined after a jump.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, sink, png_append, png_no_flush);
    const int w = img.s(), h = img.t();
    png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), depth, colour_type, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    const size_t bytes = size_t(w) * size_t(channels) * size_t(depth / 8);
    for (int y = h - 1; y >= 0; --y) {
        const unsigned char* src = img.data(0, unsigned(y));
        // The swaps below work on this copy, as the image is const.
        std::memcpy(row, src, bytes);
        // A 16-bit sample 0x1234 held as 34 12 goes out as 12 34. No BGR case is lost in the else
        // branch, since encode_png refuses BGR at this depth.
        if (depth == 16) {
            // PNG stores its samples most significant byte first.
            for (size_t k = 0; k + 1 < bytes; k += 2) std::swap(row[k], row[k + 1]);
        } else if (bgr) {
            for (int x = 0; x < w; ++x) std::swap(row[x * channels], row[x * channels + 2]);
        }
        png_write_row(png, row);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

std::string lower_extension(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    // The cast keeps bytes above 0x7F from reaching tolower as negative values, which is
    // undefined.
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

}  // namespace

bool encode_jpeg(const osg::Image& image, std::vector<uint8_t>& out, int quality) {
    Layout l;
    if (!usable(image) || !byte_layout(image, l)) return false;
    std::vector<unsigned char> row;
    try {
        // Three bytes a pixel cover RGB and are more than grey needs.
        row.resize(size_t(image.s()) * 3);
    } catch (const std::bad_alloc&) {
        return false;
    }
    JpegSink sink;
    sink.capacity = 1 << 16;
    sink.data = static_cast<unsigned char*>(std::malloc(sink.capacity));
    if (!sink.data) return false;
    bool ok = jpeg_run(image, l, row.data(), quality, &sink) && sink.used > 0;
    if (ok) {
        try {
            out.assign(sink.data, sink.data + sink.used);
        } catch (const std::bad_alloc&) {
            ok = false;
        }
    }
    // Reads the pointer from sink again, since growing may have moved the block; reached on
    // success and failure alike.
    std::free(sink.data);
    return ok;
}

bool encode_png(const osg::Image& image, std::vector<uint8_t>& out) {
    if (!usable(image) || image.isCompressed()) return false;
    int depth = 0;
    if (image.getDataType() == GL_UNSIGNED_BYTE) depth = 8;
    else if (image.getDataType() == GL_UNSIGNED_SHORT) depth = 16;
    else return false;
    int type = 0, channels = 0;
    bool bgr = false;
    switch (image.getPixelFormat()) {
        case GL_LUMINANCE: type = PNG_COLOR_TYPE_GRAY, channels = 1; break;
        case GL_LUMINANCE_ALPHA: type = PNG_COLOR_TYPE_GRAY_ALPHA, channels = 2; break;
        case GL_RGB: type = PNG_COLOR_TYPE_RGB, channels = 3; break;
        case GL_RGBA: type = PNG_COLOR_TYPE_RGB_ALPHA, channels = 4; break;
        case GL_BGR: type = PNG_COLOR_TYPE_RGB, channels = 3, bgr = true; break;
        case GL_BGRA: type = PNG_COLOR_TYPE_RGB_ALPHA, channels = 4, bgr = true; break;
        default: return false;
    }
    // The channel swap in png_run exchanges single bytes, which would not move whole 16-bit
    // samples.
    if (bgr && depth != 8) return false;
    std::vector<unsigned char> row;
    std::vector<uint8_t> bytes;
    try {
        row.resize(size_t(image.s()) * size_t(channels) * size_t(depth / 8));
    } catch (const std::bad_alloc&) {
        return false;
    }
    PngSink sink{&bytes};
    if (!png_run(image, type, depth, channels, bgr, row.data(), &sink) || bytes.empty()) return false;
    // Swapped in after full success, so a failed encoding leaves out as it was.
    out.swap(bytes);
    return true;
}

bool write_file_checked(const std::string& path, const void* data, size_t size, bool sync, std::string* err) {
    const std::string tmp = temp_path_beside(path);
    bool ok = false;
    if (std::FILE* f = std::fopen(tmp.c_str(), "wb")) {
        ok = size == 0 || std::fwrite(data, 1, size, f) == size;
        // The call stands before "&& ok" so that it runs even after a failed write; in the next
        // line this keeps the file from staying open. Buffered bytes may fail to reach the file as
        // late as these two calls.
        ok = std::fflush(f) == 0 && ok;
        ok = std::fclose(f) == 0 && ok;
    }
    if (ok) {
        if (sync) {
            ok = commit_file(tmp, path);
        } else {
            std::error_code ec;
            // The error_code overload reports failure without throwing, so the cleanup below still
            // runs.
            std::filesystem::rename(tmp, path, ec);
            ok = !ec;
            if (ok) release_temp_path(tmp);
        }
    }
    if (!ok) {
        remove_file(tmp);
        if (err) *err = write_failed_text(path);
    }
    return ok;
}

ImageWriteResult write_image_file(const osg::Image& image, const std::string& path, bool sync, std::string* err) {
    const std::string ext = lower_extension(path);
    std::vector<uint8_t> bytes;
    // An extension other than the two JPEG ones, or none at all, means PNG. Running out of memory
    // while encoding also ends as NotEncodable.
    const bool encoded = (ext == ".jpg" || ext == ".jpeg") ? encode_jpeg(image, bytes) : encode_png(image, bytes);
    if (!encoded) {
        if (err) *err = "无法编码图像：" + path;
        return ImageWriteResult::NotEncodable;
    }
    return write_file_checked(path, bytes.data(), bytes.size(), sync, err) ? ImageWriteResult::Written
                                                                          : ImageWriteResult::WriteFailed;
}

}  // namespace lq
