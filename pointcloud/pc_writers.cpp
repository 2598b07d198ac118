/*
 * Writes a cloud as LAS, PLY or plain text, and reports what a chosen format leaves out. For LAS,
 * plan_las settles version, format, scale, offset and carried records before the file is opened,
 * so the header can be written complete and first; the points are then encoded in rounds, with one
 * buffer being written while the next is filled. The text formats go out point by point. Output
 * passes through OutFile, whose remembered failure is read at close, and a failed file is removed.
 * The reporting functions repeat the planner's choices and must change together with them.
 */
#include "pointcloud/pc_writers.h"

#include "core/platform/platform.h"
#include "core/task/worker_thread.h"
#include "core/text/numbers.h"
#include "pointcloud/las_crs.h"
#include "pointcloud/las_reader.h"
#include "pointcloud/pc_parallel.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>
#include <vector>

namespace lq {

namespace {

// Fields lie at unaligned offsets, such as 105 in the LAS header, where a direct store through a
// cast pointer would be undefined. The bytes keep the machine's order, and LAS expects
// little-endian.
template <class T>
void put(uint8_t* p, T v) {
    std::memcpy(p, &v, sizeof v);
}

std::string write_failed(const std::string& path) {
    return "写入输出文件失败（磁盘已满或无写权限）：" + path;
}

// Buffered writer that remembers the first failure, so a full disk is a
// failure and never a short file reported as success.
class OutFile {
public:
    // Takes over the open file: from here on it is closed by close() or, on an early exit, by the
    // destructor.
    explicit OutFile(std::FILE* f) : f_(f) { buf_.reserve(kCap); }
    ~OutFile() {
        if (f_) std::fclose(f_);
    }
    void append(const char* s, size_t n) {
        if (buf_.size() + n > kCap) flush();
        if (n >= kCap / 4) {  // large blocks go out as they are
            if (ok_ && std::fwrite(s, 1, n, f_) != n) ok_ = false;
            return;
        }
        buf_.insert(buf_.end(), s, s + n);
    }
    void append(const std::string& s) { append(s.data(), s.size()); }
    // The buffer is emptied even after a failure, so a long run of appends to a full disk does not
    // pile up in memory.
    void flush() {
        if (!buf_.empty() && ok_) {
            if (std::fwrite(buf_.data(), 1, buf_.size(), f_) != buf_.size()) ok_ = false;
        }
        buf_.clear();
    }
    // To be called once, since it gives up the file. The result covers the earlier writes too, and
    // fclose itself counts because the last bytes held by stdio may only then meet a full disk.
    bool close() {
        flush();
        if (std::fclose(f_) != 0) ok_ = false;
        f_ = nullptr;
        return ok_;
    }
    bool ok() const { return ok_; }
    // Hands what is written so far to the disk now, so that the flush before
    // the commit finds little left to do.
    void start_writeback() {
        // Bytes still in stdio's buffer are unknown to the system, so they are pushed out before
        // write-back is asked for. What waits in buf_ is not part of this.
        if (ok_ && std::fflush(f_) != 0) ok_ = false;
        if (ok_) start_file_writeback(f_);
    }
    // A value that cannot be written makes the file a failure like a short write.
    void fail() { ok_ = false; }

private:
    static constexpr size_t kCap = 1 << 22;
    std::FILE* f_;
    std::vector<char> buf_;
    bool ok_ = true;
};

// Nothing of a refused value reaches the file, but the failure is kept and makes close() return
// false, so the caller removes the output.
void put_fixed6(OutFile& o, double v) {
    std::string s;
    if (!append_coordinate(s, v, 6)) {
        o.fail();
        return;
    }
    o.append(s);
}

// The separating blank is part of the output, so 255 becomes a blank and three digits and callers
// add no separator of their own. Sixteen bytes hold the blank and the ten digits of the largest
// 32-bit value.
void put_uint(OutFile& o, unsigned v) {
    char b[16];
    b[0] = ' ';
    auto r = std::to_chars(b + 1, b + sizeof b, v);
    o.append(b, static_cast<size_t>(r.ptr - b));
}

// Point i's coordinates as the text formats write them: three fixed
// six-decimal numbers with one blank between.
void put_xyz6(OutFile& o, const PointCloud& c, size_t i) {
    put_fixed6(o, c.xyz[3 * i]);
    o.append(" ", 1);
    put_fixed6(o, c.xyz[3 * i + 1]);
    o.append(" ", 1);
    put_fixed6(o, c.xyz[3 * i + 2]);
}

// The text writers report every 65,536 points, and only a new percentage.
void report_text_progress(size_t i, size_t n, int& last, ProgressFn progress, void* user) {
    // The test passes for multiples of 65,536, zero included. With a million points the calls at
    // 0, 65,536 and 131,072 give 0, 6 and 13. Callers start last at -1 so that the first 0 is
    // reported.
    if ((i & 0xFFFF) != 0) return;
    const int p = static_cast<int>(static_cast<double>(i) * 100.0 / static_cast<double>(n));
    if (p == last) return;
    report_progress(progress, user, p);
    last = p;
}

// What a LAS output holds, decided before the file is opened.
struct LasPlan {
    bool v14 = false;
    // The defaults describe LAS 1.2 point format 0: records of 20 bytes after a header of 227.
    int32_t format = 0, record_length = 20, header_size = 227;
    int32_t extra_at = 0, extra = 0;  // the records' extra bytes, after the format's fields
    double scale[3] = {0.001, 0.001, 0.001}, offset[3] = {0, 0, 0};
    double mn[3], mx[3];
    bool colour_8bit = false;
    // These point into the record lists of the cloud's header, so the cloud must outlive the plan
    // and those lists must not change meanwhile.
    std::vector<const LasVlr*> vlrs, evlrs;
    // Slot 0 counts return number 1, slot 1 return number 2, and so on.
    uint64_t by_return[15] = {0};
};

// Decides whether the source's own grid can be tried again. A zero scale is refused because
// las_integer divides by it, and values beyond the limits or not finite are refused too.
bool header_scale_usable(const LasHeaderInfo& h) {
    const double s[3] = {h.scale_x, h.scale_y, h.scale_z};
    const double o[3] = {h.offset_x, h.offset_y, h.offset_z};
    if (h.version_major <= 0) return false;  // no LAS header behind this cloud
    for (int k = 0; k < 3; ++k)
        if (!finite_within(s[k], kMaxScale) || s[k] == 0 || !finite_within(o[k], kMaxCoordinate)) return false;
    return true;
}

// Integer coordinate of v for a scale and offset, half away from zero.
inline double las_integer(double v, double offset, double scale) { return std::round((v - offset) / scale); }

// Tested on the double because converting an out-of-range double to int32_t is undefined. NaN
// fails both comparisons and so does not fit.
bool fits_int32(double v) { return v >= -2147483648.0 && v <= 2147483647.0; }

// Fills p from the cloud without touching any file. On false, msg holds the reason and p is only
// partly filled, so it must not be used.
bool plan_las(const PointCloud& c, LasPlan& p, std::string& msg) {
    const LasHeaderInfo& h = c.header;
    const bool rgb = !c.rgb.empty(), gps = !c.gps_time.empty(), nir = !c.nir.empty();
    // A LAS 1.4 cloud of the newer formats, or one with classes that only
    // they hold, goes out as LAS 1.4 with the format that holds what is
    // kept; everything else as LAS 1.2.
    p.v14 = las_output_is_14(c);
    if (p.v14) {
        // Near infrared has a place only beside colour, in format 8; without colour the cloud gets
        // format 6 and the near infrared is left out.
        p.format = rgb ? (nir ? 8 : 7) : 6;
        p.header_size = 375;
    } else {
        // The two attributes add up: neither gives 0, GPS time 1, colour 2, both 3.
        p.format = (gps ? 1 : 0) + (rgb ? 2 : 0);
    }
    // Record lengths indexed by point format. Formats 4 and 5 hold their place in the table but
    // are not chosen above.
    static const int32_t lens[9] = {20, 28, 26, 34, 57, 63, 30, 36, 38};
    p.record_length = p.extra_at = lens[p.format];
    // The header stores the record length in 16 bits, so extra bytes are taken on only while the
    // sum fits: format 3 with 8 extra bytes makes records of 42.
    if (pc_has_extra_bytes(c) && p.record_length + h.extra_bytes <= 65535) {
        p.extra = h.extra_bytes;
        p.record_length += p.extra;
    }
    p.colour_8bit = h.colour_8bit;
    // Bounds are scanned in place: a copy of a large cloud would double the
    // memory for nothing.
    pc_bounds_of(c, p.mn, p.mx);
    for (int k = 0; k < 3; ++k)
        if (!std::isfinite(p.mn[k]) || !std::isfinite(p.mx[k])) {
            msg = "坐标跨度超出 LAS 1.2（scale 0.001）表达范围";
            return false;
        }
    // The input's scale and offset when they can hold every point: a LAS
    // read and written again keeps its coordinates to the last unit.
    bool keep = header_scale_usable(h);
    const double hs[3] = {h.scale_x, h.scale_y, h.scale_z}, ho[3] = {h.offset_x, h.offset_y, h.offset_z};
    // Scaling is monotonic, so testing the two extremes of an axis covers the points between them.
    // With offset 500000 and scale 0.001, coordinates from -1647483.648 to 2647483.647 fit. One
    // failing axis gives up the source grid for all three.
    for (int k = 0; k < 3 && keep; ++k)
        keep = fits_int32(las_integer(p.mn[k], ho[k], hs[k])) && fits_int32(las_integer(p.mx[k], ho[k], hs[k]));
    if (keep) {
        std::copy(hs, hs + 3, p.scale);
        std::copy(ho, ho + 3, p.offset);
    } else {
        // Otherwise the scale follows the coordinates: a tenth of a micro-
        // degree for longitude and latitude, a millimetre for metres.
        const int32_t kind = las_crs_kind(h);
        // Kind 2 is taken as degrees whatever the values are; for kind 0 the bounds decide, so a
        // small local cloud lying within 180 by 90 also gets the finer step. Z keeps 0.001 either
        // way.
        const bool lonlat = kind == 2 || (kind == 0 && p.mn[0] >= -180 && p.mx[0] <= 180 && p.mn[1] >= -90 &&
                                          p.mx[1] <= 90);
        if (lonlat) p.scale[0] = p.scale[1] = 1e-7;
        for (int k = 0; k < 3; ++k) {
            // Mid-range on the scale's grid: coordinates that lie on it (a
            // file of millimetres) are then stored exactly.
            p.offset[k] = std::round((p.mn[k] + p.mx[k]) / 2 / p.scale[k]) * p.scale[k];
            // With the offset in mid-range, the largest stored integer is about half the span in
            // scale units. The limit of 2.1e9 leaves room for rounding below 2147483647; at a
            // millimetre it allows a span of just under 4,200 km. The negated test refuses NaN as
            // well.
            if (!((p.mx[k] - p.mn[k]) * 0.5 / p.scale[k] < 2.1e9)) {
                msg = "坐标跨度超出 LAS 1.2（scale 0.001）表达范围";
                return false;
            }
        }
    }
    // The coordinate system goes with the points. LAS 1.2 has only ordinary
    // records (at most 65,535 bytes each); LAS 1.4 keeps extended ones.
    // So does the description of the extra bytes.
    auto carry = [&](const std::vector<LasVlr>& records) {
        for (const auto& v : records) {
            // In LAS 1.2 an extended record of up to 65,535 bytes is carried as an ordinary one,
            // and a larger one is left out because the ordinary length field has 16 bits.
            if (p.v14 && v.extended) p.evlrs.push_back(&v);
            else if (v.data.size() <= 65535) p.vlrs.push_back(&v);
        }
    };
    carry(h.crs_records);
    if (p.extra) carry(h.extra_records);
    // points by return number (1 to 5, or 1 to 15)
    const size_t n = c.xyz.size() / 3;
    const int slots = p.v14 ? 15 : 5;
    // Without return numbers each point counts as a first return, matching the 0x11 that
    // encode_points writes for it.
    if (c.returns.empty()) {
        p.by_return[0] = n;
    } else {
        uint64_t hist[16] = {0};
        // The low four bits hold the return number. Points with number 0 land in hist[0] and are
        // not counted in a slot.
        for (uint8_t r : c.returns) ++hist[r & 15];
        for (int k = 1; k <= 15; ++k) {
            // LAS 1.2 records hold return numbers up to 7 but its header counts only five, so
            // return 9 is stored as 7 and appears in no slot, while return 5 goes to the fifth.
            const int slot = std::min(k, p.v14 ? 15 : 7);
            if (slot <= slots) p.by_return[slot - 1] += hist[k];
        }
    }
    return true;
}

// Text longer than the field is cut, and shorter text relies on the caller's zero-filled buffer
// for its padding. A text that fills the field has no terminator.
void put_text(uint8_t* p, const std::string& s, size_t cap) { std::memcpy(p, s.data(), std::min(cap, s.size())); }

// Builds the public header and the ordinary records as one block, whose size is also the offset of
// the first point. It needs the finished plan, because counts and bounds are not patched
// afterwards.
std::vector<uint8_t> las_header_bytes(const PointCloud& c, const LasPlan& p, uint64_t n, int32_t doy,
                                      int32_t year) {
    const LasHeaderInfo& h = c.header;
    uint32_t vlr_bytes = 0;
    for (const LasVlr* v : p.vlrs) vlr_bytes += 54 + static_cast<uint32_t>(v->data.size());
    // The zero fill matters: fields not set below, such as the waveform offset and the reserved
    // bytes of the records, stay zero.
    std::vector<uint8_t> b(static_cast<size_t>(p.header_size) + vlr_bytes, 0);
    uint8_t* d = b.data();
    std::memcpy(d, "LASF", 4);
    put<uint16_t>(d + 4, h.file_source_id);
    // GPS time type, synthetic return numbers and (for LAS 1.4) the WKT
    // flag carry over; the waveform bits do not, as no waveform is written.
    put<uint16_t>(d + 6, static_cast<uint16_t>(h.global_encoding & (p.v14 ? 0x19 : 0x09)));
    if (h.project_guid.size() == 16) std::memcpy(d + 8, h.project_guid.data(), 16);
    d[24] = 1;
    d[25] = p.v14 ? 4 : 2;
    put_text(d + 26, "LanqiGIS", 32);
    put_text(d + 58, "LanqiGIS pointcloud_core", 32);
    put<uint16_t>(d + 90, static_cast<uint16_t>(doy));
    put<uint16_t>(d + 92, static_cast<uint16_t>(year));
    put<uint16_t>(d + 94, static_cast<uint16_t>(p.header_size));
    put<uint32_t>(d + 96, static_cast<uint32_t>(p.header_size) + vlr_bytes);
    put<uint32_t>(d + 100, static_cast<uint32_t>(p.vlrs.size()));
    d[104] = static_cast<uint8_t>(p.format);
    put<uint16_t>(d + 105, static_cast<uint16_t>(p.record_length));
    // LAS 1.4 formats 6 and above count in the 64-bit fields only.
    if (!p.v14) {
        put<uint32_t>(d + 107, static_cast<uint32_t>(n));
        for (int k = 0; k < 5; ++k) put<uint32_t>(d + 111 + 4 * k, static_cast<uint32_t>(p.by_return[k]));
    }
    // Scales and offsets are stored as x, y, z triples, but the bounds alternate by axis: maximum
    // x at 179, minimum x at 187, maximum y at 195.
    for (int k = 0; k < 3; ++k) {
        put<double>(d + 131 + 8 * k, p.scale[k]);
        put<double>(d + 155 + 8 * k, p.offset[k]);
        put<double>(d + 179 + 16 * k, p.mx[k]);
        put<double>(d + 187 + 16 * k, p.mn[k]);
    }
    if (p.v14) {
        uint64_t evlr_at = 0;
        // The offset is the sum of header, ordinary records and point records: 1,000 points of 30
        // bytes and no ordinary records give 375 + 30,000 = 30,375. The product is taken in 64
        // bits. Without extended records it stays 0.
        if (!p.evlrs.empty()) evlr_at = static_cast<uint64_t>(p.header_size) + vlr_bytes + n * p.record_length;
        put<uint64_t>(d + 235, evlr_at);
        put<uint32_t>(d + 243, static_cast<uint32_t>(p.evlrs.size()));
        put<uint64_t>(d + 247, n);
        for (int k = 0; k < 15; ++k) put<uint64_t>(d + 255 + 8 * k, p.by_return[k]);
    }
    uint8_t* v = d + p.header_size;
    for (const LasVlr* r : p.vlrs) {
        put_text(v + 2, r->user_id, 16);
        put<uint16_t>(v + 18, r->record_id);
        // The narrowing loses nothing, since plan_las puts only records of at most 65,535 bytes in
        // this list.
        put<uint16_t>(v + 20, static_cast<uint16_t>(r->data.size()));
        put_text(v + 22, r->description, 32);
        std::memcpy(v + 54, r->data.data(), r->data.size());
        v += 54 + r->data.size();
    }
    return b;
}

// Extended records differ from ordinary ones in their 64-bit length, which moves the description
// from 22 to 28 and the data from 54 to 60.
std::vector<uint8_t> las_evlr_bytes(const LasPlan& p) {
    std::vector<uint8_t> b;
    for (const LasVlr* r : p.evlrs) {
        const size_t at = b.size();
        b.resize(at + 60 + r->data.size(), 0);
        // Taken after the resize, which may move the buffer and leave earlier pointers dangling.
        uint8_t* e = b.data() + at;
        put_text(e + 2, r->user_id, 16);
        put<uint16_t>(e + 18, r->record_id);
        put<uint64_t>(e + 20, r->data.size());
        put_text(e + 28, r->description, 32);
        std::memcpy(e + 60, r->data.data(), r->data.size());
    }
    return b;
}

// Encodes points [first, first + m) into out (m records, zero-filled here).
void encode_points(const PointCloud& c, const LasPlan& p, uint64_t first, uint64_t m, uint8_t* out) {
    const int32_t rl = p.record_length;
    // Attributes the cloud lacks are skipped below, so their fields rely on this fill; it also
    // clears the previous round from a reused buffer.
    std::memset(out, 0, static_cast<size_t>(m * rl));
    // An attribute array is either empty or holds a value for each point; the loop indexes it
    // without further checks. The low colour bytes are used only when they match the colour array
    // in size.
    const bool inten = !c.intensity.empty(), cls = !c.classification.empty(), gps = !c.gps_time.empty(),
               rgb = !c.rgb.empty(), ret = !c.returns.empty(), flags = !c.point_flags.empty(),
               scan = !c.scan_angle.empty(), user = !c.user_data.empty(), psid = !c.point_source_id.empty(),
               nir = !c.nir.empty(), rgb_low = rgb && c.rgb_low.size() == c.rgb.size();
    // Colour follows the 30 base bytes in LAS 1.4, the 20 of format 2, or the GPS time at 20 to 27
    // in format 3.
    const int rgb_at = p.v14 ? 30 : p.format == 2 ? 20 : 28;
    const size_t extra = static_cast<size_t>(p.extra);
    for (uint64_t j = 0; j < m; ++j) {
        const uint64_t i = first + j;
        uint8_t* rec = out + j * rl;
        const double* xyz = c.xyz.data() + 3 * i;
        for (int k = 0; k < 3; ++k)
            put<int32_t>(rec + 4 * k, static_cast<int32_t>(las_integer(xyz[k], p.offset[k], p.scale[k])));
        if (inten) put<uint16_t>(rec + 12, c.intensity[i]);
        // The low half is the return number and the high half the number of returns, so 0x11 means
        // the first of one.
        const uint8_t r = ret ? c.returns[i] : 0x11;
        const uint8_t f = flags ? c.point_flags[i] : 0;
        if (p.v14) {
            rec[14] = r;
            rec[15] = f;
            if (cls) rec[16] = c.classification[i];
            if (user) rec[17] = c.user_data[i];
            if (scan) put<int16_t>(rec + 18, c.scan_angle[i]);
            if (psid) put<uint16_t>(rec + 20, c.point_source_id[i]);
            if (gps) put<double>(rec + 22, c.gps_time[i]);
            if (nir && p.format == 8) put<uint16_t>(rec + 36, c.nir[i]);
        } else {
            // The older formats have three bits for each number, so both are capped at 7 instead
            // of wrapping. First of two, 0x21, packs to 1 + 2 * 8 = 17, and the top two flag bits
            // keep their place.
            const int rn = std::min(r & 15, 7), nr = std::min(r >> 4, 7);
            rec[14] = static_cast<uint8_t>(rn | nr << 3 | (f & 0xC0));
            // Codes above 31 are "other" everywhere else in the toolbox;
            // masking them to five bits would turn 34 into ground.
            const uint8_t code = cls ? (c.classification[i] > 31 ? 31 : c.classification[i]) : 0;
            // The class takes the low five bits and three flags the rest: class 2 with the lowest
            // flag set gives 2 + 32 = 34.
            rec[15] = static_cast<uint8_t>(code | (f & 7) << 5);
            if (scan) {
                // Cloud angles count steps of 0.006 degree while this field holds whole degrees:
                // 2,500 becomes 15. Clamping to 90 either way also keeps the value within a signed
                // byte.
                const long rank = std::lround(c.scan_angle[i] * 0.006);
                rec[16] = static_cast<uint8_t>(static_cast<int8_t>(std::clamp<long>(rank, -90, 90)));
            }
            if (user) rec[17] = c.user_data[i];
            if (psid) put<uint16_t>(rec + 18, c.point_source_id[i]);
            if (gps) put<double>(rec + 20, c.gps_time[i]);
        }
        if (rgb)
            for (int k = 0; k < 3; ++k) {
                const uint8_t v = c.rgb[3 * i + k];
                const unsigned low = rgb_low ? c.rgb_low[3 * i + k] : v;
                // Colour marked as 8-bit is stored unchanged. Otherwise the byte becomes the high
                // half, with the kept low byte below it or, lacking that, itself again: 255 gives
                // 65535 and 128 gives 32896, so full white stays full.
                put<uint16_t>(rec + rgb_at + 2 * k, static_cast<uint16_t>(p.colour_8bit ? v : v << 8 | low));
            }
        if (extra) std::memcpy(rec + p.extra_at, c.extra.data() + i * extra, extra);
    }
}

}  // namespace

// The planner and the reporting functions share this test, so they agree on the version. Formats 9
// and 10 also count as 1.4, although plan_las then writes one of 6 to 8.
bool las_output_is_14(const PointCloud& c) {
    if (c.header.point_format >= 6 && c.header.point_format <= 10) return true;
    // codes above 31 (of a text, PLY or merged cloud) have no place in the
    // five bits of the older formats
    return std::any_of(c.classification.begin(), c.classification.end(), [](uint8_t k) { return k > 31; });
}

// Counts from 1. The first of March in a leap year gives 59 + 1 + 1 = 61. The month is clamped to
// keep the table index in range; the day is used as given.
int32_t las_day_of_year(int32_t year, int32_t month, int32_t day) {
    static const int before[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    int m = month < 1 ? 1 : month > 12 ? 12 : month;
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return before[m - 1] + day + (leap && m > 2 ? 1 : 0);
}

// Returns the number of points written, or -1 with the reason in msg. The path itself is opened
// for writing, so a caller that must keep an existing file there until success passes a temporary
// name.
int64_t pc_write_las(const PointCloud& c, const std::string& path, std::string& msg,
                     ProgressFn progress, void* user) {
    msg.clear();
    const uint64_t n = c.xyz.size() / 3;
    if (n == 0) {
        msg = "点云为空";
        return -1;
    }
    LasPlan plan;
    // LAS 1.2 counts points in 32 bits; the 1.4 header has a 64-bit field and passes.
    if (n >= (1ULL << 32) && !las_output_is_14(c)) {
        msg = "点数超过 LAS 1.2 上限（42.9 亿）";
        return -1;
    }
    // Planned before the file is opened, so a refused cloud leaves whatever is at the path
    // untouched.
    if (!plan_las(c, plan, msg)) return -1;
    std::FILE* f = fopen_utf8(path, "wb");
    if (!f) {
        msg = "无法创建 LAS 文件（路径不可写）：" + path;
        return -1;
    }
    std::time_t now = std::time(nullptr);
    std::tm lt{};
    localtime_r(&now, &lt);
    const int32_t year = lt.tm_year + 1900;
    const int32_t doy = las_day_of_year(year, lt.tm_mon + 1, lt.tm_mday);
    const std::vector<uint8_t> hdr = las_header_bytes(c, plan, n, doy, year);
    OutFile out(f);
    out.append(reinterpret_cast<const char*>(hdr.data()), hdr.size());
    // Pushed out now so that a failure is noticed before any point is encoded.
    out.flush();
    if (!out.ok()) {
        out.close();
        remove_file(path);
        msg = "写 LAS 头失败：" + path;
        return -1;
    }
    const int32_t rl = plan.record_length;
    // Records are encoded a block a worker at a time, in parallel for large
    // clouds, and written in file order: one round goes to the file on a
    // thread of its own while the workers encode the next.
    constexpr uint64_t kBlock = 65536;
    const int32_t t = std::max(1, pc_worker_count(static_cast<int64_t>(n)));
    // With 4 workers a round is 262,144 points, about 8.9 MB for records of 34 bytes.
    const uint64_t round = kBlock * static_cast<uint64_t>(t);
    std::vector<uint8_t> bufs[2];
    bufs[0].resize(static_cast<size_t>(std::min<uint64_t>(round, n) * rl));
    // A cloud that fits in one round has nothing to encode ahead and does without the second
    // buffer.
    if (n > round) bufs[1].resize(bufs[0].size());
    auto encode = [&](uint64_t first, std::vector<uint8_t>& buf) {
        const uint64_t m = std::min(round, n - first);
        // When a worker fails to start or finish, the whole round is encoded again on this thread.
        // That is harmless, as encode_points clears and refills its range.
        const bool parallel = t > 1 && m > kBlock && pc_parallel_ranges(static_cast<size_t>(m), t, [&](int, size_t a, size_t k) {
            encode_points(c, plan, first + a, k, buf.data() + a * rl);
        });
        if (!parallel) encode_points(c, plan, first, m, buf.data());
    };
    struct Write {
        OutFile* out;
        const uint8_t* data;
        size_t size;
    };
    auto write_round = [](void* a) -> uint32_t {
        Write& w = *static_cast<Write*>(a);
        w.out->append(reinterpret_cast<const char*>(w.data), w.size);
        w.out->start_writeback();
        return 0;
    };
    int last = -1;
    // The loop expects the round it is about to write to be encoded already, so the first is done
    // ahead of it.
    encode(0, bufs[0]);
    for (uint64_t first = 0, r = 0; first < n && out.ok(); first += round, ++r) {
        // Writing points accounts for progress below 80 only; the last stretch is not reported
        // here.
        const int p = static_cast<int>(static_cast<double>(first) * 80.0 / static_cast<double>(n));
        if (p != last) {
            report_progress(progress, user, p);
            last = p;
        }
        const uint64_t m = std::min(round, n - first);
        Write w{&out, bufs[r % 2].data(), static_cast<size_t>(m * rl)};
        // The last round has no successor to encode meanwhile, so it is written on this thread, as
        // is a round whose thread did not start.
        WorkerThread* writer = first + round < n ? start_worker_thread(write_round, &w, nullptr) : nullptr;
        if (!writer) write_round(&w);
        // Fills the buffer the writer is not reading. While the writer runs, this thread must
        // leave out and the current buffer alone.
        if (first + round < n) encode(first + round, bufs[(r + 1) % 2]);
        // The writer has to be finished before the next pass: w goes out of scope, the loop
        // condition reads out.ok(), and the buffer just written is filled again next. A nonzero
        // result fails the file.
        if (writer && close_worker_thread(writer) != 0) out.fail();
    }
    if (!plan.evlrs.empty()) {
        const std::vector<uint8_t> e = las_evlr_bytes(plan);
        out.append(reinterpret_cast<const char*>(e.data()), e.size());
    }
    if (!out.close()) {
        remove_file(path);
        msg = "写 LAS 点数据失败（磁盘空间不足？）：" + path;
        return -1;
    }
    return static_cast<int64_t>(n);
}

// Writes ASCII PLY. A cloud without points is accepted here, unlike in pc_write_las, and gives a
// header with zero vertices.
bool pc_write_ply(const PointCloud& c, const std::string& path, std::string& msg,
                  ProgressFn progress, void* user) {
    msg.clear();
    std::FILE* f = fopen_utf8(path, "wb");
    if (!f) {
        msg = "无法创建 PLY 文件：" + path;
        return false;
    }
    const size_t n = c.xyz.size() / 3;
    const bool rgb = !c.rgb.empty(), inten = !c.intensity.empty(), cls = !c.classification.empty();
    OutFile out(f);
    out.append("ply\nformat ascii 1.0\ncomment LanqiGIS point cloud\n");
    out.append("element vertex " + std::to_string(n) + "\n");
    out.append("property double x\nproperty double y\nproperty double z\n");
    // The properties declared here and the values in the loop must keep the same order, since a
    // PLY reader assigns values by position.
    if (rgb) out.append("property uchar red\nproperty uchar green\nproperty uchar blue\n");
    if (inten) out.append("property ushort intensity\n");
    if (cls) out.append("property uchar classification\n");
    out.append("end_header\n");
    int last = -1;
    for (size_t i = 0; i < n; ++i) {
        report_text_progress(i, n, last, progress, user);
        put_xyz6(out, c, i);
        if (rgb)
            for (int k = 0; k < 3; ++k) put_uint(out, c.rgb[3 * i + k]);
        if (inten) put_uint(out, c.intensity[i]);
        if (cls) put_uint(out, c.classification[i]);
        out.append("\n", 1);
    }
    if (!out.close()) {
        remove_file(path);
        msg = write_failed(path);
        return false;
    }
    return true;
}

// Sorts the attributes the cloud has into kept and dropped for a format: 0 and 1 are LAS, 2 is
// PLY, 3 and above text. Absent attributes appear in neither list.
PcWrittenFields pc_written_fields(const PointCloud& c, int32_t format) {
    PcWrittenFields w;
    const bool las = format == 0 || format == 1;
    const bool v14 = las && las_output_is_14(c);
    bool note = false;
    const int32_t layout = format >= 3 ? text_layout_code(c, note) : 0;
    auto field = [&](bool present, bool written, const char* name) {
        if (present) (written ? w.kept : w.dropped).push_back(name);
    };
    // In text, colour displaces intensity: a cloud with colour, intensity and classes gets layout
    // 7, and its intensity is listed as dropped.
    field(!c.rgb.empty(), las || format == 2 || layout == 6 || layout == 7, "颜色");
    field(!c.intensity.empty(), las || format == 2 || layout == 4 || layout == 5, "强度");
    field(!c.classification.empty(), las || format == 2 || layout == 5 || layout == 7, "分类");
    field(!c.gps_time.empty(), las, "GPS 时间");
    field(!c.returns.empty() || !c.scan_angle.empty() || !c.point_source_id.empty(), las, "回波与扫描信息");
    // Mirrors plan_las, where format 8 needs both LAS 1.4 and colour.
    field(!c.nir.empty(), v14 && !c.rgb.empty(), "近红外");
    field(pc_has_extra_bytes(c), las, "附加字节");
    return w;
}

std::vector<std::string> pc_records_not_written(const PointCloud& c, int32_t format) {
    const LasHeaderInfo& h = c.header;
    // Starts from other_records because plan_las takes over only the coordinate system and extra
    // byte records.
    std::vector<std::string> names = h.other_records;
    const bool las = format == 0 || format == 1;
    const bool v14 = las && las_output_is_14(c);
    auto name = [](const LasVlr& v) {
        return v.user_id + "/" + std::to_string(v.record_id) + (v.extended ? "（扩展）" : "");
    };
    // what plan_las carries: every record in LAS 1.4, ordinary ones elsewhere
    auto dropped = [&](const LasVlr& v) { return !las || (!v14 && v.data.size() > 65535); };
    for (const auto& v : h.crs_records)
        if (dropped(v)) names.push_back(las ? name(v) : "坐标系（" + name(v) + "）");
    // A description without extra bytes to describe is not carried either, whatever its size.
    for (const auto& v : h.extra_records)
        if (dropped(v) || !pc_has_extra_bytes(c)) names.push_back(las ? name(v) : "附加字节说明（" + name(v) + "）");
    return names;
}

std::string pc_records_note(const PointCloud& c, int32_t format) {
    const std::vector<std::string> names = pc_records_not_written(c, format);
    if (names.empty()) return std::string();
    std::string list;
    // At most six names are spelled out. With eight, six are listed and the count that follows is
    // the total of eight, not the two left over.
    const size_t shown = std::min<size_t>(names.size(), 6);
    for (size_t k = 0; k < shown; ++k) list += (k ? "、" : "") + names[k];
    if (shown < names.size()) list += pc_format("等 %zu 个", names.size());
    return "（未写出源文件的记录：" + list + "）";
}

// Codes: 3 is coordinates alone, 4 adds intensity, 5 intensity and class, 6 colour, 7 colour and
// class. Classes alone have no layout, so they fall back to 3 with note set.
int32_t text_layout_code(const PointCloud& c, bool& note) {
    const bool rgb = !c.rgb.empty(), inten = !c.intensity.empty(), cls = !c.classification.empty();
    note = cls && !rgb && !inten;
    if (rgb) return cls ? 7 : 6;
    if (inten) return cls ? 5 : 4;
    return 3;
}

// Writes one line a point after a comment line that records count and layout. The class, when the
// layout has one, is the last column.
bool pc_write_text(const PointCloud& c, const std::string& path, std::string& msg,
                   ProgressFn progress, void* user) {
    msg.clear();
    std::FILE* f = fopen_utf8(path, "wb");
    if (!f) {
        msg = "无法创建文本点云文件：" + path;
        return false;
    }
    bool note = false;
    const int32_t layout = text_layout_code(c, note);
    const size_t n = c.xyz.size() / 3;
    OutFile out(f);
    out.append("# LanqiGIS point cloud  points=" + std::to_string(n) + "  layout=" +
               std::to_string(layout) + "\n");
    int last = -1;
    for (size_t i = 0; i < n; ++i) {
        report_text_progress(i, n, last, progress, user);
        put_xyz6(out, c, i);
        if (layout == 4 || layout == 5) put_uint(out, c.intensity[i]);
        if (layout == 6 || layout == 7)
            for (int k = 0; k < 3; ++k) put_uint(out, c.rgb[3 * i + k]);
        if (layout == 5 || layout == 7) put_uint(out, c.classification[i]);
        out.append("\n", 1);
    }
    if (!out.close()) {
        remove_file(path);
        msg = write_failed(path);
        return false;
    }
    // This is a success with a hint, so callers must judge by the return value and not by an empty
    // msg.
    if (note) msg = "提示：源点云只有分类、没有颜色与强度，文本格式无法承载分类，已按 xyz 写出";
    return true;
}

}  // namespace lq
