// Gathering the triangles of a tile for the exports and the samplers
// (surface points and the orthophoto): every index width and every mode that
// draws triangles (primitive_triangles.h); a
// triangle naming a vertex beyond its array is skipped, and a colour or
// coordinate array shorter than the vertex array counts as absent.
#pragma once
#include "model/primitive_triangles.h"

#include <osg/Array>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/PrimitiveSet>

#include <cmath>
#include <cstdint>

namespace lq::mx {

template <class Fn>
void for_each_index_list(osg::PrimitiveSet* ps, Fn&& fn) {
    // fn(mode, index_at(k), count)
    if (auto* e = dynamic_cast<osg::DrawElementsUInt*>(ps)) {
        fn([e](size_t k) { return uint32_t((*e)[k]); }, e->size());
    } else if (auto* e = dynamic_cast<osg::DrawElementsUShort*>(ps)) {
        fn([e](size_t k) { return uint32_t((*e)[k]); }, e->size());
    } else if (auto* e = dynamic_cast<osg::DrawElementsUByte*>(ps)) {
        fn([e](size_t k) { return uint32_t((*e)[k]); }, e->size());
    } else if (auto* a = dynamic_cast<osg::DrawArrays*>(ps)) {
        if (a->getFirst() < 0 || a->getCount() < 0) return;
        uint32_t first = uint32_t(a->getFirst());
        fn([first](size_t k) { return uint32_t(first + k); }, size_t(a->getCount()));
    } else if (auto* l = dynamic_cast<osg::DrawArrayLengths*>(ps)) {
        if (l->getFirst() < 0) return;
        uint64_t first = uint64_t(l->getFirst());
        for (GLsizei len : *l) {
            if (len < 0) return;
            uint32_t f = uint32_t(first);
            fn([f](size_t k) { return uint32_t(f + k); }, size_t(len));
            first += uint64_t(len);
        }
    }
}

inline bool finite_vertex(const osg::Vec3Array* v, uint32_t i) {
    if (!v || i >= v->size()) return true;
    const osg::Vec3& p = (*v)[i];
    return std::isfinite(p.x()) && std::isfinite(p.y()) && std::isfinite(p.z());
}

// Calls tri(i0, i1, i2) for every triangle of the geometry whose indices
// all lie below nverts. A triangle with an infinite or NaN corner (a damaged
// tile) is skipped too: one such corner would make the extent, and with it
// the raster size or the sample count, meaningless.
template <class Tri>
void for_each_triangle(osg::Geometry* g, uint32_t nverts, Tri&& tri) {
    const auto* verts = dynamic_cast<const osg::Vec3Array*>(g->getVertexArray());
    for (unsigned s = 0; s < g->getNumPrimitiveSets(); ++s) {
        osg::PrimitiveSet* ps = g->getPrimitiveSet(s);
        if (!ps) continue;
        const GLenum mode = ps->getMode();
        if (!mode_draws_triangles(mode)) continue;
        for_each_index_list(ps, [&](auto at, size_t count) {
            primitive_triangles(mode, count, at, [&](uint32_t a, uint32_t b, uint32_t c) {
                if (a < nverts && b < nverts && c < nverts && finite_vertex(verts, a) && finite_vertex(verts, b) &&
                    finite_vertex(verts, c))
                    tri(a, b, c);
            });
        });
    }
}

// An attribute array usable for nverts vertices: one element for all, or at
// least one per vertex.
template <class A>
A* usable_array(osg::Array* a, size_t nverts) {
    auto* t = dynamic_cast<A*>(a);
    if (!t || t->empty()) return nullptr;
    if (t->size() == 1 || t->size() >= nverts) return t;
    return nullptr;
}

inline uint8_t colour_byte(float v) {
    float f = v * 255.0f + 0.5f;
    if (!(f > 0)) return 0;
    if (f >= 255) return 255;
    return uint8_t(f);
}

// Fills the corners of a sampled or rendered triangle: positions, texture
// coordinates (0, 0 without any) and colours (grey 179 without any).
template <class Tri>
void fill_corners(Tri& t, const osg::Vec3Array& v, const osg::Vec2Array* uv, const osg::Vec4Array* col,
                  const uint32_t id[3]) {
    for (int k = 0; k < 3; ++k) {
        const osg::Vec3& p = v[id[k]];
        t.v[3 * k] = p.x(), t.v[3 * k + 1] = p.y(), t.v[3 * k + 2] = p.z();
        osg::Vec2 q = uv ? (*uv)[uv->size() == 1 ? 0 : id[k]] : osg::Vec2(0, 0);
        t.uv[2 * k] = q.x(), t.uv[2 * k + 1] = q.y();
        for (int ch = 0; ch < 3; ++ch)
            t.c[3 * k + ch] = col ? colour_byte((*col)[col->size() == 1 ? 0 : id[k]][ch]) : 179;
    }
}

// Calls each(t, vertices, id) for every triangle of every geometry of the
// geode, t of type Tri with its corners filled and t.tex set to
// texture_of(geometry), taken once per geometry.
template <class Tri, class TexOf, class Each>
void gather_geode_triangles(osg::Geode& geode, TexOf&& texture_of, Each&& each) {
    for (unsigned d = 0; d < geode.getNumDrawables(); ++d) {
        osg::Geometry* g = geode.getDrawable(d) ? geode.getDrawable(d)->asGeometry() : nullptr;
        if (!g) continue;
        auto* v = dynamic_cast<osg::Vec3Array*>(g->getVertexArray());
        if (!v || v->empty()) continue;
        auto* col = usable_array<osg::Vec4Array>(g->getColorArray(), v->size());
        auto* uv = usable_array<osg::Vec2Array>(g->getTexCoordArray(0), v->size());
        const int32_t tex = texture_of(g);
        for_each_triangle(g, uint32_t(v->size()), [&](uint32_t a, uint32_t b, uint32_t c) {
            Tri t;
            const uint32_t id[3] = {a, b, c};
            fill_corners(t, *v, uv, col, id);
            t.tex = tex;
            each(t, *v, id);
        });
    }
}

}  // namespace lq::mx
