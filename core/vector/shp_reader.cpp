// Full Shapefile reader: .shp records, .prj text and the .dbf table.
#include "core/vector/shp_reader.h"

#include "core/geom/planar.h"
#include "core/text/numbers.h"
#include "core/vector/byte_io.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

namespace lq {

// The caller must make sure that eight bytes are readable from buf + pos, since nothing is checked
// here.
double read_le_double(const uint8_t* buf, size_t pos) { return get_le_f64(buf + pos); }

namespace {

// Closes the file on every return path, so the early exits of the readers below need no fclose of
// their own.
struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Returns the whole file without trailing spaces, line ends or other control bytes. A path without
// an extension or a file that does not open gives "". The trim compares unsigned bytes: where char
// is signed, a UTF-8 byte of 0x80 or more would be negative and be cut off as well.
std::string read_prj_text(const std::string& path) {
    const std::string prj = shapefile_member(path, ".prj");
    if (prj.empty()) return {};
    FilePtr f(std::fopen(prj.c_str(), "rb"));
    if (!f) return {};
    std::string s;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0) s.append(buf, n);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= 0x20) s.pop_back();
    return s;
}

// One part of a record as it is decoded. z is the mean of its vertex heights, or 0 when the record
// carries none.
struct Part {
    Ring ring;
    double z = 0;
};

// Sorts the rings of one record into outer rings and holes by how deeply they lie inside each
// other. Three nested rings with areas 100, 40 and 10 get depths 0, 1 and 2: the first becomes a
// feature, the second its hole, the third (an island in the lake) a feature of its own. All
// features made here share the record number and the attribute row. Rings under three points are
// dropped.
void nest_rings(std::vector<Part>& parts, const DbfRow* row, int32_t record,
                std::vector<VectorFeature>& out) {
    std::vector<size_t> cand;
    for (size_t i = 0; i < parts.size(); ++i)
        if (parts[i].ring.size() >= 3) cand.push_back(i);
    std::vector<double> area(parts.size(), 0.0);
    for (size_t i : cand) area[i] = ring_area(parts[i].ring);
    // Largest first, so whatever can contain a ring stands before it and the search below only
    // looks back. Equal areas keep their file order, so two such rings can never become each
    // other's parent.
    std::stable_sort(cand.begin(), cand.end(), [&](size_t a, size_t b) { return area[a] > area[b]; });
    size_t n = cand.size();
    // These arrays are indexed by position in cand, not in parts; feature_of holds a position in
    // made, or -1 for a hole.
    std::vector<int> parent(n, -1), depth(n, 0), feature_of(n, -1);
    std::vector<BBox> box(n);
    for (size_t c = 0; c < n; ++c) box[c] = ring_bbox(parts[cand[c]].ring);
    // A long ring (a mainland) is asked about every island in its box.
    std::vector<std::unique_ptr<RingIndex>> tester(n);
    auto inside = [&](size_t c, size_t k) {
        return ring_inside_ring(parts[cand[c]].ring, parts[cand[k]].ring, tester[k]);
    };
    for (size_t c = 0; c < n; ++c) {
        int best = -1;
        for (size_t k = 0; k < c; ++k) {
            // A ring reaching past the other's box is not inside it.
            if (!box[k].holds(box[c]) || !inside(c, k)) continue;
            // Of all rings around this one the smallest is the direct parent. Its depth is already
            // final, because it comes earlier in the order.
            if (best < 0 || area[cand[k]] < area[cand[best]]) best = static_cast<int>(k);
        }
        parent[c] = best;
        depth[c] = best < 0 ? 0 : depth[best] + 1;
    }
    // Collected apart from out, which may already hold the features of earlier records; feature_of
    // would otherwise need an offset.
    std::vector<VectorFeature> made;
    for (size_t c = 0; c < n; ++c) {
        if (depth[c] % 2 == 0) {
            VectorFeature f;
            f.kind = 2;
            f.points = parts[cand[c]].ring;
            f.z = parts[cand[c]].z;
            f.record = record;
            if (row) f.attrs = *row;
            feature_of[c] = static_cast<int>(made.size());
            made.push_back(std::move(f));
        } else if (parent[c] >= 0 && feature_of[parent[c]] >= 0) {
            // A ring of odd depth has a parent of even depth, whose feature was made earlier in
            // this loop.
            made[feature_of[parent[c]]].parts.push_back(parts[cand[c]].ring);
        }
    }
    for (auto& f : made) out.push_back(std::move(f));
}

}  // namespace

// With damaged = 2, lost = 3 and first_lost = 7 the text speaks of 5 records, 3 of them missing
// from number 8 on (numbers shown to users start at 1) and 2 damaged.
std::string shp_read_damage(const ShpReadReport& r, const std::string& file) {
    const int32_t n = r.damaged + r.lost;
    if (n <= 0) return {};
    std::string why;
    if (r.lost > 0) {
        why = "（" + (file.empty() ? std::string() : file + "：") + ".shp 文件不完整，自第 " +
              std::to_string(r.first_lost + 1) + " 条起的 " + std::to_string(r.lost) + " 条记录缺失或被截断";
        if (r.damaged > 0) why += "，另有 " + std::to_string(r.damaged) + " 条记录损坏";
        why += "）";
    } else {
        why = "或超出单要素 64MB 上限";
        if (!file.empty()) why += "（" + file + "）";
    }
    return std::to_string(n) + " 条要素记录无法解析" + why;
}

std::string shp_read_warning(const ShpReadReport& r, const std::string& file) {
    const std::string d = shp_read_damage(r, file);
    return d.empty() ? d : "警告：" + d + "，已跳过（其余要素正常）";
}

namespace {
// A file that is missing or cannot be measured counts as 0 bytes. The error code must be looked
// at, as file_size returns the largest value on failure.
uint64_t file_size_of(const std::string& path) {
    std::error_code ec;
    const auto n = path.empty() ? 0 : std::filesystem::file_size(path, ec);
    return ec ? 0 : static_cast<uint64_t>(n);
}
}  // namespace

bool read_shp_layer(const std::string& path, std::vector<VectorFeature>& features,
                    std::vector<DbfFieldDef>& fields, std::vector<DbfRow>& rows, std::string& prj,
                    std::string& error, bool nest, ShpReadReport* report) {
    // Outputs and report are reset before anything can fail, so a failed open or a bad header
    // leaves no data of an earlier read.
    features.clear();
    fields.clear();
    rows.clear();
    prj.clear();
    ShpReadReport rep;
    if (report) *report = rep;
    FilePtr f(path.empty() ? nullptr : std::fopen(path.c_str(), "rb"));
    if (!f) {
        error = "无法打开 .shp 文件";
        return false;
    }
    prj = read_prj_text(path);
    read_dbf(path, fields, rows);
    {
        const std::string dbf = shapefile_member(path, ".dbf");
        std::error_code ec;
        // Kept apart from rows, which are empty for a table without records too.
        rep.dbf_found = !dbf.empty() && std::filesystem::is_regular_file(dbf, ec);
    }

    // The file's real size bounds what a record length may claim.
    uint64_t file_size = 0;
    if (std::fseek(f.get(), 0, SEEK_END) == 0) {
        long end = std::ftell(f.get());
        if (end > 0) file_size = static_cast<uint64_t>(end);
    }
    std::rewind(f.get());
    uint8_t hdr[100];
    if (std::fread(hdr, 1, 100, f.get()) != 100) {
        error = ".shp 头读取失败";
        return false;
    }
    // The header mixes byte orders: this code and the length at byte 24 are big-endian, the type
    // at byte 32 little-endian.
    if (get_be_i32(hdr) != 9994) {
        error = "不是有效的 SHP 文件";
        return false;
    }
    const int32_t file_type = get_le_i32(hdr + 32);
    // The header's own length: a file shorter than it has lost its end.
    const uint64_t declared = uint64_t(static_cast<uint32_t>(get_be_i32(hdr + 24))) * 2;
    // Only a hint by itself: it counts a record as lost at the end only when the walk also stopped
    // before the last byte of the file.
    bool cut = declared > file_size;
    int skipped = 0;
    int32_t multi = 0;
    size_t record_index = 0;
    std::vector<uint8_t> buf;
    uint64_t pos = 100;
    // The index advances for skipped and null records too, because it is what pairs a shape with
    // its table row. When the loop ends it equals the number of records passed.
    for (;; ++record_index) {
        uint8_t rh[8];
        const size_t got = std::fread(rh, 1, 8, f.get());
        if (got != 8) {
            cut = cut || got > 0;
            break;
        }
        pos += 8;
        int32_t words = get_be_i32(rh + 4);
        if (words <= 0) {
            // No length: nothing after this header can be found.
            cut = true;
            break;
        }
        uint64_t content = uint64_t(words) * 2;
        // Passed over by seeking instead of loading, and counted as damaged.
        if (content > 67108864ull) {
            if (content > 2147483647ull) break;
            if (std::fseek(f.get(), static_cast<long>(content), SEEK_CUR) != 0) break;
            pos += content;
            ++skipped;
            continue;
        }
        // Content the file cannot hold would be a short read: stop before
        // allocating it.
        if (pos > file_size || content > file_size - pos) {
            cut = true;
            break;
        }
        pos += content;
        buf.assign(content, 0);
        if (std::fread(buf.data(), 1, content, f.get()) != content) {
            cut = true;
            break;
        }
        // Null when the table is shorter than the .shp; the feature then gets no attributes from
        // it. The pointer stays valid because rows does not change during the walk.
        const DbfRow* row = record_index < rows.size() ? &rows[record_index] : nullptr;
        if (content < 4) {
            ++skipped;
            continue;
        }
        const uint8_t* r = buf.data();
        int32_t type = get_le_i32(r);
        if (type == 0) {
            rep.null_records.push_back(static_cast<int32_t>(record_index));
            continue;
        }
        if (type == 1 || type == 11 || type == 21) {
            if (content < 20) {
                ++skipped;
                continue;
            }
            VectorFeature ft;
            ft.kind = 1;
            Point2d p{get_le_f64(r + 4), get_le_f64(r + 12)};
            // A point feature holds its position twice.
            ft.points = {p, p};
            if (type == 11 && content >= 28) ft.z = get_le_f64(r + 20);
            // A damaged number is a damaged record: skipped and counted.
            if (!coordinate_pair(p.x, p.y) || !finite_within(ft.z, kMaxCoordinate)) {
                ++skipped;
                continue;
            }
            ft.record = static_cast<int32_t>(record_index);
            if (row) ft.attrs = *row;
            features.push_back(std::move(ft));
            continue;
        }
        bool open_type = type == 3 || type == 13 || type == 23;
        bool closed_type = type == 5 || type == 15 || type == 25;
        if (!open_type && !closed_type) {
            // Multipoints and multipatches are not read; in a layer of
            // another type such a record is damage.
            if (type == file_type && (type == 8 || type == 18 || type == 28 || type == 31)) {
                ++multi;
            } else {
                ++skipped;
            }
            continue;
        }
        if (content < 44) {
            ++skipped;
            continue;
        }
        int32_t n = get_le_i32(r + 36), m = get_le_i32(r + 40);
        // The range tests must come first: a negative count would turn into a huge unsigned number
        // in the size sum. One part of 5 points needs 44 + 4 + 80 = 128 bytes.
        if (n < 1 || n > 10000 || m < 1 || m > 10000000 || content < 44 + 4ull * n + 16ull * m) {
            ++skipped;
            continue;
        }
        bool has_z = type == 13 || type == 15;
        // Heights follow the points after their 16-byte minimum and maximum: for one part of 5
        // points they start at byte 144.
        uint64_t zbase = 44 + 4ull * n + 16ull * m + 16;
        std::vector<Part> parts;
        // A part that starts inside one already taken is damage: starts such
        // as 0, m, 0, m would otherwise copy all the points once per part.
        int32_t taken = 0;
        // Parts reach features only after the whole record has decoded, so a bad vertex in the
        // last part leaves none of the earlier ones behind.
        bool damaged = false;
        for (int32_t i = 0; i < n && !damaged; ++i) {
            int32_t s = get_le_i32(r + 44 + 4 * i);
            int32_t e = (i + 1 < n) ? get_le_i32(r + 44 + 4 * (i + 1)) : m;
            // With starts 0, 5, 0, 5 and 10 points, part one takes 0 to 5, the second ends before
            // it starts, the third starts inside taken points, and the last takes 5 to 10.
            if (s < taken || e > m || int64_t(e) - s < 2) continue;
            taken = e;
            Part part;
            // One place more than the points, for the closing vertex that may be added below.
            part.ring.reserve(e - s + 1);
            const uint8_t* pts = r + 44 + 4 * n;
            double zsum = 0;
            int zcount = 0;
            for (int32_t k = s; k < e && !damaged; ++k) {
                part.ring.push_back({get_le_f64(pts + 16 * k), get_le_f64(pts + 16 * k + 8)});
                damaged = !coordinate_pair(part.ring.back().x, part.ring.back().y);
                if (has_z && in_range(content, zbase + 8ull * k, 8)) {
                    const double z = get_le_f64(r + zbase + 8ull * k);
                    damaged = damaged || !finite_within(z, kMaxCoordinate);
                    zsum += z;
                    ++zcount;
                }
            }
            part.z = zcount ? zsum / zcount : 0;
            if (closed_type && part.ring.size() >= 3) {
                const Point2d& a = part.ring.front();
                const Point2d& b = part.ring.back();
                if (std::fabs(a.x - b.x) > tol::kSameVertex || std::fabs(a.y - b.y) > tol::kSameVertex)
                    part.ring.push_back(a);
            }
            parts.push_back(std::move(part));
        }
        // A damaged number is a damaged record: skipped and counted.
        if (damaged) {
            ++skipped;
            continue;
        }
        // Without nesting each ring, holes included, becomes a feature of its own; line parts are
        // separate features in both modes.
        if (nest && closed_type) {
            nest_rings(parts, row, static_cast<int32_t>(record_index), features);
        } else {
            for (auto& p : parts) {
                VectorFeature ft;
                ft.kind = closed_type ? 2 : 0;
                ft.points = std::move(p.ring);
                ft.z = p.z;
                ft.record = static_cast<int32_t>(record_index);
                if (row) ft.attrs = *row;
                features.push_back(std::move(ft));
            }
        }
    }
    rep.damaged = skipped;
    // How many records the set says there are: the index (.shx) and the
    // table (.dbf) both count them. A .shp that ends before them, or before
    // its own header's length, has lost the rest.
    const uint64_t shx = file_size_of(shapefile_member(path, ".shx"));
    // An index file has a 100-byte header and 8 bytes per record: 180 bytes mean 10 records. If
    // the walk passed 7, then 3 are lost and first_lost is 7.
    const uint64_t expected = std::max<uint64_t>(shx > 100 ? (shx - 100) / 8 : 0, rows.size());
    if (expected > record_index) {
        rep.lost = static_cast<int32_t>(std::min<uint64_t>(expected - record_index, 0x7fffffff));
    } else if (cut && pos < file_size) {
        rep.lost = 1;  // a last record cut short, of a set that does not say how many there were
    }
    if (rep.lost > 0) rep.first_lost = static_cast<int32_t>(record_index);
    if (features.empty() && multi > 0 && skipped == 0) rep.other_type = file_type == 31 ? 31 : 8;
    // Handed over before the empty check, so a caller also learns why a layer gave no features.
    if (report) *report = rep;
    if (features.empty()) {
        error = rep.other_type == 8    ? "不支持的几何类型：多点（MultiPoint）"
                : rep.other_type == 31 ? "不支持的几何类型：多面体（MultiPatch）"
                                       : "没有几何要素";
        return false;
    }
    const std::string warn = shp_read_warning(rep);
    // On success error is written only when there is a warning; otherwise it keeps what the caller
    // had in it.
    if (!warn.empty()) error = warn;
    return true;
}

}  // namespace lq
