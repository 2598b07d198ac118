// The triangles one primitive of a tile draws, whatever its mode: lists,
// strips, fans and polygons, and the quads and quad strips that some
// exporters write (two triangles each). Every tool that reads triangles goes
// through here, so that none loses what another keeps.
#pragma once
#include <osg/PrimitiveSet>

#include <cstddef>

namespace lq {

inline bool mode_draws_triangles(GLenum mode) {
    switch (mode) {
        case GL_TRIANGLES: case GL_TRIANGLE_STRIP: case GL_TRIANGLE_FAN: case GL_POLYGON: case GL_QUADS:
        case GL_QUAD_STRIP:
            return true;
        default:
            return false;
    }
}

// tri(a, b, c) for every triangle of `count` indices of a primitive of
// `mode`, at(k) being its k-th index; the winding follows the primitive's.
template <class At, class Tri>
void primitive_triangles(GLenum mode, size_t count, At&& at, Tri&& tri) {
    switch (mode) {
        case GL_TRIANGLES:
            for (size_t k = 0; k + 3 <= count; k += 3) tri(at(k), at(k + 1), at(k + 2));
            break;
        case GL_TRIANGLE_STRIP:
            for (size_t k = 0; k + 2 < count; ++k) {
                if (k % 2 == 0) tri(at(k), at(k + 1), at(k + 2));
                else tri(at(k), at(k + 2), at(k + 1));
            }
            break;
        case GL_TRIANGLE_FAN:
        case GL_POLYGON:
            for (size_t k = 1; k + 1 < count; ++k) tri(at(0), at(k), at(k + 1));
            break;
        case GL_QUADS:
            for (size_t k = 0; k + 4 <= count; k += 4) {
                tri(at(k), at(k + 1), at(k + 2));
                tri(at(k), at(k + 2), at(k + 3));
            }
            break;
        case GL_QUAD_STRIP:
            // quad k runs through the strip's corners 2k, 2k + 1, 2k + 3, 2k + 2
            for (size_t k = 0; k + 4 <= count; k += 2) {
                tri(at(k), at(k + 1), at(k + 3));
                tri(at(k), at(k + 3), at(k + 2));
            }
            break;
        default:
            break;
    }
}

}  // namespace lq
