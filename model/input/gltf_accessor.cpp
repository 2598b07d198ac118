// Accessors: the numbers a glTF accessor names, read from its buffer view
// (or zeros) with its sparse values written over them.
#include "model/input/gltf_parts.h"

#include <algorithm>
#include <cstring>

namespace lq {

using gltf::byte_member;
using gltf::index_member;
using gltf::index_value;
using gltf::rd_u32;
using gltf::root_item;

int32_t gltf_type_components(const std::string& t) {
    if (t == "SCALAR") return 1;
    if (t == "VEC2") return 2;
    if (t == "VEC3") return 3;
    if (t == "VEC4" || t == "MAT2") return 4;
    if (t == "MAT3") return 9;
    if (t == "MAT4") return 16;
    return 0;
}

int32_t gltf_accessor_node(const GltfContext& ctx, int32_t value) {
    return root_item(ctx, "accessors", index_value(ctx.doc, value));
}

namespace {

// The bytes a buffer view covers: its buffer, where it begins and where it
// ends (the buffer's end when the view names no length), and its stride.
struct ViewBytes {
    const std::vector<uint8_t>* buffer = nullptr;
    uint64_t begin = 0, end = 0, stride = 0;
};

bool view_bytes(GltfContext& ctx, int32_t view_index, ViewBytes& out) {
    const JsonDoc& doc = ctx.doc;
    int32_t view = root_item(ctx, "bufferViews", view_index);
    // A view the document does not have is damage, not "buffer 0 from its
    // start": read that way, the wrong bytes pass as geometry.
    if (view < 0) {
        ctx.error = "glTF bufferView 越界";
        return false;
    }
    int32_t buffer = json_int(doc, json_member(doc, view, "buffer"), 0);
    if (buffer < 0 || static_cast<size_t>(buffer) >= ctx.buffers.size()) {
        ctx.error = "glTF buffer 越界";
        return false;
    }
    out.buffer = &ctx.buffers[static_cast<size_t>(buffer)];
    out.begin = byte_member(doc, view, "byteOffset");
    out.stride = byte_member(doc, view, "byteStride");
    // An accessor reads inside its view: the bytes beyond it belong to other
    // attributes.
    const uint64_t size = out.buffer->size();
    out.end = json_member(doc, view, "byteLength") >= 0
                  ? std::min<uint64_t>(size, out.begin + byte_member(doc, view, "byteLength"))
                  : size;
    return true;
}

uint64_t component_size(int32_t ctype) {
    switch (ctype) {
        case 5120: case 5121: return 1;
        case 5122: case 5123: return 2;
        case 5125: case 5126: return 4;
        default: return 0;
    }
}

double read_component(const uint8_t* p, int32_t ctype, bool normalized) {
    switch (ctype) {
        case 5120: {
            double v = static_cast<int8_t>(p[0]);
            return normalized ? std::max(v / 127.0, -1.0) : v;
        }
        case 5121: return normalized ? p[0] / 255.0 : p[0];
        case 5122: {
            double v = static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
            return normalized ? std::max(v / 32767.0, -1.0) : v;
        }
        case 5123: {
            double v = static_cast<uint16_t>(p[0] | (p[1] << 8));
            return normalized ? v / 65535.0 : v;
        }
        case 5125: return rd_u32(p);
        default: {
            uint32_t u = rd_u32(p);
            float f;
            std::memcpy(&f, &u, 4);
            return f;
        }
    }
}

// The values a sparse accessor writes over its base: `count` element
// indices into the accessor and as many elements, tightly packed.
bool apply_sparse(GltfContext& ctx, int32_t sparse, int32_t ctype, bool normalized, uint64_t comps,
                  uint64_t elements, std::vector<double>& values) {
    const JsonDoc& doc = ctx.doc;
    static const char* kBad = "glTF 稀疏 accessor（sparse）越界";
    const int32_t n = json_int(doc, json_member(doc, sparse, "count"), -1);
    const int32_t ind = json_member(doc, sparse, "indices"), val = json_member(doc, sparse, "values");
    const int32_t itype = json_int(doc, json_member(doc, ind, "componentType"), 0);
    const uint64_t isize = (itype == 5121 || itype == 5123 || itype == 5125) ? component_size(itype) : 0;
    const uint64_t esize = component_size(ctype) * comps;
    ViewBytes iv, vv;
    if (n < 1 || isize == 0 || !view_bytes(ctx, index_member(doc, ind, "bufferView"), iv) ||
        !view_bytes(ctx, index_member(doc, val, "bufferView"), vv)) {
        ctx.error = kBad;
        return false;
    }
    const uint64_t ib = iv.begin + byte_member(doc, ind, "byteOffset");
    const uint64_t vb = vv.begin + byte_member(doc, val, "byteOffset");
    const uint64_t count = static_cast<uint64_t>(n);
    if (ib + count * isize > iv.end || vb + count * esize > vv.end) {
        ctx.error = kBad;
        return false;
    }
    for (uint64_t j = 0; j < count; ++j) {
        const uint64_t e = static_cast<uint64_t>(read_component(iv.buffer->data() + ib + j * isize, itype, false));
        if (e >= elements) {
            ctx.error = kBad;
            return false;
        }
        for (uint64_t k = 0; k < comps; ++k)
            values[e * comps + k] =
                read_component(vv.buffer->data() + vb + j * esize + k * component_size(ctype), ctype, normalized);
    }
    return true;
}

}  // namespace

bool read_gltf_accessor(GltfContext& ctx, int32_t accessor, std::vector<double>& values, int32_t& components,
                        size_t& count) {
    values.clear();
    components = 0;
    count = 0;
    if (accessor < 0) return true;
    const JsonDoc& doc = ctx.doc;
    int32_t view_index = json_int(doc, json_member(doc, accessor, "bufferView"), -1);
    int32_t ctype = json_int(doc, json_member(doc, accessor, "componentType"), 5126);
    int32_t cnt = json_int(doc, json_member(doc, accessor, "count"), 0);
    std::string type = json_string(doc, json_member(doc, accessor, "type"), "");
    uint64_t acc_off = byte_member(doc, accessor, "byteOffset");
    int32_t normalized_m = json_member(doc, accessor, "normalized");
    bool normalized = normalized_m >= 0 && doc.pool[static_cast<size_t>(normalized_m)].kind == JsonBool &&
                      doc.pool[static_cast<size_t>(normalized_m)].boolean;
    int32_t sparse = json_member(doc, accessor, "sparse");
    if (sparse >= 0 && doc.pool[static_cast<size_t>(sparse)].kind != JsonObject) sparse = -1;
    components = gltf_type_components(type);
    // Without a view the elements are zeros that only sparse values make
    // into anything; without those either there is nothing to read (a
    // Draco-compressed attribute looks like this).
    if ((view_index < 0 && sparse < 0) || components == 0) {
        components = 0;
        ctx.error = "glTF accessor 缺 bufferView/type";
        return false;
    }
    const uint64_t size = component_size(ctype);
    if (size == 0) {
        ctx.error = "glTF 不支持的 componentType";
        return false;
    }
    const uint64_t elements = cnt < 0 ? 0 : static_cast<uint64_t>(cnt);
    const uint64_t comps = static_cast<uint64_t>(components);
    const uint64_t elem_bytes = size * comps;
    count = static_cast<size_t>(elements);
    if (view_index >= 0) {
        ViewBytes v;
        if (!view_bytes(ctx, view_index, v)) return false;
        uint64_t base = v.begin + acc_off;
        uint64_t elem_stride = v.stride > 0 ? v.stride : elem_bytes;
        // A stride shorter than one element is no valid layout; taken as it
        // is, a small buffer would stand for a vertex count many times its size.
        if (elem_stride < elem_bytes) {
            ctx.error = "glTF accessor 越界";
            return false;
        }
        // Elements that lie wholly inside the view; sized from the bytes,
        // not from a count the file may have made up.
        uint64_t fit = 0;
        if (v.end >= base + elem_bytes) fit = (v.end - base - elem_bytes) / elem_stride + 1;
        uint64_t take = elements < fit ? elements : fit;
        values.reserve(static_cast<size_t>(take * comps));
        for (uint64_t j = 0; j < take; ++j)
            for (uint64_t k = 0; k < comps; ++k)
                values.push_back(read_component(v.buffer->data() + base + elem_stride * j + size * k, ctype, normalized));
        if (take < elements) {
            ctx.error = "glTF accessor 越界";
            return false;
        }
    } else {
        // Zeros, but no more of them than the buffers hold bytes: a made-up
        // count must not claim the memory.
        uint64_t held = 0;
        for (const auto& b : ctx.buffers) held += b.size();
        if (elements > std::max<uint64_t>(held, 65536)) {
            ctx.error = "glTF accessor 越界";
            return false;
        }
        values.assign(static_cast<size_t>(elements * comps), 0.0);
    }
    return sparse < 0 || apply_sparse(ctx, sparse, ctype, normalized, comps, elements, values);
}

}  // namespace lq
