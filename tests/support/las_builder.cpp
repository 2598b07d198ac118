/*
 * Builds LAS files byte by byte from a LasTestFile and parses such files into a LasTestRead, so
 * tests can check both readers and writers. bytes() lays out header, variable records, points and
 * extended records in that order, because later parts fix offsets and counts in the header.
 * Overrides for lengths, counts and offsets let a test state values that disagree with the
 * contents. read_las() mirrors the layout, and both directions rely on the same field positions.
 */
#include "tests/support/las_builder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace lqtest {

// Length of a point record by format. Format 3, for example, is 20 basic bytes, 8 of GPS time and
// 6 of colour, 34 in total. A format outside 0 to 10 gets the length of format 0.
int las_test_standard_length(int f) {
    static const int len[11] = {20, 28, 26, 34, 57, 63, 30, 36, 38, 59, 67};
    return f >= 0 && f <= 10 ? len[f] : 20;
}

namespace {
// Writes a value at a fixed offset and grows the buffer with zeros if needed. The bytes go out in
// host order, which matches the file on a little-endian machine.
template <class T>
void at(std::vector<uint8_t>& b, size_t off, T v) {
    if (b.size() < off + sizeof v) b.resize(off + sizeof v);
    std::memcpy(b.data() + off, &v, sizeof v);
}
}  // namespace

std::vector<uint8_t> LasTestFile::bytes() const {
    const bool v14 = version_minor >= 4;
    const uint16_t hsize = v14 ? 375 : 227;
    // The variable records are assembled first, since their total size decides where the points
    // begin.
    std::vector<uint8_t> vlr;
    std::vector<LasTestVlr> all;
    // The text is stored with its terminating zero, which counts in the record's length.
    if (!wkt.empty()) all.push_back({"LASF_Projection", 2112, wkt + std::string(1, '\0')});
    all.insert(all.end(), vlrs.begin(), vlrs.end());
    for (const auto& v : all) {
        const size_t at = vlr.size();
        // 54 bytes of record header precede the data; the fields that are not filled in stay zero.
        vlr.resize(at + 54 + v.data.size(), 0);
        // The identifier field has 16 bytes. A longer name is cut, and one of exactly 16 has no
        // terminator.
        std::memcpy(vlr.data() + at + 2, v.user_id.data(), std::min<size_t>(16, v.user_id.size()));
        // The length field has 16 bits, so the data must not exceed 65535 bytes. Larger data
        // belongs in evlrs, whose length field has 64 bits.
        uint16_t rid = v.record_id, len = static_cast<uint16_t>(v.data.size());
        std::memcpy(vlr.data() + at + 18, &rid, 2);
        std::memcpy(vlr.data() + at + 20, &len, 2);
        std::memcpy(vlr.data() + at + 54, v.data.data(), v.data.size());
    }
    const int rl = record_length > 0 ? record_length : las_test_standard_length(format);
    const int64_t off = point_data_offset >= 0 ? point_data_offset : hsize + static_cast<int64_t>(vlr.size());
    // Covers the stated offset as well as the header and variable records. An offset of 300 on a
    // bare 227-byte header leaves 73 zero bytes before the points; an offset of 100 is stated as
    // it is, but the points still begin at 227.
    std::vector<uint8_t> b(static_cast<size_t>(std::max<int64_t>(off, hsize + vlr.size())), 0);
    std::memcpy(b.data(), "LASF", 4);
    b[24] = 1;
    b[25] = static_cast<uint8_t>(version_minor);
    std::memcpy(b.data() + 26, "lqtest", 6);
    std::memcpy(b.data() + 58, "las_builder", 11);
    at<uint16_t>(b, 94, hsize);
    at<uint32_t>(b, 96, static_cast<uint32_t>(off));
    at<uint32_t>(b, 100, static_cast<uint32_t>(all.size()));
    at<uint16_t>(b, 6, global_encoding);
    // Sets just the marker bit, so format 3 becomes 0x83. The points themselves are still written
    // uncompressed.
    b[104] = static_cast<uint8_t>(format | (compressed_bit ? 0x80 : 0));
    at<uint16_t>(b, 105, static_cast<uint16_t>(rl));
    const int64_t n = static_cast<int64_t>(points.size());
    // A negative legacy_count means the real number of points; zero is a valid override and is
    // written as such.
    at<uint32_t>(b, 107, static_cast<uint32_t>(legacy_count >= 0 ? legacy_count : n));
    double lo[3] = {mn[0], mn[1], mn[2]}, hi[3] = {mx[0], mx[1], mx[2]};
    // Without points, or with auto_bounds off, mn and mx go out as the test set them. The 1e300
    // start values would otherwise end up in the header.
    if (auto_bounds && !points.empty()) {
        for (int k = 0; k < 3; ++k) {
            lo[k] = 1e300;
            hi[k] = -1e300;
        }
        for (const auto& p : points) {
            const int32_t v[3] = {p.X, p.Y, p.Z};
            for (int k = 0; k < 3; ++k) {
                // Bounds are in real coordinates: X = 1234 with scale 0.01 and offset 500000 gives
                // 500012.34.
                double c = v[k] * scale[k] + offset[k];
                lo[k] = std::min(lo[k], c);
                hi[k] = std::max(hi[k], c);
            }
        }
    }
    for (int k = 0; k < 3; ++k) {
        at<double>(b, 131 + 8 * k, scale[k]);
        at<double>(b, 155 + 8 * k, offset[k]);
        // Each axis stores its maximum before its minimum: 179 and 187 for x, 195 and 203 for y,
        // 211 and 219 for z.
        at<double>(b, 179 + 16 * k, hi[k]);
        at<double>(b, 187 + 16 * k, lo[k]);
    }
    // This field exists in the 375-byte header alone; in the shorter one the offset lies past the
    // header, where other data goes.
    if (v14) at<uint64_t>(b, 247, static_cast<uint64_t>(count64 >= 0 ? count64 : n));
    if (!vlr.empty()) std::memcpy(b.data() + hsize, vlr.data(), vlr.size());
    // Records follow the header even when the stated offset lies elsewhere,
    // so that a wrong offset can be tested on an otherwise sound file.
    b.resize(static_cast<size_t>(std::max<int64_t>(off, hsize + static_cast<int64_t>(vlr.size()))));
    // Position of the colour within the record, or -1 when the format has none. In formats 3 and 5
    // it follows the GPS time, 20 + 8 = 28.
    const int rgb_at = format == 2 ? 20 : (format == 3 || format == 5) ? 28 : (format == 7 || format == 8 || format == 10) ? 30 : -1;
    const int gps_at = (format == 1 || (format >= 3 && format <= 5)) ? 20 : format >= 6 ? 22 : -1;
    // Formats from 6 on have a second flag byte at 15, which moves the classification to 16.
    const int cls_at = format < 6 ? 15 : 16;
    for (const auto& p : points) {
        // Room for every field of the format; a shorter stated length cuts it.
        std::vector<uint8_t> r(static_cast<size_t>(std::max(rl, 80)), 0);
        std::memcpy(r.data(), &p.X, 4);
        std::memcpy(r.data() + 4, &p.Y, 4);
        std::memcpy(r.data() + 8, &p.Z, 4);
        std::memcpy(r.data() + 12, &p.intensity, 2);
        r[14] = p.return_byte;
        r[cls_at] = p.classification;
        r[17] = p.user;
        if (format < 6) {
            // The older formats have one signed byte for the angle, so -15 is stored as 0xF1. The
            // newer ones take the 16-bit value whole.
            r[16] = static_cast<uint8_t>(static_cast<int8_t>(p.scan));
            std::memcpy(r.data() + 18, &p.source_id, 2);
        } else {
            r[15] = p.flags_byte;
            std::memcpy(r.data() + 18, &p.scan, 2);
            std::memcpy(r.data() + 20, &p.source_id, 2);
            if (format == 8 || format == 10) std::memcpy(r.data() + 36, &p.nir, 2);
        }
        if (gps_at >= 0) std::memcpy(r.data() + gps_at, &p.gps, 8);
        if (rgb_at >= 0) {
            std::memcpy(r.data() + rgb_at, &p.r, 2);
            std::memcpy(r.data() + rgb_at + 2, &p.g, 2);
            std::memcpy(r.data() + rgb_at + 4, &p.b, 2);
        }
        // Cuts or pads to the stated length: format 3 with a length of 20 loses its GPS time and
        // colour, while a length of 40 ends in zeros.
        b.insert(b.end(), r.begin(), r.begin() + rl);
    }
    if (v14 && !evlrs.empty()) {
        // The start of the extended records is known only now that the points are in place, so the
        // header is filled in afterwards. Without such records both fields stay zero.
        at<uint64_t>(b, 235, b.size());
        at<uint32_t>(b, 243, static_cast<uint32_t>(evlrs.size()));
        for (const auto& e : evlrs) {
            const size_t p = b.size();
            b.resize(p + 60 + e.data.size(), 0);
            std::memcpy(b.data() + p + 2, e.user_id.data(), std::min<size_t>(16, e.user_id.size()));
            std::memcpy(b.data() + p + 18, &e.record_id, 2);
            const uint64_t len = e.data.size();
            std::memcpy(b.data() + p + 20, &len, 8);
            std::memcpy(b.data() + p + 60, e.data.data(), e.data.size());
        }
    }
    return b;
}

namespace {
// Reads a value, or zero when it would run past the end, so a short buffer is never read beyond
// its bounds here.
template <class T>
T get(const std::vector<uint8_t>& b, size_t off) {
    T v{};
    if (off + sizeof v <= b.size()) std::memcpy(&v, b.data() + off, sizeof v);
    return v;
}
// The n bytes must lie within b, which the callers check first. Without a zero byte the whole
// field is returned.
std::string zstr(const std::vector<uint8_t>& b, size_t off, size_t n) {
    std::string s(reinterpret_cast<const char*>(b.data() + off), n);
    return s.substr(0, s.find('\0'));
}
}  // namespace

double LasTestRead::coord(size_t i, int a) const {
    const int32_t v[3] = {points[i].X, points[i].Y, points[i].Z};
    return v[a] * scale[a] + offset[a];
}

// Clears o first and fills it as it goes. On false it can hold the header and the records read up
// to the fault, so callers should not use it then.
bool read_las(const std::vector<uint8_t>& b, LasTestRead& o) {
    o = LasTestRead{};
    if (b.size() < 227 || std::memcmp(b.data(), "LASF", 4) != 0) return false;
    o.version_minor = b[25];
    o.global_encoding = get<uint16_t>(b, 6);
    o.header_size = get<uint16_t>(b, 94);
    const uint32_t offset = get<uint32_t>(b, 96);
    const uint32_t nvlr = get<uint32_t>(b, 100);
    // Drops the two top bits, including the compression marker that bytes() can set.
    o.format = b[104] & 0x3F;
    o.record_length = get<uint16_t>(b, 105);
    o.legacy_count = get<uint32_t>(b, 107);
    // The 32-bit count serves older files and is replaced below when the header is long enough to
    // contain the 64-bit one.
    o.count = o.legacy_count;
    for (int k = 0; k < 5; ++k) o.by_return[k] = get<uint32_t>(b, 111 + 4 * k);
    for (int k = 0; k < 3; ++k) {
        o.scale[k] = get<double>(b, 131 + 8 * k);
        o.offset[k] = get<double>(b, 155 + 8 * k);
        o.mx[k] = get<double>(b, 179 + 16 * k);
        o.mn[k] = get<double>(b, 187 + 16 * k);
    }
    if (o.version_minor >= 4 && o.header_size >= 375) {
        o.count = get<uint64_t>(b, 247);
        for (int k = 0; k < 15; ++k) o.by_return[k] = get<uint64_t>(b, 255 + 8 * k);
    }
    // Walks from the end of the header and not back from the point offset, so a wrong offset does
    // not disturb the variable records.
    size_t p = o.header_size;
    for (uint32_t i = 0; i < nvlr; ++i) {
        if (p + 54 > b.size()) return false;
        LasTestVlr v;
        v.user_id = zstr(b, p + 2, 16);
        v.record_id = get<uint16_t>(b, p + 18);
        const uint16_t len = get<uint16_t>(b, p + 20);
        // Checked before the copy, since the length comes from the file and may reach past its
        // end.
        if (p + 54 + len > b.size()) return false;
        v.data.assign(reinterpret_cast<const char*>(b.data() + p + 54), len);
        o.vlrs.push_back(v);
        p += 54 + len;
    }
    const int f = o.format;
    const int rgb_at = f == 2 ? 20 : (f == 3 || f == 5) ? 28 : (f == 7 || f == 8 || f == 10) ? 30 : -1;
    const int gps_at = (f == 1 || (f >= 3 && f <= 5)) ? 20 : f >= 6 ? 22 : -1;
    // Rejects a file with fewer bytes than its count and length demand; get() alone would turn the
    // missing ones into zeros.
    if (offset + o.count * o.record_length > b.size()) return false;
    for (uint64_t i = 0; i < o.count; ++i) {
        const size_t r = offset + i * o.record_length;
        LasTestPoint q;
        q.X = get<int32_t>(b, r);
        q.Y = get<int32_t>(b, r + 4);
        q.Z = get<int32_t>(b, r + 8);
        q.intensity = get<uint16_t>(b, r + 12);
        q.return_byte = b[r + 14];
        q.user = b[r + 17];
        if (f < 6) {
            q.classification = b[r + 15];
            q.scan = static_cast<int8_t>(b[r + 16]);
            q.source_id = get<uint16_t>(b, r + 18);
        } else {
            q.flags_byte = b[r + 15];
            q.classification = b[r + 16];
            q.scan = get<int16_t>(b, r + 18);
            q.source_id = get<uint16_t>(b, r + 20);
            if (f == 8 || f == 10) q.nir = get<uint16_t>(b, r + 36);
        }
        if (gps_at >= 0) q.gps = get<double>(b, r + gps_at);
        if (rgb_at >= 0) {
            q.r = get<uint16_t>(b, r + rgb_at);
            q.g = get<uint16_t>(b, r + rgb_at + 2);
            q.b = get<uint16_t>(b, r + rgb_at + 4);
        }
        o.points.push_back(q);
    }
    if (o.version_minor >= 4 && o.header_size >= 375) {
        size_t e = static_cast<size_t>(get<uint64_t>(b, 235));
        const uint32_t ne = get<uint32_t>(b, 243);
        // An offset of zero means that there are no extended records, whatever the count says.
        for (uint32_t i = 0; i < ne && e > 0; ++i) {
            if (e + 60 > b.size()) return false;
            LasTestVlr v;
            v.user_id = zstr(b, e + 2, 16);
            v.record_id = get<uint16_t>(b, e + 18);
            const uint64_t len = get<uint64_t>(b, e + 20);
            if (e + 60 + len > b.size()) return false;
            v.data.assign(reinterpret_cast<const char*>(b.data() + e + 60), static_cast<size_t>(len));
            o.evlrs.push_back(v);
            e += 60 + static_cast<size_t>(len);
        }
    }
    return true;
}

// Looks up a key in a GeoTIFF key directory of 16-bit words: four words of header, then four per
// key. Words past the end read as 0. In geo_key_directory(4547, false), key 3072 is the third
// entry, so its identifier is word 12 and its value, 4547, word 15.
int geo_key(const std::string& dir, int key) {
    auto at = [&](size_t i) {
        uint16_t v = 0;
        if (2 * i + 2 <= dir.size()) std::memcpy(&v, dir.data() + 2 * i, 2);
        return v;
    };
    const size_t keys = at(3);
    // A second word of 0 means that the value is held in the entry itself. Keys that point to
    // other tags are passed over, so they give -1 like absent ones.
    for (size_t k = 0; k < keys; ++k)
        if (at(4 + 4 * k) == key && at(5 + 4 * k) == 0) return at(7 + 4 * k);
    return -1;
}

std::string geo_key_directory(int epsg, bool geographic) {
    // version 1.1.0, three keys: model type, raster type (pixel is area), the CRS code
    const uint16_t k[] = {1, 1, 0, 3, 1024, 0, 1, static_cast<uint16_t>(geographic ? 2 : 1), 1025, 0, 1, 1,
                          static_cast<uint16_t>(geographic ? 2048 : 3072), 0, 1, static_cast<uint16_t>(epsg)};
    // The length is passed explicitly, since the words contain zero bytes that would end a C
    // string: 16 words make 32 bytes.
    return std::string(reinterpret_cast<const char*>(k), sizeof k);
}

bool LasTestFile::write(const std::string& path) const { return write_bytes(path, bytes()); }

// A file that cannot be opened and an empty one both give an empty vector, which read_las()
// rejects as too short.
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
