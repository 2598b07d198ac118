// Full Shapefile reader: .shp records, .prj text and the .dbf table.
#include "core/vector/shp_reader.h"

#include "core/text/numbers.h"
#include "core/vector/byte_io.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

namespace lq {

double read_le_double(const uint8_t* buf, size_t pos) { return get_le_f64(buf + pos); }

double ring_signed_area(const Ring& r) {
    size_t n = r.size();
    if (n == 0) return 0;
    // Taken about the first vertex: products of zone-prefixed eastings
    // (38,500,000 m) would lose the square decimetres of a parcel.
    const double x0 = r[0].x, y0 = r[0].y;
    double s = 0;
    for (size_t i = 0; i < n; ++i) {
        const Point2d& a = r[i];
        const Point2d& b = r[(i + 1) % n];
        s += (a.x - x0) * (b.y - y0) - (b.x - x0) * (a.y - y0);
    }
    return s * 0.5;
}

bool point_in_ring(double x, double y, const Ring& r) {
    size_t n = r.size();
    if (n == 0) return false;
    bool in = false;
    for (size_t i = 0, j = n - 1; i < n; j = i++) {
        const Point2d& pi = r[i];
        const Point2d& pj = r[j];
        if ((pi.y > y) != (pj.y > y) && x < (pj.x - pi.x) * (y - pi.y) / (pj.y - pi.y) + pi.x)
            in = !in;
    }
    return in;
}

namespace {
// Whether a point lies on a ring's boundary, to within the rounding of
// coordinates of its size.
bool on_ring_boundary(const Point2d& p, const Ring& r) {
    const double eps = 1e-9 * (1 + std::max(std::fabs(p.x), std::fabs(p.y)));
    for (size_t i = 0, n = r.size(); i < n; ++i) {
        const Point2d& a = r[i];
        const Point2d& b = r[(i + 1) % n];
        const double dx = b.x - a.x, dy = b.y - a.y, len2 = dx * dx + dy * dy;
        double t = len2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2 : 0;
        t = std::clamp(t, 0.0, 1.0);
        const double ex = a.x + t * dx - p.x, ey = a.y + t * dy - p.y;
        if (ex * ex + ey * ey <= eps * eps) return true;
    }
    return false;
}
}  // namespace

RingBox ring_box(const Ring& r) {
    RingBox b;
    if (r.empty()) return b;
    b = {r[0].x, r[0].y, r[0].x, r[0].y};
    for (const Point2d& p : r) {
        b.x0 = std::min(b.x0, p.x), b.x1 = std::max(b.x1, p.x);
        b.y0 = std::min(b.y0, p.y), b.y1 = std::max(b.y1, p.y);
    }
    return b;
}

bool ring_inside_ring(const Ring& child, const Ring& parent) {
    if (child.empty() || parent.empty()) return false;
    for (const Point2d& p : child)
        if (!on_ring_boundary(p, parent)) return point_in_ring(p.x, p.y, parent);
    for (size_t i = 0, n = child.size(); i < n; ++i) {
        const Point2d m{(child[i].x + child[(i + 1) % n].x) / 2, (child[i].y + child[(i + 1) % n].y) / 2};
        if (!on_ring_boundary(m, parent)) return point_in_ring(m.x, m.y, parent);
    }
    return point_in_ring(child[0].x, child[0].y, parent);
}

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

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

struct Part {
    Ring ring;
    double z = 0;
};

void nest_rings(std::vector<Part>& parts, const DbfRow* row, int32_t record,
                std::vector<VectorFeature>& out) {
    std::vector<size_t> cand;
    for (size_t i = 0; i < parts.size(); ++i)
        if (parts[i].ring.size() >= 3) cand.push_back(i);
    std::vector<double> area(parts.size(), 0.0);
    for (size_t i : cand) area[i] = std::fabs(ring_signed_area(parts[i].ring));
    std::stable_sort(cand.begin(), cand.end(), [&](size_t a, size_t b) { return area[a] > area[b]; });
    size_t n = cand.size();
    std::vector<int> parent(n, -1), depth(n, 0), feature_of(n, -1);
    std::vector<RingBox> box(n);
    for (size_t c = 0; c < n; ++c) box[c] = ring_box(parts[cand[c]].ring);
    for (size_t c = 0; c < n; ++c) {
        int best = -1;
        for (size_t k = 0; k < c; ++k) {
            // A ring reaching past the other's box is not inside it.
            if (!box[k].holds(box[c]) || !ring_inside_ring(parts[cand[c]].ring, parts[cand[k]].ring)) continue;
            if (best < 0 || area[cand[k]] < area[cand[best]]) best = static_cast<int>(k);
        }
        parent[c] = best;
        depth[c] = best < 0 ? 0 : depth[best] + 1;
    }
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
            made[feature_of[parent[c]]].parts.push_back(parts[cand[c]].ring);
        }
    }
    for (auto& f : made) out.push_back(std::move(f));
}

}  // namespace

bool read_shp_layer(const std::string& path, std::vector<VectorFeature>& features,
                    std::vector<DbfFieldDef>& fields, std::vector<DbfRow>& rows, std::string& prj,
                    std::string& error, bool nest) {
    features.clear();
    fields.clear();
    rows.clear();
    prj.clear();
    FilePtr f(path.empty() ? nullptr : std::fopen(path.c_str(), "rb"));
    if (!f) {
        error = "无法打开 .shp 文件";
        return false;
    }
    prj = read_prj_text(path);
    read_dbf(path, fields, rows);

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
    if (get_be_i32(hdr) != 9994) {
        error = "不是有效的 SHP 文件";
        return false;
    }
    int skipped = 0;
    size_t record_index = 0;
    std::vector<uint8_t> buf;
    uint64_t pos = 100;
    for (;; ++record_index) {
        uint8_t rh[8];
        if (std::fread(rh, 1, 8, f.get()) != 8) break;
        pos += 8;
        int32_t words = get_be_i32(rh + 4);
        if (words <= 0) break;
        uint64_t content = uint64_t(words) * 2;
        if (content > 67108864ull) {
            if (content > 2147483647ull) break;
            if (std::fseek(f.get(), static_cast<long>(content), SEEK_CUR) != 0) break;
            pos += content;
            ++skipped;
            continue;
        }
        // Content the file cannot hold would be a short read: stop before
        // allocating it.
        if (pos > file_size || content > file_size - pos) break;
        pos += content;
        buf.assign(content, 0);
        if (std::fread(buf.data(), 1, content, f.get()) != content) break;
        const DbfRow* row = record_index < rows.size() ? &rows[record_index] : nullptr;
        if (content < 4) {
            ++skipped;
            continue;
        }
        const uint8_t* r = buf.data();
        int32_t type = get_le_i32(r);
        if (type == 1 || type == 11 || type == 21) {
            if (content < 20) {
                ++skipped;
                continue;
            }
            VectorFeature ft;
            ft.kind = 1;
            Point2d p{get_le_f64(r + 4), get_le_f64(r + 12)};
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
        if (!open_type && !closed_type) continue;
        if (content < 44) {
            ++skipped;
            continue;
        }
        int32_t n = get_le_i32(r + 36), m = get_le_i32(r + 40);
        if (n < 1 || n > 10000 || m < 1 || m > 10000000 || content < 44 + 4ull * n + 16ull * m) {
            ++skipped;
            continue;
        }
        bool has_z = type == 13 || type == 15;
        uint64_t zbase = 44 + 4ull * n + 16ull * m + 16;
        std::vector<Part> parts;
        // A part that starts inside one already taken is damage: starts such
        // as 0, m, 0, m would otherwise copy all the points once per part.
        int32_t taken = 0;
        bool damaged = false;
        for (int32_t i = 0; i < n && !damaged; ++i) {
            int32_t s = get_le_i32(r + 44 + 4 * i);
            int32_t e = (i + 1 < n) ? get_le_i32(r + 44 + 4 * (i + 1)) : m;
            if (s < taken || e > m || int64_t(e) - s < 2) continue;
            taken = e;
            Part part;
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
                if (std::fabs(a.x - b.x) > 1e-9 || std::fabs(a.y - b.y) > 1e-9) part.ring.push_back(a);
            }
            parts.push_back(std::move(part));
        }
        // A damaged number is a damaged record: skipped and counted.
        if (damaged) {
            ++skipped;
            continue;
        }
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
    if (features.empty()) {
        error = "没有几何要素";
        return false;
    }
    if (skipped > 0) {
        char msg[200];
        std::snprintf(msg, sizeof msg,
                      "警告：%d 条要素记录无法解析或超出单要素 64MB 上限，已跳过（其余要素正常）", skipped);
        error = msg;
    }
    return true;
}

}  // namespace lq
