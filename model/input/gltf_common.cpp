// What the glTF reader's files share: the document's small readers (members,
// indices, byte lengths), files a document names, the read log, matrices and
// base64. Below every part, so that the parts and the reader call down only.
#include "model/input/gltf_parts.h"

#include "model/input/mi_files.h"

#include "core/text/numbers.h"

#include <cmath>
#include <cstring>

namespace lq {

namespace gltf {

uint32_t rd_u32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// Non-negative integer member, truncated; -1 when missing, not a number or negative.
int32_t index_member(const JsonDoc& doc, int32_t value, const char* key) {
    int32_t m = json_member(doc, value, key);
    if (m < 0 || doc.pool[static_cast<size_t>(m)].kind != JsonNumber) return -1;
    int32_t v = json_int(doc, m, -1);
    return v < 0 ? -1 : v;
}

int32_t index_value(const JsonDoc& doc, int32_t value) {
    if (value < 0 || static_cast<size_t>(value) >= doc.pool.size()) return -1;
    if (doc.pool[static_cast<size_t>(value)].kind != JsonNumber) return -1;
    int32_t v = json_int(doc, value, -1);
    return v < 0 ? -1 : v;
}

// A byte offset, length or stride. Buffers beyond 2 GiB are real (a GLB's
// binary chunk may reach 4 GiB), so these are read in 64 bits: taken through
// 32 bits, an offset past 2 GiB would collapse to 0 and the accessor would
// silently read the wrong bytes. Negative values count as 0; anything beyond
// 2^53 stays far outside every buffer and fails the bounds check.
uint64_t byte_member(const JsonDoc& doc, int32_t value, const char* key) {
    double v = json_number(doc, json_member(doc, value, key), 0.0);
    if (!(v > 0)) return 0;
    if (v >= 9007199254740992.0) return UINT64_C(9007199254740992);
    return static_cast<uint64_t>(v);
}

int32_t root_item(const GltfContext& ctx, const char* array, int32_t i) {
    if (i < 0) return -1;
    return json_item(ctx.doc, json_member(ctx.doc, ctx.doc.root, array), static_cast<size_t>(i));
}

// A file the document names, resolved below the base folder and bounded by
// the context's root; every file looked for goes into the log, so that the
// cache sees a replaced buffer or texture.
bool read_referenced_file(GltfContext& ctx, const std::string& uri, std::vector<uint8_t>& bytes,
                          std::string& path, std::string& error) {
    if (!model_reference_path(ctx.base_folder, uri, ctx.root, path, error)) return false;
    log_file(&gltf_log(ctx), path);
    if (read_file_bytes(path, bytes)) return true;
    std::string second;
    if (ctx.fallback_folder.empty() || !model_reference_path(ctx.fallback_folder, uri, ctx.root, second, error))
        return false;
    log_file(&gltf_log(ctx), second);
    if (!read_file_bytes(second, bytes)) return false;
    path = second;
    return true;
}

bool all_within(const std::vector<double>& v, double limit) {
    for (double x : v)
        if (!finite_within(x, limit)) return false;
    return true;
}

}  // namespace gltf

ModelReadLog& gltf_log(GltfContext& ctx) { return ctx.log ? *ctx.log : ctx.own_log; }

GltfDiagnostics& gltf_diagnostics() {
    static thread_local GltfDiagnostics d;
    return d;
}

Mat4 matrix_from_column_major(const std::vector<double>& n) {
    Mat4 r;
    if (n.size() < 16) return r;
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 4; ++col) r.m[row * 4 + col] = n[static_cast<size_t>(4 * col + row)];
    return r;
}

Mat4 matrix_from_trs(const std::vector<double>& t, const std::vector<double>& q, const std::vector<double>& s) {
    double tx = t.size() > 0 ? t[0] : 0, ty = t.size() > 1 ? t[1] : 0, tz = t.size() > 2 ? t[2] : 0;
    double x = q.size() > 0 ? q[0] : 0, y = q.size() > 1 ? q[1] : 0, z = q.size() > 2 ? q[2] : 0,
           w = q.size() > 3 ? q[3] : 1;
    double sx = s.size() > 0 ? s[0] : 1, sy = s.size() > 1 ? s[1] : 1, sz = s.size() > 2 ? s[2] : 1;
    double len2 = x * x + y * y + z * z + w * w;
    if (len2 > 0) {
        double l = std::sqrt(len2);
        x /= l, y /= l, z /= l, w /= l;
    }
    Mat4 r;
    double rot[9] = {1 - 2 * (y * y + z * z), 2 * (x * y - w * z),     2 * (x * z + w * y),
                     2 * (x * y + w * z),     1 - 2 * (x * x + z * z), 2 * (y * z - w * x),
                     2 * (x * z - w * y),     2 * (y * z + w * x),     1 - 2 * (x * x + y * y)};
    double sc[3] = {sx, sy, sz};
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col) r.m[row * 4 + col] = rot[row * 3 + col] * sc[col];
    r.m[3] = tx, r.m[7] = ty, r.m[11] = tz;
    r.m[12] = r.m[13] = r.m[14] = 0, r.m[15] = 1;
    return r;
}

Mat4 matrix_multiply(const Mat4& a, const Mat4& b) {
    Mat4 r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            double s = 0;
            for (int k = 0; k < 4; ++k) s += a.m[i * 4 + k] * b.m[k * 4 + j];
            r.m[i * 4 + j] = s;
        }
    return r;
}

void transform_point(const Mat4& m, double x, double y, double z, double out[3]) {
    for (int i = 0; i < 3; ++i) out[i] = m.m[i * 4] * x + m.m[i * 4 + 1] * y + m.m[i * 4 + 2] * z + m.m[i * 4 + 3];
}

bool base64_decode(const char* text, size_t length, std::vector<uint8_t>& bytes) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    int8_t table[256];
    std::memset(table, -1, sizeof table);
    for (int i = 0; i < 64; ++i) table[static_cast<uint8_t>(alphabet[i])] = static_cast<int8_t>(i);
    uint32_t acc = 0;
    int bits = 0;
    for (size_t i = 0; i < length; ++i) {
        uint8_t c = static_cast<uint8_t>(text[i]);
        if (c == '\n' || c == '\r' || c == ' ' || c == '=') continue;
        if (table[c] < 0) return false;
        acc = (acc << 6) | static_cast<uint32_t>(table[c]);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<uint8_t>((acc >> bits) & 0xFF));
        }
    }
    return true;
}

bool base64_decode(const std::string& text, std::vector<uint8_t>& bytes) {
    return base64_decode(text.data(), text.size(), bytes);
}

}  // namespace lq
