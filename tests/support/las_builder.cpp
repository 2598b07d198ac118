#include "tests/support/las_builder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace lqtest {

int las_test_standard_length(int f) {
    static const int len[11] = {20, 28, 26, 34, 57, 63, 30, 36, 38, 59, 67};
    return f >= 0 && f <= 10 ? len[f] : 20;
}

namespace {
template <class T>
void at(std::vector<uint8_t>& b, size_t off, T v) {
    if (b.size() < off + sizeof v) b.resize(off + sizeof v);
    std::memcpy(b.data() + off, &v, sizeof v);
}
}  // namespace

std::vector<uint8_t> LasTestFile::bytes() const {
    const bool v14 = version_minor >= 4;
    const uint16_t hsize = v14 ? 375 : 227;
    std::vector<uint8_t> vlr;
    if (!wkt.empty()) {
        vlr.resize(54 + wkt.size() + 1, 0);
        std::memcpy(vlr.data() + 2, "LASF_Projection", 15);
        uint16_t rid = 2112, len = static_cast<uint16_t>(wkt.size() + 1);
        std::memcpy(vlr.data() + 18, &rid, 2);
        std::memcpy(vlr.data() + 20, &len, 2);
        std::memcpy(vlr.data() + 54, wkt.data(), wkt.size());
    }
    const int rl = record_length > 0 ? record_length : las_test_standard_length(format);
    const int64_t off = point_data_offset >= 0 ? point_data_offset : hsize + static_cast<int64_t>(vlr.size());
    std::vector<uint8_t> b(static_cast<size_t>(std::max<int64_t>(off, hsize + vlr.size())), 0);
    std::memcpy(b.data(), "LASF", 4);
    b[24] = 1;
    b[25] = static_cast<uint8_t>(version_minor);
    std::memcpy(b.data() + 26, "lqtest", 6);
    std::memcpy(b.data() + 58, "las_builder", 11);
    at<uint16_t>(b, 94, hsize);
    at<uint32_t>(b, 96, static_cast<uint32_t>(off));
    at<uint32_t>(b, 100, vlr.empty() ? 0u : 1u);
    b[104] = static_cast<uint8_t>(format | (compressed_bit ? 0x80 : 0));
    at<uint16_t>(b, 105, static_cast<uint16_t>(rl));
    const int64_t n = static_cast<int64_t>(points.size());
    at<uint32_t>(b, 107, static_cast<uint32_t>(legacy_count >= 0 ? legacy_count : n));
    double lo[3] = {mn[0], mn[1], mn[2]}, hi[3] = {mx[0], mx[1], mx[2]};
    if (auto_bounds && !points.empty()) {
        for (int k = 0; k < 3; ++k) {
            lo[k] = 1e300;
            hi[k] = -1e300;
        }
        for (const auto& p : points) {
            const int32_t v[3] = {p.X, p.Y, p.Z};
            for (int k = 0; k < 3; ++k) {
                double c = v[k] * scale[k] + offset[k];
                lo[k] = std::min(lo[k], c);
                hi[k] = std::max(hi[k], c);
            }
        }
    }
    for (int k = 0; k < 3; ++k) {
        at<double>(b, 131 + 8 * k, scale[k]);
        at<double>(b, 155 + 8 * k, offset[k]);
        at<double>(b, 179 + 16 * k, hi[k]);
        at<double>(b, 187 + 16 * k, lo[k]);
    }
    if (v14) at<uint64_t>(b, 247, static_cast<uint64_t>(count64 >= 0 ? count64 : n));
    if (!vlr.empty()) std::memcpy(b.data() + hsize, vlr.data(), vlr.size());
    // Records follow the header even when the stated offset lies elsewhere,
    // so that a wrong offset can be tested on an otherwise sound file.
    b.resize(static_cast<size_t>(std::max<int64_t>(off, hsize + static_cast<int64_t>(vlr.size()))));
    const int rgb_at = format == 2 ? 20 : (format == 3 || format == 5) ? 28 : (format == 7 || format == 8 || format == 10) ? 30 : -1;
    const int gps_at = (format == 1 || (format >= 3 && format <= 5)) ? 20 : format >= 6 ? 22 : -1;
    const int cls_at = format < 6 ? 15 : 16;
    for (const auto& p : points) {
        // Room for every field of the format; a shorter stated length cuts it.
        std::vector<uint8_t> r(static_cast<size_t>(std::max(rl, 80)), 0);
        std::memcpy(r.data(), &p.X, 4);
        std::memcpy(r.data() + 4, &p.Y, 4);
        std::memcpy(r.data() + 8, &p.Z, 4);
        std::memcpy(r.data() + 12, &p.intensity, 2);
        r[cls_at] = p.classification;
        if (gps_at >= 0) std::memcpy(r.data() + gps_at, &p.gps, 8);
        if (rgb_at >= 0) {
            std::memcpy(r.data() + rgb_at, &p.r, 2);
            std::memcpy(r.data() + rgb_at + 2, &p.g, 2);
            std::memcpy(r.data() + rgb_at + 4, &p.b, 2);
        }
        b.insert(b.end(), r.begin(), r.begin() + rl);
    }
    return b;
}

bool LasTestFile::write(const std::string& path) const { return write_bytes(path, bytes()); }

std::vector<uint8_t> read_bytes(const std::string& path) {
    std::vector<uint8_t> out;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
    return out;
}

}  // namespace lqtest
