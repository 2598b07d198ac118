// The pieces the glTF reader's files share, below the public gltf_reader.h:
// gltf_reader.cpp walks the document and its nodes and builds each
// primitive from the parts the other files read, gltf_accessor.cpp turns
// buffer bytes into numbers, gltf_attributes.cpp makes vertices and
// triangles of them, gltf_material.cpp reads a material's colour and how its
// texture is mapped, gltf_texture.cpp fetches the texture's image.
#pragma once
#include "model/input/gltf_reader.h"

#include <cstdint>
#include <string>
#include <vector>

namespace lq::gltf {

uint32_t rd_u32(const uint8_t* p);

// Non-negative integer member, truncated; -1 when missing, not a number or negative.
int32_t index_member(const JsonDoc& doc, int32_t value, const char* key);
// The same for a value itself.
int32_t index_value(const JsonDoc& doc, int32_t value);
// A byte offset, length or stride, in 64 bits; 0 when missing or negative.
uint64_t byte_member(const JsonDoc& doc, int32_t value, const char* key);
// Element i of one of the document's top-level arrays ("nodes", "accessors"...).
int32_t root_item(const GltfContext& ctx, const char* array, int32_t i);
// A file the document names, resolved below the base folder (or the
// fallback folder) and bounded by the context's root; logged.
bool read_referenced_file(GltfContext& ctx, const std::string& uri, std::vector<uint8_t>& bytes,
                          std::string& path, std::string& error);
bool all_within(const std::vector<double>& v, double limit);

// A material's colour: the base colour of pbrMetallicRoughness, or for a
// material of the specular-glossiness extension its diffuse colour (texture
// info and factor value indices, -1 when absent).
struct MaterialColour {
    int32_t texture = -1, factor = -1;
};
MaterialColour material_colour(const JsonDoc& doc, int32_t material);

// How the colour texture takes its coordinates: the set it names and its
// KHR_texture_transform (scale, then rotation, then offset) as the rows of
// u' and v'. Packers store coordinates as fractions that only the transform
// scales back; read without it the texture lands mangled.
struct TexCoordMap {
    int32_t set = 0;
    bool usable = true;  // false: the transform's numbers are no texture space
    double u[3] = {1, 0, 0}, v[3] = {0, 1, 0};
};
TexCoordMap texcoord_map(const JsonDoc& doc, int32_t info);

// The base colour is factor x texture x COLOR_0: the factor scales the
// vertex colours below `coloured` (the texture stays a texture); the other
// vertices take the factor as their colour.
void apply_colour_factor(const JsonDoc& doc, int32_t factor, size_t coloured, ModelMesh& mesh);

// The accessors a primitive's attributes name (-1 when absent), and the
// value of its "indices" member.
struct PrimitiveAttributes {
    int32_t object = -1;  // the "attributes" object
    int32_t position = -1, normal = -1, texcoord = -1, colour = -1;
    std::string texcoord_name;  // "TEXCOORD_<set>"
    int32_t indices = -1;
};
PrimitiveAttributes primitive_attributes(const GltfContext& ctx, int32_t prim, int32_t texcoord_set);

// One accessor's numbers; the buffer is reused from attribute to attribute so
// that a large mesh never holds all of them as doubles at once.
struct AccessorValues {
    std::vector<double> values;
    int32_t components = 0;
    size_t count = 0;
};

// The positions under the mesh's matrix, relative to the first one (the
// mesh's anchor); false, with the message, when one is no coordinate.
bool place_positions(GltfContext& ctx, const AccessorValues& positions, ModelMesh& mesh);
// Normals, texture coordinates and colours may deliver part of their
// elements; what they delivered is used, the rest keeps the vertex default
// and is noted in the log. read_colours returns how many leading vertices
// took their colour from COLOR_0.
void read_normals(GltfContext& ctx, const PrimitiveAttributes& attrs, AccessorValues& vals, ModelMesh& mesh);
void read_texcoords(GltfContext& ctx, const PrimitiveAttributes& attrs, const TexCoordMap& map, AccessorValues& vals,
                    ModelMesh& mesh);
size_t read_colours(GltfContext& ctx, const PrimitiveAttributes& attrs, AccessorValues& vals, ModelMesh& mesh);
// The index list of a primitive that names one; false, with the message,
// when its accessor cannot be read at all.
bool read_indices(GltfContext& ctx, const PrimitiveAttributes& attrs, int32_t mode, AccessorValues& vals,
                  ModelMesh& mesh);
// The triangle list of a strip (mode 5) or fan (mode 6).
std::vector<uint32_t> strip_or_fan_triangles(int32_t mode, const std::vector<uint32_t>& indices, size_t vertices);

// The colour texture of a primitive's material (texture info value index),
// read into the mesh with its sampler's wrap modes, or left out and counted.
void read_primitive_texture(GltfContext& ctx, int32_t base_tex, ModelMesh& mesh);

}  // namespace lq::gltf
