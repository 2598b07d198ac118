// Decoding the textures of a tile for colour sampling and for the
// orthophoto: plain RGBA arrays the samplers can index, or a refusal that
// sends the sampler to the vertex colours.
#include "core/platform/platform.h"
#include "model/export/model_export.h"
#include "model/tileset.h"

#include <osg/Geometry>
#include <osg/Image>
#include <osg/Texture2D>
#include <osgDB/ReadFile>
#include <osgDB/Registry>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>

namespace lq {

namespace {

std::atomic<bool> lazy_line_written{false};

void lazy_line(const osg::Image& img) {
    if (lazy_line_written.exchange(true)) return;
    std::fprintf(stderr, "[cacheTex-LAZY] texture data not raw pixel; falling back to vertex color (fileName='%s')\n",
                 img.getFileName().c_str());
}

osg::Image* unit0_image(osg::Geometry* g, osg::Texture2D** tex_out) {
    if (!g || !g->getStateSet()) return nullptr;
    auto* tex = dynamic_cast<osg::Texture2D*>(g->getStateSet()->getTextureAttribute(0, osg::StateAttribute::TEXTURE));
    if (!tex || !tex->getImage()) return nullptr;
    if (tex_out) *tex_out = tex;
    osg::Image* img = tex->getImage();
    if (img->s() <= 0 || img->t() <= 0) return nullptr;
    return img;
}

// Size of the pixel data as the image describes it, in bytes.
size_t image_bytes(const osg::Image& img) {
    return size_t(img.getRowStepInBytes()) * size_t(img.t()) * size_t(std::max(1, img.r()));
}

bool starts_as_jpeg(const osg::Image& img) {
    const size_t n = image_bytes(img);
    const unsigned char* d = img.data();
    // A real JPEG stream begins with its start-of-image marker; bright
    // pixels hold FF D8 all the time.
    return d && n >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF;
}

int channels_of(GLenum pf) {
    switch (pf) {
        case GL_RGB: case GL_BGR: case 0: return 3;
        case GL_RGBA: case GL_BGRA: return 4;
        case GL_LUMINANCE: return 1;
        case GL_LUMINANCE_ALPHA: return 2;
        default: return -1;
    }
}

// Converts an 8-bit image to RGBA, honouring its row step.
bool to_rgba(const osg::Image& img, int ch, bool swap_bgr, std::vector<uint8_t>* out) {
    const int w = img.s(), h = img.t();
    const size_t step = img.getRowStepInBytes();
    if (step < size_t(w) * size_t(ch)) return false;
    out->assign(size_t(w) * h * 4, 0);
    const GLenum pf = img.getPixelFormat();
    for (int r = 0; r < h; ++r) {
        const unsigned char* row = img.data() + step * size_t(r);
        for (int c = 0; c < w; ++c) {
            const unsigned char* p = row + size_t(c) * ch;
            uint8_t* o = out->data() + (size_t(r) * w + c) * 4;
            if (ch >= 3) {
                if (swap_bgr) o[0] = p[2], o[1] = p[1], o[2] = p[0];
                else o[0] = p[0], o[1] = p[1], o[2] = p[2];
            } else {
                o[0] = o[1] = o[2] = p[0];
            }
            o[3] = (pf == GL_RGBA || pf == GL_BGRA) ? p[3] : (ch == 2 ? p[1] : 255);
        }
    }
    return true;
}

void channel_deviations(const std::vector<uint8_t>& rgba, int w, int h, double dev[3]) {
    const size_t n = size_t(w) * h;
    const size_t k = std::max<size_t>(1, n / 10000);
    double s[3] = {0, 0, 0}, q[3] = {0, 0, 0};
    size_t cnt = 0;
    for (size_t i = 0; i < n; i += k, ++cnt)
        for (int c = 0; c < 3; ++c) {
            double v = rgba[i * 4 + size_t(c)];
            s[c] += v, q[c] += v * v;
        }
    for (int c = 0; c < 3; ++c) {
        double m = s[c] / double(cnt);
        dev[c] = std::sqrt(std::max(0.0, q[c] / double(cnt) - m * m));
    }
}

void swap_channels(std::vector<uint8_t>* rgba, int a, int b) {
    for (size_t i = 0; i + 3 < rgba->size(); i += 4) std::swap((*rgba)[i + size_t(a)], (*rgba)[i + size_t(b)]);
}

// An RGBA copy decoded through getColor, for compressed images.
osg::ref_ptr<osg::Image> decode_compressed(const osg::Image& src) {
    osg::ref_ptr<osg::Image> out = new osg::Image;
    out->allocateImage(src.s(), src.t(), 1, GL_RGBA, GL_UNSIGNED_BYTE);
    out->setPacking(1);
    if (!out->data()) return nullptr;
    for (int r = 0; r < src.t(); ++r)
        for (int c = 0; c < src.s(); ++c) {
            osg::Vec4 px = src.getColor(unsigned(c), unsigned(r));
            unsigned char* o = out->data(unsigned(c), unsigned(r));
            for (int k = 0; k < 4; ++k) o[k] = uint8_t(std::clamp(px[k] * 255.0f + 0.5f, 0.0f, 255.0f));
        }
    out->setOrigin(src.getOrigin());
    out->setFileName(src.getFileName());
    return out;
}

}  // namespace

int32_t cache_texture_rgba_lazy(std::vector<SampleTexture>* textures, osg::Geometry* g) {
    osg::Texture2D* tex = nullptr;
    osg::ref_ptr<osg::Image> img = unit0_image(g, &tex);
    if (!img) return -1;
    const unsigned bits = osg::Image::computePixelSizeInBits(img->getPixelFormat(), img->getDataType());
    bool reload = false;
    if (bits >= 24 && bits < 40) {
        reload = true;
        const size_t have = img->data() ? image_bytes(*img) : 0;
        const size_t look = std::min<size_t>(have, 4 * size_t(bits / 8));
        for (size_t i = 0; i < look; ++i) {
            unsigned char b = img->data()[i];
            if (b < 32 || b > 126) reload = false;
        }
        if (look == 0) reload = true;
    } else if (bits >= 8 && bits < 24) {
        reload = true;
    }
    if (reload && !img->getFileName().empty()) {
        std::lock_guard<std::mutex> lk(osg_read_mutex);
        const osgDB::Options* opt = osgDB::Registry::instance()->getOptions();
        osg::ref_ptr<osg::Image> again;
        for (const auto& dir : osgDB::Registry::instance()->getDataFilePathList()) {
            again = osgDB::readRefImageFile(dir + "/" + img->getFileName(), opt);
            if (again) break;
        }
        if (!again) again = osgDB::readRefImageFile(img->getFileName(), opt);
        if (again && again->data() &&
            osg::Image::computePixelSizeInBits(again->getPixelFormat(), again->getDataType()) >= 24 && again->s() > 0 &&
            again->t() > 0) {
            tex->setImage(again.get());
            img = again;
        }
    }
    if (!img->data()) return -1;
    if (img->isCompressed()) {
        // scaleImage to the same size does nothing; getColor decodes.
        osg::ref_ptr<osg::Image> d = decode_compressed(*img);
        if (!d) return -1;
        img = d;
        std::fprintf(stderr, "[cacheTex-UNCOMPRESS] tex: %dx%d pf=%u stride=%d\n", img->s(), img->t(),
                     unsigned(img->getPixelFormat()), 4);
    }
    if (starts_as_jpeg(*img)) {
        lazy_line(*img);
        return -1;
    }
    const unsigned bpp = osg::Image::computePixelSizeInBits(img->getPixelFormat(), img->getDataType()) / 8;
    if (bpp < 1 || bpp > 4) {
        lazy_line(*img);
        return -1;
    }
    {
        const size_t step = img->getRowStepInBytes();
        if (step < size_t(img->s()) * bpp) return -1;
        double s[3] = {0, 0, 0}, q[3] = {0, 0, 0};
        size_t cnt = 0;
        for (int r = 0; r < img->t(); r += 8) {
            const unsigned char* row = img->data() + step * size_t(r);
            for (int c = 0; c < img->s(); c += 8, ++cnt)
                for (unsigned k = 0; k < 3 && k < bpp; ++k) {
                    double v = row[size_t(c) * bpp + k];
                    s[k] += v, q[k] += v * v;
                }
        }
        double dev[3] = {0, 0, 0};
        for (unsigned k = 0; k < 3 && k < bpp; ++k) {
            double m = s[k] / double(cnt);
            dev[k] = std::sqrt(std::max(0.0, q[k] / double(cnt) - m * m));
        }
        if (!(dev[0] > 10 && dev[1] > 10 && dev[2] > 10)) {
            lazy_line(*img);
            return -1;
        }
    }
    if (img->getDataType() != GL_UNSIGNED_BYTE) return -1;
    const GLenum pf = img->getPixelFormat();
    const int ch = channels_of(pf);
    if (ch < 0) return -1;
    SampleTexture t;
    t.width = img->s();
    t.height = img->t();
    t.top_left = img->getOrigin() == osg::Image::TOP_LEFT;
    if (!to_rgba(*img, ch, pf == GL_BGR || pf == GL_BGRA, &t.rgba)) return -1;
    double dev[3];
    channel_deviations(t.rgba, t.width, t.height, dev);
    int quiet = (dev[2] < dev[0] && dev[2] < dev[1]) ? 2 : (dev[0] > dev[1] ? 1 : 0);
    int busy = (dev[2] > dev[0] && dev[2] > dev[1]) ? 2 : (dev[0] < dev[1] ? 1 : 0);
    if (quiet != busy && dev[quiet] < 5 && dev[busy] > 30) swap_channels(&t.rgba, quiet, busy);
    textures->push_back(std::move(t));
    return int32_t(textures->size() - 1);
}

int32_t cache_texture_rgba(std::vector<OrthoTexture>* textures, osg::Geometry* g) {
    osg::ref_ptr<osg::Image> img = unit0_image(g, nullptr);
    if (!img || !img->data() || img->getDataType() != GL_UNSIGNED_BYTE) return -1;
    if (img->isCompressed()) return -1;
    // Encoded file bytes left in place of pixels would give noise.
    if (starts_as_jpeg(*img)) return -1;
    const GLenum pf = img->getPixelFormat();
    const int ch = channels_of(pf);
    if (ch < 0) return -1;
    OrthoTexture t;
    t.width = img->s();
    t.height = img->t();
    t.top_left = img->getOrigin() == osg::Image::TOP_LEFT;
    if (!to_rgba(*img, ch, pf == GL_BGR || pf == GL_BGRA || pf == 0, &t.rgba)) return -1;
    double dev[3];
    channel_deviations(t.rgba, t.width, t.height, dev);
    if (dev[2] < 5 && dev[0] > 30 && dev[1] > 30) swap_channels(&t.rgba, 0, 2);
    textures->push_back(std::move(t));
    return int32_t(textures->size() - 1);
}

}  // namespace lq
