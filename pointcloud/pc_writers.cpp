#include "pointcloud/pc_writers.h"

#include "core/platform/platform.h"
#include "core/text/numbers.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>
#include <vector>

namespace lq {

namespace {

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
    void flush() {
        if (!buf_.empty() && ok_) {
            if (std::fwrite(buf_.data(), 1, buf_.size(), f_) != buf_.size()) ok_ = false;
        }
        buf_.clear();
    }
    bool close() {
        flush();
        if (std::fclose(f_) != 0) ok_ = false;
        f_ = nullptr;
        return ok_;
    }
    bool ok() const { return ok_; }
    // A value that cannot be written makes the file a failure like a short write.
    void fail() { ok_ = false; }

private:
    static constexpr size_t kCap = 1 << 22;
    std::FILE* f_;
    std::vector<char> buf_;
    bool ok_ = true;
};

void put_fixed6(OutFile& o, double v) {
    std::string s;
    if (!append_coordinate(s, v, 6)) {
        o.fail();
        return;
    }
    o.append(s);
}

void put_uint(OutFile& o, unsigned v) {
    char b[16];
    b[0] = ' ';
    auto r = std::to_chars(b + 1, b + sizeof b, v);
    o.append(b, static_cast<size_t>(r.ptr - b));
}

void scan_bounds(const PointCloud& c, double mn[3], double mx[3]) {
    if (c.bounds_valid) {
        mn[0] = c.min_x; mn[1] = c.min_y; mn[2] = c.min_z;
        mx[0] = c.max_x; mx[1] = c.max_y; mx[2] = c.max_z;
        return;
    }
    mn[0] = mn[1] = mn[2] = 1e300;
    mx[0] = mx[1] = mx[2] = -1e300;
    const size_t n = c.xyz.size() / 3;
    for (size_t i = 0; i < n; ++i)
        for (int k = 0; k < 3; ++k) {
            double v = c.xyz[3 * i + k];
            if (v < mn[k]) mn[k] = v;
            if (v > mx[k]) mx[k] = v;
        }
}

}  // namespace

int32_t las_day_of_year(int32_t year, int32_t month, int32_t day) {
    static const int before[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    int m = month < 1 ? 1 : month > 12 ? 12 : month;
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return before[m - 1] + day + (leap && m > 2 ? 1 : 0);
}

void las_fill_header(uint8_t h[227], int32_t format, int32_t rl, uint64_t n, const double off[3],
                     const double mn[3], const double mx[3], int32_t doy, int32_t year) {
    std::memset(h, 0, 227);
    std::memcpy(h, "LASF", 4);
    h[24] = 1;
    h[25] = 2;
    std::memcpy(h + 26, "LanqiGIS", 8);
    std::memcpy(h + 58, "LanqiGIS pointcloud_core", 24);
    put<uint16_t>(h + 90, static_cast<uint16_t>(doy));
    put<uint16_t>(h + 92, static_cast<uint16_t>(year));
    put<uint16_t>(h + 94, 227);
    put<uint32_t>(h + 96, 227);
    put<uint32_t>(h + 100, 0);
    h[104] = static_cast<uint8_t>(format);
    put<uint16_t>(h + 105, static_cast<uint16_t>(rl));
    put<uint32_t>(h + 107, static_cast<uint32_t>(n));
    put<uint32_t>(h + 111, static_cast<uint32_t>(n));
    for (int k = 0; k < 3; ++k) {
        put<double>(h + 131 + 8 * k, 0.001);
        put<double>(h + 155 + 8 * k, off[k]);
        put<double>(h + 179 + 16 * k, mx[k]);
        put<double>(h + 187 + 16 * k, mn[k]);
    }
}

int64_t pc_write_las(const PointCloud& c, const std::string& path, std::string& msg,
                     ProgressFn progress, void* user) {
    msg.clear();
    const uint64_t n = c.xyz.size() / 3;
    if (n == 0) {
        msg = "点云为空";
        return -1;
    }
    if (n >= (1ULL << 32)) {
        msg = "点数超过 LAS 1.2 上限（42.9 亿）";
        return -1;
    }
    const bool gps = !c.gps_time.empty();
    const bool rgb = !c.rgb.empty();
    const int32_t format = (gps ? 1 : 0) + (rgb ? 2 : 0);
    static const int32_t lens[4] = {20, 28, 26, 34};
    const int32_t rl = lens[format];
    double mn[3], mx[3];
    // Bounds are scanned in place: a copy of a large cloud would double the
    // memory for nothing.
    scan_bounds(c, mn, mx);
    for (int k = 0; k < 3; ++k) {
        if (!((mx[k] - mn[k]) * 0.5 / 0.001 < 2.1e9)) {
            msg = "坐标跨度超出 LAS 1.2（scale 0.001）表达范围";
            return -1;
        }
    }
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        msg = "无法创建 LAS 文件（路径不可写）";
        return -1;
    }
    std::time_t now = std::time(nullptr);
    std::tm lt{};
    localtime_r(&now, &lt);
    const int32_t year = lt.tm_year + 1900;
    const int32_t doy = las_day_of_year(year, lt.tm_mon + 1, lt.tm_mday);
    double off[3];
    for (int k = 0; k < 3; ++k) off[k] = (mn[k] + mx[k]) / 2;
    uint8_t hdr[227];
    las_fill_header(hdr, format, rl, n, off, mn, mx, doy, year);
    OutFile out(f);
    out.append(reinterpret_cast<const char*>(hdr), sizeof hdr);
    out.flush();
    if (!out.ok()) {
        out.close();
        remove_file(path);
        msg = "写 LAS 头失败";
        return -1;
    }
    const bool inten = !c.intensity.empty();
    const bool cls = !c.classification.empty();
    // Records are encoded a block at a time straight into one buffer.
    constexpr uint64_t kBlock = 65536;
    std::vector<uint8_t> block(static_cast<size_t>(kBlock * rl));
    const int rgb_at = format == 2 ? 20 : 28;
    int last = -1;
    for (uint64_t first = 0; first < n && out.ok(); first += kBlock) {
        const int p = static_cast<int>(static_cast<double>(first) * 80.0 / static_cast<double>(n));
        if (p != last) {
            report_progress(progress, user, p);
            last = p;
        }
        const uint64_t m = std::min(kBlock, n - first);
        std::memset(block.data(), 0, static_cast<size_t>(m * rl));
        for (uint64_t j = 0; j < m; ++j) {
            const uint64_t i = first + j;
            uint8_t* rec = block.data() + j * rl;
            for (int k = 0; k < 3; ++k)
                put<int32_t>(rec + 4 * k, static_cast<int32_t>(std::round((c.xyz[3 * i + k] - off[k]) / 0.001)));
            if (inten) put<uint16_t>(rec + 12, c.intensity[i]);
            rec[14] = 9;
            // Codes above 31 are "other" everywhere else in the toolbox;
            // masking them to five bits would turn 34 into ground.
            if (cls) rec[15] = c.classification[i] > 31 ? 31 : c.classification[i];
            if (gps) put<double>(rec + 20, c.gps_time[i]);
            if (rgb)
                for (int k = 0; k < 3; ++k)
                    put<uint16_t>(rec + rgb_at + 2 * k, static_cast<uint16_t>(c.rgb[3 * i + k] * 257));
        }
        out.append(reinterpret_cast<const char*>(block.data()), static_cast<size_t>(m * rl));
    }
    if (!out.close()) {
        remove_file(path);
        msg = "写 LAS 点数据失败（磁盘空间不足？）";
        return -1;
    }
    return static_cast<int64_t>(n);
}

bool pc_write_ply(const PointCloud& c, const std::string& path, std::string& msg,
                  ProgressFn progress, void* user) {
    msg.clear();
    std::FILE* f = fopen_utf8(path, "wb");
    if (!f) {
        msg = "无法创建 PLY 文件";
        return false;
    }
    const size_t n = c.xyz.size() / 3;
    const bool rgb = !c.rgb.empty(), inten = !c.intensity.empty(), cls = !c.classification.empty();
    OutFile out(f);
    out.append("ply\nformat ascii 1.0\ncomment LanqiGIS point cloud\n");
    out.append("element vertex " + std::to_string(n) + "\n");
    out.append("property double x\nproperty double y\nproperty double z\n");
    if (rgb) out.append("property uchar red\nproperty uchar green\nproperty uchar blue\n");
    if (inten) out.append("property ushort intensity\n");
    if (cls) out.append("property uchar classification\n");
    out.append("end_header\n");
    int last = -1;
    for (size_t i = 0; i < n; ++i) {
        if ((i & 0xFFFF) == 0) {
            int p = static_cast<int>(static_cast<double>(i) * 100.0 / static_cast<double>(n));
            if (p != last) {
                report_progress(progress, user, p);
                last = p;
            }
        }
        put_fixed6(out, c.xyz[3 * i]);
        out.append(" ", 1);
        put_fixed6(out, c.xyz[3 * i + 1]);
        out.append(" ", 1);
        put_fixed6(out, c.xyz[3 * i + 2]);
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

int32_t text_layout_code(const PointCloud& c, bool& note) {
    const bool rgb = !c.rgb.empty(), inten = !c.intensity.empty(), cls = !c.classification.empty();
    note = cls && !rgb && !inten;
    if (rgb) return cls ? 7 : 6;
    if (inten) return cls ? 5 : 4;
    return 3;
}

bool pc_write_text(const PointCloud& c, const std::string& path, std::string& msg,
                   ProgressFn progress, void* user) {
    msg.clear();
    std::FILE* f = fopen_utf8(path, "wb");
    if (!f) {
        msg = "无法创建文本点云文件";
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
        if ((i & 0xFFFF) == 0) {
            int p = static_cast<int>(static_cast<double>(i) * 100.0 / static_cast<double>(n));
            if (p != last) {
                report_progress(progress, user, p);
                last = p;
            }
        }
        put_fixed6(out, c.xyz[3 * i]);
        out.append(" ", 1);
        put_fixed6(out, c.xyz[3 * i + 1]);
        out.append(" ", 1);
        put_fixed6(out, c.xyz[3 * i + 2]);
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
    if (note) msg = "提示：源点云只有分类、没有颜色与强度，文本格式无法承载分类，已按 xyz 写出";
    return true;
}

}  // namespace lq
