#include "pointcloud/las_reader.h"

#include "core/task/worker_thread.h"
#include "core/text/numbers.h"
#include "pointcloud/laz.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace lq {

namespace {

std::atomic<int32_t> g_cpu_override{0};

template <class T>
T rd(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

std::string fixed_text(const uint8_t* p, size_t n) {
    size_t len = 0;
    while (len < n && p[len] != 0) ++len;
    return std::string(reinterpret_cast<const char*>(p), len);
}

// About 4 MiB per batch whatever the record length, so a 65,535-byte record
// never asks for gigabytes of buffer.
constexpr size_t kBatchBytes = 4u << 20;

int64_t batch_records(int32_t record_length, int64_t max_records) {
    int64_t r = static_cast<int64_t>(kBatchBytes) / std::max(1, record_length);
    return std::clamp<int64_t>(r, 1, max_records);
}

}  // namespace

int32_t las_record_length(int32_t f) {
    static const int32_t len[11] = {20, 28, 26, 34, 57, 63, 30, 36, 38, 59, 67};
    return f >= 0 && f <= 10 ? len[f] : -1;
}

int32_t las_rgb_offset(int32_t f) {
    switch (f) {
        case 2: return 20;
        case 3: case 5: return 28;
        case 7: case 8: case 10: return 30;
        default: return -1;
    }
}

int32_t las_gps_time_offset(int32_t f) {
    if (f == 1 || (f >= 3 && f <= 5)) return 20;
    if (f >= 6 && f <= 10) return 22;
    return -1;
}

int32_t las_class_offset(int32_t f) { return f < 6 ? 15 : 16; }

void set_pc_processor_count_for_tests(int32_t count) { g_cpu_override.store(count); }

int32_t pc_processor_count() {
    int32_t o = g_cpu_override.load();
    if (o > 0) return o;
    return static_cast<int32_t>(std::thread::hardware_concurrency());
}

int32_t pc_worker_count(int64_t n) {
    int32_t cpus = pc_processor_count();
    if (n <= 1999999 || cpus <= 0) return 1;
    int32_t k = std::min(cpus, 8);
    if (k == 1) return 1;
    while (k > 1 && n / k < 500000) --k;
    return k;
}

namespace {

bool is_crs_record(const uint8_t* user_id, uint16_t rid) {
    return std::memcmp(user_id, "LASF_Projection", 15) == 0 &&
           (rid == 34735 || rid == 34736 || rid == 34737 || rid == 2112);
}

// The description of the extra bytes of every record.
bool is_extra_bytes_record(const uint8_t* user_id, uint16_t rid) {
    return rid == 4 && std::memcmp(user_id, "LASF_Spec\0", 10) == 0;
}

// The record 2112 text up to its first zero byte, without the blanks and
// line breaks some writers put around it (which no WKT parser reads past).
std::string wkt_text(const std::string& data) {
    const size_t z = data.find('\0');
    const std::string t = z == std::string::npos ? data : data.substr(0, z);
    const size_t a = t.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) return std::string();
    return t.substr(a, t.find_last_not_of(" \t\r\n") + 1 - a);
}

// What a record the reader does not keep is called in the messages.
std::string record_name(const uint8_t* user_id, uint16_t rid, bool extended) {
    const std::string user = fixed_text(user_id, 16);
    std::string name;
    if (user == "copc" && rid == 1) name = "COPC 信息";
    else if (user == "copc" && rid == 1000) name = "COPC 层级";
    else if (user == "LASF_Spec" && rid == 0) name = "分类表";
    else if (user == "LASF_Spec" && rid == 3) name = "文字说明";
    else if (user == "LASF_Spec" && rid >= 100 && rid <= 354) name = "波形描述";
    else if (user == "LASF_Spec" && rid == 65535) name = "波形数据";
    else name = (user.empty() ? std::string("?") : user) + "/" + std::to_string(rid);
    return extended ? name + "（扩展）" : name;
}

// Extended records of LAS 1.4: the coordinate-system ones are kept.
void scan_extended_records(ByteSource& src, LasHeaderInfo& h, int64_t start, uint32_t count) {
    int64_t pos = start;
    const int64_t size = src.size();
    for (uint32_t i = 0; i < count && i < 512; ++i) {
        uint8_t eh[60];
        if (pos < 0 || pos > size - 60 || src.read_at(pos, eh, sizeof eh) < sizeof eh) break;
        pos += 60;
        const uint16_t rid = rd<uint16_t>(eh + 18);
        const uint64_t len = rd<uint64_t>(eh + 20);
        if (len > static_cast<uint64_t>(size - pos)) break;
        // A coordinate system is text of some kilobytes; a record of more
        // than a mebibyte is no coordinate system worth carrying.
        const bool crs = is_crs_record(eh + 2, rid), extra = is_extra_bytes_record(eh + 2, rid);
        if (!crs && !extra) h.other_records.push_back(record_name(eh + 2, rid, true));
        if ((crs || extra) && len >= 1 && len <= (1u << 20)) {
            LasVlr v;
            v.user_id = fixed_text(eh + 2, 16);
            v.record_id = rid;
            v.description = fixed_text(eh + 28, 32);
            v.data.resize(static_cast<size_t>(len));
            if (src.read_at(pos, v.data.data(), v.data.size()) == v.data.size()) {
                v.extended = true;
                if (rid == 2112 && h.wkt.empty()) h.wkt = wkt_text(v.data);
                (crs ? h.crs_records : h.extra_records).push_back(std::move(v));
            }
        }
        pos += static_cast<int64_t>(len);
    }
}

}  // namespace

bool las_parse_header(ByteSource& src, LasHeaderInfo& h, std::string& msg) {
    h = LasHeaderInfo{};
    uint8_t b[1024];
    size_t got = src.read_at(0, b, sizeof b);
    if (got < 227) {
        msg = "文件过短（<227 字节），不是有效 LAS";
        return false;
    }
    if (std::memcmp(b, "LASF", 4) != 0) {
        msg = "缺少 LASF 签名";
        return false;
    }
    h.file_source_id = rd<uint16_t>(b + 4);
    h.global_encoding = rd<uint16_t>(b + 6);
    h.project_guid.assign(reinterpret_cast<const char*>(b + 8), 16);
    h.version_major = b[24];
    h.version_minor = b[25];
    h.system_id = fixed_text(b + 26, 32);
    h.generating_software = fixed_text(b + 58, 32);
    const uint16_t header_size = rd<uint16_t>(b + 94);
    h.header_size = header_size;
    h.point_data_offset = rd<uint32_t>(b + 96);
    h.vlr_count = rd<uint32_t>(b + 100);
    h.point_format = b[104] & 0x7F;
    h.compressed = (b[104] & 0x80) != 0;
    h.record_length = rd<uint16_t>(b + 105);
    h.point_count = rd<uint32_t>(b + 107);
    h.scale_x = rd<double>(b + 131);
    h.scale_y = rd<double>(b + 139);
    h.scale_z = rd<double>(b + 147);
    h.offset_x = rd<double>(b + 155);
    h.offset_y = rd<double>(b + 163);
    h.offset_z = rd<double>(b + 171);
    h.max_x = rd<double>(b + 179);
    h.min_x = rd<double>(b + 187);
    h.max_y = rd<double>(b + 195);
    h.min_y = rd<double>(b + 203);
    h.max_z = rd<double>(b + 211);
    h.min_z = rd<double>(b + 219);
    // Bounds outside anything a coordinate can be (or not numbers at all)
    // are not trusted; the cloud's own bounds come from its points.
    const double bounds[6] = {h.min_x, h.max_x, h.min_y, h.max_y, h.min_z, h.max_z};
    bool bounds_sane = true;
    for (double v : bounds) bounds_sane = bounds_sane && finite_within(v, kMaxCoordinate);
    h.header_bounds_valid =
        bounds_sane && h.max_x >= h.min_x && h.max_y >= h.min_y && h.max_z >= h.min_z;

    const bool v13 = h.version_major > 1 || (h.version_major == 1 && h.version_minor >= 3);
    const bool v14 = h.version_major > 1 || (h.version_major == 1 && h.version_minor >= 4);
    const int64_t size = src.size();
    int64_t end = 0;
    if (v14 && header_size >= 375 && got >= 255) {
        uint64_t c64 = rd<uint64_t>(b + 247);
        if (c64 != 0) {
            h.point_count = c64 > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(c64);
            h.has_64bit_count = true;
        }
        const uint64_t evlr_at = rd<uint64_t>(b + 235);
        const uint32_t evlr_count = rd<uint32_t>(b + 243);
        if (evlr_count > 0 && evlr_at >= static_cast<uint64_t>(h.point_data_offset) &&
            evlr_at < static_cast<uint64_t>(size)) {
            end = static_cast<int64_t>(evlr_at);
            scan_extended_records(src, h, end, evlr_count);
        }
    }
    // Waveform packets stored in the file itself follow the points.
    if (v13 && header_size >= 235 && got >= 235 && (h.global_encoding & 2) != 0) {
        const uint64_t wave_at = rd<uint64_t>(b + 227);
        if (wave_at >= static_cast<uint64_t>(h.point_data_offset) && wave_at < static_cast<uint64_t>(size) &&
            (end == 0 || static_cast<int64_t>(wave_at) < end))
            end = static_cast<int64_t>(wave_at);
    }
    h.point_data_end = end;

    if (h.vlr_count > 0 && header_size >= 227) {
        int64_t pos = header_size;
        int64_t limit = std::min<int64_t>(h.vlr_count, 512);
        std::string vlr_wkt;
        for (int64_t i = 0; i < limit; ++i) {
            uint8_t vh[54];
            if (src.read_at(pos, vh, sizeof vh) < sizeof vh) break;
            pos += 54;
            uint16_t rid = rd<uint16_t>(vh + 18);
            uint16_t len = rd<uint16_t>(vh + 20);
            const bool crs = is_crs_record(vh + 2, rid), extra = is_extra_bytes_record(vh + 2, rid);
            if (!crs && !extra) h.other_records.push_back(record_name(vh + 2, rid, false));
            if ((crs || extra) && len >= 1) {
                LasVlr v;
                v.user_id = fixed_text(vh + 2, 16);
                v.record_id = rid;
                v.description = fixed_text(vh + 22, 32);
                v.data.resize(len);
                const size_t n = src.read_at(pos, v.data.data(), len);
                if (crs && rid == 2112 && vlr_wkt.empty() && len <= 59999 && n > 0)
                    vlr_wkt = wkt_text(v.data.substr(0, n));
                if (n == len) (crs ? h.crs_records : h.extra_records).push_back(std::move(v));
            }
            pos += len;
            if (pos >= src.size()) break;
        }
        if (!vlr_wkt.empty()) h.wkt = vlr_wkt;
    }
    // The extended records came first in the list only because they were
    // read first; keep the file's order (records, then extended records).
    for (auto* list : {&h.crs_records, &h.extra_records})
        std::stable_partition(list->begin(), list->end(), [](const LasVlr& v) { return !v.extended; });
    std::stable_partition(h.other_records.begin(), h.other_records.end(),
                          [](const std::string& n) { return !n.ends_with("（扩展）"); });
    // One description of the extra bytes: where a file spreads them over
    // several records, one record holds them all (192 bytes a field, in file
    // order), so that no field loses its name.
    if (h.extra_records.size() > 1) {
        LasVlr all = h.extra_records.front();
        all.data.resize(all.data.size() / 192 * 192);
        for (size_t k = 1; k < h.extra_records.size(); ++k) {
            const std::string& d = h.extra_records[k].data;
            all.data.append(d, 0, d.size() / 192 * 192);
        }
        // an ordinary record while it fits in one
        all.extended = all.data.size() > 65535;
        h.extra_records.assign(1, std::move(all));
    }

    const int64_t data_end = end > 0 ? end : size;
    if (h.point_count < 1 && h.record_length > 0 && h.point_data_offset < data_end)
        h.point_count = (data_end - h.point_data_offset) / h.record_length;

    // the points' waveform packets (formats 4, 5, 9, 10), inside the file or beside it
    const bool waves = h.point_format == 4 || h.point_format == 5 || h.point_format == 9 || h.point_format == 10;
    if (waves && (h.global_encoding & 6) != 0) h.other_records.push_back("波形数据包");
    h.has_rgb = las_rgb_offset(h.point_format) >= 0;
    h.format_valid = h.format_supported = h.point_format >= 0 && h.point_format <= 10;
    h.has_gps_time = h.point_format == 1 || (h.point_format >= 3 && h.point_format <= 10);

    if (h.point_format > 10) {
        msg = "不支持的 LAS 点格式 " + std::to_string(h.point_format) + "（支持 0–10）";
        return false;
    }
    const int32_t std_len = las_record_length(h.point_format);
    if (h.record_length < std_len) {
        msg = "点记录长度 " + std::to_string(h.record_length) + " 小于点格式 " +
              std::to_string(h.point_format) + " 的规范值 " + std::to_string(std_len);
        return false;
    }
    h.extra_bytes = h.record_length - std_len;
    // A zero, non-finite or absurd scale or offset would turn every
    // coordinate into 0, NaN or infinity while the load still reported
    // success.
    const double sc[3] = {h.scale_x, h.scale_y, h.scale_z};
    const double of[3] = {h.offset_x, h.offset_y, h.offset_z};
    for (int k = 0; k < 3; ++k) {
        if (!finite_within(sc[k], kMaxScale) || sc[k] == 0.0 || !finite_within(of[k], kMaxCoordinate)) {
            msg = "LAS 头部的坐标缩放系数或偏移量无效";
            return false;
        }
    }
    return true;
}

bool las_read_header(const std::string& path, LasHeaderInfo& header, std::string& message) {
    header = LasHeaderInfo{};
    FileByteSource src(path);
    if (!src.ok()) {
        message = "无法打开文件（路径或权限）";
        return false;
    }
    return las_parse_header(src, header, message);
}

int32_t las_nir_offset(int32_t f) { return f == 8 || f == 10 ? 36 : -1; }

namespace {

// Where the fields of one record are, for one point format.
struct RecordLayout {
    bool extended = false;  // formats 6 to 10
    int32_t rgb = -1, gps = -1, nir = -1, cls = 15;
    int32_t extra_at = 0, extra = 0;  // the bytes past the format's fields
};

RecordLayout layout_of(const LasHeaderInfo& h, int32_t rgb_off, int32_t gps_off, int32_t cls_off) {
    RecordLayout l;
    l.extended = h.point_format >= 6;
    l.rgb = rgb_off;
    l.gps = gps_off;
    l.cls = cls_off;
    l.nir = las_nir_offset(h.point_format);
    l.extra_at = las_record_length(h.point_format);
    l.extra = std::max(0, h.extra_bytes);
    return l;
}

// A scan angle rank of the older formats (whole degrees) in the 0.006 degree
// steps of LAS 1.4, rounded: the rank comes back exactly.
struct RankTable {
    int16_t v[256];
    RankTable() {
        for (int i = 0; i < 256; ++i) v[i] = static_cast<int16_t>(std::lround(static_cast<int8_t>(i) / 0.006));
    }
};
const RankTable kRank;

// The arrays being filled, as plain pointers taken once: stores of bytes
// through a vector's own pointer would make the compiler reload every other
// vector's pointer after each of them.
struct Targets {
    double* xyz;
    uint16_t* intensity;
    uint8_t* cls;
    uint8_t* rgb;
    uint8_t* low;
    double* gps;
    uint8_t* returns;
    uint8_t* flags;
    int16_t* scan;
    uint8_t* user;
    uint16_t* source;
    uint16_t* nir;
    uint8_t* extra;
};

Targets targets_of(PointCloud& c, uint8_t* low) {
    return {c.xyz.data(),     c.intensity.data(),  c.classification.data(), c.rgb.data(),
            low,              c.gps_time.data(),   c.returns.data(),        c.point_flags.data(),
            c.scan_angle.data(), c.user_data.data(), c.point_source_id.data(), c.nir.data(),
            c.extra.empty() ? nullptr : c.extra.data()};
}

// Decodes record r into point i. The colour's high bytes go into the cloud
// and its low bytes into `low` (when given): which of them is the colour is
// known only after the whole file.
struct Scaling {
    double sx, sy, sz, ox, oy, oz;
    explicit Scaling(const LasHeaderInfo& h)
        : sx(h.scale_x), sy(h.scale_y), sz(h.scale_z), ox(h.offset_x), oy(h.offset_y), oz(h.offset_z) {}
};

inline void decode_record(const uint8_t* r, const Scaling& h, const RecordLayout& l, int64_t i,
                          const Targets& t, uint8_t& high_or) {
    double* p = t.xyz + 3 * i;
    p[0] = rd<int32_t>(r) * h.sx + h.ox;
    p[1] = rd<int32_t>(r + 4) * h.sy + h.oy;
    p[2] = rd<int32_t>(r + 8) * h.sz + h.oz;
    t.intensity[i] = rd<uint16_t>(r + 12);
    if (l.extended) {
        t.returns[i] = r[14];
        t.flags[i] = r[15];
        t.cls[i] = r[16];
        t.user[i] = r[17];
        t.scan[i] = rd<int16_t>(r + 18);
        t.source[i] = rd<uint16_t>(r + 20);
    } else {
        const uint8_t b = r[14];
        t.returns[i] = static_cast<uint8_t>((b & 7) | ((b >> 3) & 7) << 4);
        t.flags[i] = static_cast<uint8_t>(((r[15] >> 5) & 7) | (b & 0xC0));
        t.cls[i] = r[15] & 0x1F;
        t.scan[i] = kRank.v[r[16]];
        t.user[i] = r[17];
        t.source[i] = rd<uint16_t>(r + 18);
    }
    if (l.rgb >= 0) {
        uint8_t* q = t.rgb + 3 * i;
        q[0] = r[l.rgb + 1];
        q[1] = r[l.rgb + 3];
        q[2] = r[l.rgb + 5];
        high_or |= q[0] | q[1] | q[2];
        if (t.low) {
            uint8_t* w = t.low + 3 * i;
            w[0] = r[l.rgb];
            w[1] = r[l.rgb + 2];
            w[2] = r[l.rgb + 4];
        }
    }
    if (l.gps >= 0) t.gps[i] = rd<double>(r + l.gps);
    if (l.nir >= 0) t.nir[i] = rd<uint16_t>(r + l.nir);
    if (t.extra) std::memcpy(t.extra + static_cast<size_t>(i) * l.extra, r + l.extra_at, static_cast<size_t>(l.extra));
}

// Widens the running bounds by a point (the first point sets them).
inline void widen(const double* p, double mn[3], double mx[3], bool& first) {
    if (first) {
        for (int k = 0; k < 3; ++k) mn[k] = mx[k] = p[k];
        first = false;
        return;
    }
    for (int k = 0; k < 3; ++k) {
        if (p[k] < mn[k]) mn[k] = p[k];
        if (p[k] > mx[k]) mx[k] = p[k];
    }
}

}  // namespace

void las_decode_points(const uint8_t* r, const LasHeaderInfo& h, int32_t rgb_off, int32_t gps_off,
                       int32_t cls_off, int64_t i, PointCloud& c, double mn[3], double mx[3],
                       bool& first) {
    uint8_t high_or = 0;
    decode_record(r, Scaling(h), layout_of(h, rgb_off, gps_off, cls_off), i, targets_of(c, nullptr),
                  high_or);
    widen(c.xyz.data() + 3 * i, mn, mx, first);
}

namespace {

// Decodes `count` records of buf into the cloud from index `first_index`.
void decode_batch(const uint8_t* buf, int64_t count, const LasHeaderInfo& h, const RecordLayout& l,
                  int32_t rl, int64_t first_index, PointCloud& c, uint8_t* low, uint8_t& high_or,
                  double mn[3], double mx[3], bool& first) {
    const Targets t = targets_of(c, low);
    const Scaling hh(h);  // a local copy: the scales stay in registers
    uint8_t hi = high_or;
    double lo3[3] = {mn[0], mn[1], mn[2]}, hi3[3] = {mx[0], mx[1], mx[2]};
    for (int64_t k = 0; k < count; ++k) {
        decode_record(buf + k * rl, hh, l, first_index + k, t, hi);
        widen(t.xyz + 3 * (first_index + k), lo3, hi3, first);
    }
    high_or = hi;
    for (int a = 0; a < 3; ++a) {
        mn[a] = lo3[a];
        mx[a] = hi3[a];
    }
}

}  // namespace

uint32_t las_chunk_reader_thread(void* arg) {
    LasChunkJob& job = *static_cast<LasChunkJob*>(arg);
    if (!job.source) {
        job.error = "无法打开 LAS 文件（分块读取线程）";
        return 1;
    }
    const RecordLayout l = layout_of(*job.header, job.rgb_offset, job.gps_offset, job.class_offset);
    const int64_t per = batch_records(job.record_length, 16384);
    std::vector<uint8_t> buf(static_cast<size_t>(per * job.record_length));
    bool first = true;
    double mn[3] = {0, 0, 0}, mx[3] = {0, 0, 0};
    int64_t done = 0;
    uint8_t high_or = 0;
    while (done < job.count) {
        int64_t want = std::min(per, job.count - done);
        size_t bytes = static_cast<size_t>(want * job.record_length);
        size_t got = job.source->read_at(job.file_offset + done * job.record_length, buf.data(), bytes);
        int64_t recs = static_cast<int64_t>(got / static_cast<size_t>(job.record_length));
        if (recs == 0) {
            job.error = "点数据读取失败（分块线程）";
            return 1;
        }
        decode_batch(buf.data(), recs, *job.header, l, job.record_length, job.first + done, *job.cloud,
                     job.rgb_low, high_or, mn, mx, first);
        done += recs;
        job.read_so_far.store(done, std::memory_order_relaxed);
        if (recs < want) {
            job.error = "点数据区被截断";
            return 1;
        }
    }
    std::copy(mn, mn + 3, job.min);
    std::copy(mx, mx + 3, job.max);
    job.colour_high_or = high_or;
    job.done = true;
    return 0;
}

namespace {

std::string truncated_message(int64_t header_count, int64_t file_count) {
    return pc_format("点数据区被截断：头部 %lld 点，文件只有 %lld 点", static_cast<long long>(header_count),
                     static_cast<long long>(file_count));
}

// Colour values that are all at most 255 are 8-bit colour written as they
// are: their high bytes are all zero and the low bytes are the colour.
// Otherwise the high bytes are the colour shown and the low bytes stay
// with the cloud for a LAS output.
void settle_colour(PointCloud& c, PcArray<uint8_t>& low, uint8_t high_or) {
    if (c.rgb.empty()) return;
    if (high_or == 0) {
        c.rgb.swap(low);
        c.header.colour_8bit = true;
    } else {
        c.rgb_low.swap(low);
    }
    PcArray<uint8_t>().swap(low);
}

}  // namespace

bool pc_load_las_points_from(ByteSource& src, const LasHeaderInfo& h, PointCloud& c,
                             std::string& msg, ProgressFn progress, void* user) {
    const int64_t offset = h.point_data_offset;
    // A point-data offset inside the header would decode the header itself as
    // points and still succeed.
    if (offset < 227 || offset < h.header_size || offset > src.size()) {
        msg = "定位点数据区失败";
        return false;
    }
    const int64_t n = h.point_count;
    if (n < 1) {
        msg = "点数为 0";
        return false;
    }
    if (n > 2000000000LL) {
        msg = "点数超出可加载范围";
        return false;
    }
    const int32_t rl = h.record_length;
    if (rl < las_record_length(h.point_format) || rl <= 0) {
        msg = "点数据读取失败";
        return false;
    }
    const int32_t rgb_off = las_rgb_offset(h.point_format);
    const int32_t gps_off = las_gps_time_offset(h.point_format);
    const int32_t cls_off = las_class_offset(h.point_format);
    // The header count is only a claim: the arrays are sized from what the
    // file can hold, so a lying header cannot ask for gigabytes.
    // Extended records and waveform data after the points are never points.
    const int64_t data_end = h.point_data_end > offset ? std::min(h.point_data_end, src.size()) : src.size();
    const int64_t available = (data_end - offset) / rl;
    if (available < 1) {
        msg = "点数据读取失败";
        return false;
    }
    // A file that ends before the points its header counts is refused on
    // every path: the points that are there are not the cloud.
    if (available < n) {
        msg = truncated_message(n, available);
        return false;
    }
    const int32_t k = pc_worker_count(n);
    const bool threaded = n > 1999999 && pc_processor_count() >= 2 && k >= 2;

    const size_t um = static_cast<size_t>(n);
    c.xyz.resize(3 * um);
    if (rgb_off >= 0) c.rgb.resize(3 * um);
    c.intensity.resize(um);
    c.classification.resize(um);
    if (gps_off >= 0) c.gps_time.resize(um);
    c.returns.resize(um);
    c.point_flags.resize(um);
    c.scan_angle.resize(um);
    c.user_data.resize(um);
    c.point_source_id.resize(um);
    if (las_nir_offset(h.point_format) >= 0) c.nir.resize(um);
    // the extra bytes go with their points to a LAS output
    c.header.extra_bytes = h.extra_bytes;
    if (h.extra_bytes > 0) c.extra.resize(um * static_cast<size_t>(h.extra_bytes));
    PcArray<uint8_t> low(rgb_off >= 0 ? 3 * um : 0);

    double mn[3] = {0, 0, 0}, mx[3] = {0, 0, 0};
    if (threaded) {
        report_progress(progress, user, 0);
        std::vector<std::unique_ptr<ByteSource>> sources(k);
        std::vector<std::unique_ptr<LasChunkJob>> jobs(k);
        const int64_t per = n / k;
        for (int32_t i = 0; i < k; ++i) {
            auto j = std::make_unique<LasChunkJob>();
            sources[i] = src.clone();
            j->source = sources[i].get();
            j->header = &h;
            j->cloud = &c;
            j->first = i * per;
            j->count = i == k - 1 ? n - i * per : per;
            j->file_offset = j->first * rl + offset;
            j->record_length = rl;
            j->rgb_offset = rgb_off;
            j->gps_offset = gps_off;
            j->class_offset = cls_off;
            j->rgb_low = low.empty() ? nullptr : low.data();
            jobs[i] = std::move(j);
        }
        std::vector<WorkerThread*> threads;
        for (int32_t i = 0; i < k; ++i) {
            WorkerThread* t = start_worker_thread(las_chunk_reader_thread, jobs[i].get(), nullptr);
            if (!t) {
                for (WorkerThread* s : threads) close_worker_thread(s);
                pc_clear(c);  // the arrays were never filled
                msg = "创建解析线程失败";
                return false;
            }
            threads.push_back(t);
        }
        int last = -1;
        while (!wait_worker_threads(threads.data(), threads.size(), 50)) {
            int64_t sum = 0;
            for (auto& j : jobs) sum += j->read_so_far.load(std::memory_order_relaxed);
            int p = static_cast<int>(sum * 100.0 / static_cast<double>(n));
            if (p != last) {
                report_progress(progress, user, std::min(p, 99));
                last = p;
            }
        }
        for (WorkerThread* t : threads) close_worker_thread(t);
        bool all = true;
        for (auto& j : jobs) all = all && j->done;
        if (!all) {
            if (msg.empty()) {
                for (auto& j : jobs)
                    if (!j->done && !j->error.empty()) {
                        msg = j->error;
                        break;
                    }
                if (msg.empty()) msg = "点数据读取失败";
            }
            // Parts of the arrays were never written: drop them rather than
            // hand out unread memory.
            pc_clear(c);
            return false;
        }
        for (int a = 0; a < 3; ++a) {
            mn[a] = jobs[0]->min[a];
            mx[a] = jobs[0]->max[a];
            for (auto& j : jobs) {
                mn[a] = std::min(mn[a], j->min[a]);
                mx[a] = std::max(mx[a], j->max[a]);
            }
        }
        c.source_type = h.compressed ? 2 : 1;
        c.header = h;
        uint8_t high_or = 0;
        for (auto& j : jobs) high_or |= j->colour_high_or;
        settle_colour(c, low, high_or);
        c.min_x = mn[0]; c.min_y = mn[1]; c.min_z = mn[2];
        c.max_x = mx[0]; c.max_y = mx[1]; c.max_z = mx[2];
        c.bounds_valid = true;
        report_progress(progress, user, 100);
        return true;
    }

    const RecordLayout l = layout_of(h, rgb_off, gps_off, cls_off);
    const int64_t per = batch_records(rl, 32768);
    std::vector<uint8_t> buf(static_cast<size_t>(per * rl));
    int64_t done = 0;
    int last = -1;
    bool first = true;
    uint8_t high_or = 0;
    while (done < n) {
        int64_t want = std::min(per, n - done);
        size_t got = src.read_at(offset + done * rl, buf.data(), static_cast<size_t>(want * rl));
        int64_t recs = static_cast<int64_t>(got / static_cast<size_t>(rl));
        if (recs == 0) break;
        decode_batch(buf.data(), recs, h, l, rl, done, c, low.empty() ? nullptr : low.data(), high_or, mn, mx,
                     first);
        done += recs;
        int p = static_cast<int>(done * 100.0 / static_cast<double>(n));
        if (p != last) {
            report_progress(progress, user, std::min(p, 99));
            last = p;
        }
        if (recs < want) break;
    }
    if (done == 0) {
        pc_clear(c);
        msg = "点数据读取失败";
        return false;
    }
    if (done < n) {
        // the file got shorter while it was read
        pc_clear(c);
        msg = truncated_message(n, done);
        return false;
    }
    c.source_type = h.compressed ? 2 : 1;
    c.header = h;
    settle_colour(c, low, high_or);
    pc_compute_bounds(c);
    report_progress(progress, user, 100);
    return true;
}

bool pc_load_las_points(const std::string& path, const LasHeaderInfo& header, PointCloud& cloud,
                        std::string& message, ProgressFn progress, void* user) {
    FileByteSource src(path);
    if (!src.ok()) {
        message = "无法打开 LAS 临时/源文件";
        return false;
    }
    return pc_load_las_points_from(src, header, cloud, message, progress, user);
}

bool pc_load_las_laz(const std::string& path, PointCloud& cloud, std::string& message,
                     ProgressFn progress, void* user) {
    message.clear();
    pc_clear(cloud);
    LasHeaderInfo h;
    if (!las_read_header(path, h, message)) return false;
    bool ok;
    if (h.compressed) {
        // told from the header, before anything is decompressed
        if (!laz_point_format_readable(h.point_format)) {
            message = pc_format("LAZ 点格式 %d 带波形数据包，本机的 LAZ 解压程序不能读取（能读点格式 0–3 与 6–8）；"
                                "请先用其他软件把它解压为 LAS",
                                static_cast<int>(h.point_format));
            return false;
        }
        ok = laz_load_through_tool(path, cloud, message, progress, user);
    } else {
        ok = pc_load_las_points(path, h, cloud, message, progress, user);
    }
    if (ok) cloud.source_path = path;
    return ok;
}

}  // namespace lq
