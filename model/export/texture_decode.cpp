// Decoding the textures of a tile for colour sampling and for the
// orthophoto: plain RGBA arrays the samplers can index, or a refusal that
// sends the sampler to the vertex colours.
#include "core/platform/platform.h"
#include "model/export/model_export.h"
#include "model/image_pixels.h"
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


// Rows stay in memory order whatever origin the image is flagged with: the
// scene-graph library uploads them so, and the tile's coordinates are made
// for that (the export's texture files keep the same order).
template <class Texture>
bool decode_into(const osg::Image& img, Texture& t) {
    if (!image_to_rgba8(img, t.rgba)) return false;
    t.width = img.s();
    t.height = img.t();
    return true;
}

// An image that names its file but holds no pixels (a tile that keeps its
// textures outside) is read from that file.
osg::ref_ptr<osg::Image> with_pixels(osg::Texture2D* tex, osg::ref_ptr<osg::Image> img) {
    if (img->data() || img->getFileName().empty()) return img;
    std::lock_guard<std::mutex> lk(osg_read_mutex);
    const osgDB::Options* opt = osgDB::Registry::instance()->getOptions();
    osg::ref_ptr<osg::Image> again;
    for (const auto& dir : osgDB::Registry::instance()->getDataFilePathList()) {
        again = osgDB::readRefImageFile(dir + "/" + img->getFileName(), opt);
        if (again) break;
    }
    if (!again) again = osgDB::readRefImageFile(img->getFileName(), opt);
    if (again && again->data() && again->s() > 0 && again->t() > 0) {
        tex->setImage(again.get());
        return again;
    }
    return img;
}

}  // namespace

// Both samplers read a texture as the image declares it (image_pixels.h), so
// the point cloud, the orthophoto and the exported model show one colour.
int32_t cache_texture_rgba_lazy(std::vector<SampleTexture>* textures, osg::Geometry* g) {
    osg::Texture2D* tex = nullptr;
    osg::ref_ptr<osg::Image> img = unit0_image(g, &tex);
    if (!img) return -1;
    img = with_pixels(tex, img);
    if (img->isCompressed() && img->data())
        std::fprintf(stderr, "[cacheTex-UNCOMPRESS] tex: %dx%d pf=%u stride=%d\n", img->s(), img->t(),
                     unsigned(img->getPixelFormat()), 4);
    SampleTexture t;
    if (!decode_into(*img, t)) {
        lazy_line(*img);
        return -1;
    }
    textures->push_back(std::move(t));
    return int32_t(textures->size() - 1);
}

int32_t cache_texture_rgba(std::vector<OrthoTexture>* textures, osg::Geometry* g) {
    osg::ref_ptr<osg::Image> img = unit0_image(g, nullptr);
    if (!img) return -1;
    OrthoTexture t;
    if (!decode_into(*img, t)) return -1;
    textures->push_back(std::move(t));
    return int32_t(textures->size() - 1);
}

}  // namespace lq
