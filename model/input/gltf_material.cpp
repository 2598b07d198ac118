// A glTF material as this reader takes it: the base colour (factor and
// texture) and the coordinates the texture is mapped with.
#include "model/input/gltf_parts.h"

#include "core/text/numbers.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace lq::gltf {

// Looks up the colour sources of a material, works out how its texture is mapped and tints the
// mesh. Values travel as indices into the document's pool, with -1 for absent. The factor can be
// applied only once the vertices exist and their own colours are read, because it multiplies those
// in place.
MaterialColour material_colour(const JsonDoc& doc, int32_t material) {
    MaterialColour c;
    auto object = [&doc](int32_t v) { return v >= 0 && doc.pool[static_cast<size_t>(v)].kind == JsonObject ? v : -1; };
    const int32_t pbr = object(json_member(doc, material, "pbrMetallicRoughness"));
    c.texture = object(json_member(doc, pbr, "baseColorTexture"));
    c.factor = json_member(doc, pbr, "baseColorFactor");
    const int32_t sg =
        object(json_member(doc, json_member(doc, material, "extensions"), "KHR_materials_pbrSpecularGlossiness"));
    // Texture and factor fall back separately, so a material with a baseColorTexture but no
    // baseColorFactor still takes diffuseFactor.
    if (c.texture < 0) c.texture = object(json_member(doc, sg, "diffuseTexture"));
    if (c.factor < 0) c.factor = json_member(doc, sg, "diffuseFactor");
    return c;
}

TexCoordMap texcoord_map(const JsonDoc& doc, int32_t info) {
    TexCoordMap t;
    if (info < 0) return t;
    // index_member gives -1 for a missing set, which becomes set 0.
    t.set = std::max<int32_t>(0, index_member(doc, info, "texCoord"));
    const int32_t x = json_member(doc, json_member(doc, info, "extensions"), "KHR_texture_transform");
    if (x < 0) return t;
    std::vector<double> off, sc;
    json_number_array(doc, json_member(doc, x, "offset"), off);
    json_number_array(doc, json_member(doc, x, "scale"), sc);
    const double r = json_number(doc, json_member(doc, x, "rotation"), 0.0);
    const double ox = off.size() > 0 ? off[0] : 0, oy = off.size() > 1 ? off[1] : 0;
    const double sx = sc.size() > 0 ? sc[0] : 1, sy = sc.size() > 1 ? sc[1] : 1;
    // Numbers no texture space holds: the texture cannot be placed.
    for (double n : {ox, oy, sx, sy, r})
        if (!finite_within(n, kMaxScale)) {
            t.usable = false;
            return t;
        }
    // A set named inside the transform overrides the one chosen above.
    if (index_member(doc, x, "texCoord") >= 0) t.set = index_member(doc, x, "texCoord");
    const double c = std::cos(r), s = std::sin(r);
    // A quarter turn with scale (2, 1) and no offset gives rows (0, 1, 0) and (-2, 0, 0), so
    // (0.25, 0.5) maps to (0.5, -0.5).
    const double u[3] = {c * sx, s * sy, ox}, v[3] = {-s * sx, c * sy, oy};
    std::memcpy(t.u, u, sizeof u);
    std::memcpy(t.v, v, sizeof v);
    return t;
}

void apply_colour_factor(const JsonDoc& doc, int32_t factor, size_t coloured, ModelMesh& mesh) {
    // A fourth number, if present, is not read.
    if (json_array_size(doc, factor) < 3) return;
    float f[3];
    for (int k = 0; k < 3; ++k) {
        double x = json_number(doc, json_item(doc, factor, k), 1.0);
        f[k] = static_cast<float>(finite_within(x, kMaxScale) ? x : 1.0);
    }
    // With coloured = 2 and five vertices, 0 and 1 are multiplied, while 2 to 4 are overwritten
    // with the factor.
    for (size_t i = 0; i < mesh.vertices.size(); ++i)
        for (int k = 0; k < 3; ++k)
            mesh.vertices[i].colour[k] = i < coloured ? mesh.vertices[i].colour[k] * f[k] : f[k];
}

}  // namespace lq::gltf
