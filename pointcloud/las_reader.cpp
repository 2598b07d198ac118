#include "pointcloud/las_reader.h"

#include "core/task/worker_thread.h"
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
    h.header_bounds_valid = h.max_x >= h.min_x && h.max_y >= h.min_y && h.max_z >= h.min_z;

    const bool v14 = h.version_major > 1 || (h.version_major == 1 && h.version_minor >= 4);
    if (v14 && header_size >= 375 && got >= 255) {
        uint64_t c64 = rd<uint64_t>(b + 247);
        if (c64 != 0) {
            h.point_count = c64 > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(c64);
            h.has_64bit_count = true;
        }
    }

    if (h.vlr_count > 0 && header_size >= 227) {
        int64_t pos = header_size;
        int64_t limit = std::min<int64_t>(h.vlr_count, 512);
        for (int64_t i = 0; i < limit; ++i) {
            uint8_t vh[54];
            if (src.read_at(pos, vh, sizeof vh) < sizeof vh) break;
            pos += 54;
            uint16_t rid = rd<uint16_t>(vh + 18);
            uint16_t len = rd<uint16_t>(vh + 20);
            if (rid == 2112 && len >= 1 && len <= 59999 &&
                std::memcmp(vh + 2, "LASF_Projection", 15) == 0) {
                std::string data(len, '\0');
                size_t n = src.read_at(pos, data.data(), len);
                if (n > 0) {
                    data.resize(n);
                    size_t z = data.find('\0');
                    h.wkt = z == std::string::npos ? data : data.substr(0, z);
                }
                break;
            }
            pos += len;
            if (pos >= src.size()) break;
        }
    }

    if (h.point_count < 1 && h.record_length > 0 && h.point_data_offset < src.size())
        h.point_count = (src.size() - h.point_data_offset) / h.record_length;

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
    // A zero or non-finite scale would turn every coordinate into 0 or NaN
    // while the load still reported success.
    const double s[6] = {h.scale_x, h.scale_y, h.scale_z, h.offset_x, h.offset_y, h.offset_z};
    for (int k = 0; k < 6; ++k) {
        if (!std::isfinite(s[k]) || (k < 3 && s[k] == 0.0)) {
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

void las_decode_points(const uint8_t* r, const LasHeaderInfo& h, int32_t rgb_off, int32_t gps_off,
                       int32_t cls_off, int64_t i, PointCloud& c, double mn[3], double mx[3],
                       bool& first) {
    const double x = rd<int32_t>(r) * h.scale_x + h.offset_x;
    const double y = rd<int32_t>(r + 4) * h.scale_y + h.offset_y;
    const double z = rd<int32_t>(r + 8) * h.scale_z + h.offset_z;
    double* p = c.xyz.data() + 3 * i;
    p[0] = x; p[1] = y; p[2] = z;
    c.intensity[i] = rd<uint16_t>(r + 12);
    uint8_t cls = r[cls_off];
    if (h.point_format < 6) cls &= 0x1F;
    c.classification[i] = cls;
    if (rgb_off >= 0) {
        uint8_t* q = c.rgb.data() + 3 * i;
        q[0] = r[rgb_off + 1];
        q[1] = r[rgb_off + 3];
        q[2] = r[rgb_off + 5];
    }
    if (gps_off >= 0) c.gps_time[i] = rd<double>(r + gps_off);
    if (first) {
        mn[0] = mx[0] = x; mn[1] = mx[1] = y; mn[2] = mx[2] = z;
        first = false;
    } else {
        if (x < mn[0]) mn[0] = x;
        if (x > mx[0]) mx[0] = x;
        if (y < mn[1]) mn[1] = y;
        if (y > mx[1]) mx[1] = y;
        if (z < mn[2]) mn[2] = z;
        if (z > mx[2]) mx[2] = z;
    }
}

namespace {

// Decodes `count` records of buf into the cloud from index `first_index`.
void decode_batch(const uint8_t* buf, int64_t count, const LasHeaderInfo& h, int32_t rl,
                  int32_t rgb_off, int32_t gps_off, int32_t cls_off, int64_t first_index,
                  PointCloud& c, double mn[3], double mx[3], bool& first) {
    for (int64_t k = 0; k < count; ++k)
        las_decode_points(buf + k * rl, h, rgb_off, gps_off, cls_off, first_index + k, c, mn, mx, first);
}

}  // namespace

uint32_t las_chunk_reader_thread(void* arg) {
    LasChunkJob& job = *static_cast<LasChunkJob*>(arg);
    if (!job.source) {
        job.error = "无法打开 LAS 文件（分块读取线程）";
        return 1;
    }
    const int64_t per = batch_records(job.record_length, 16384);
    std::vector<uint8_t> buf(static_cast<size_t>(per * job.record_length));
    bool first = true;
    double mn[3] = {0, 0, 0}, mx[3] = {0, 0, 0};
    int64_t done = 0;
    while (done < job.count) {
        int64_t want = std::min(per, job.count - done);
        size_t bytes = static_cast<size_t>(want * job.record_length);
        size_t got = job.source->read_at(job.file_offset + done * job.record_length, buf.data(), bytes);
        int64_t recs = static_cast<int64_t>(got / static_cast<size_t>(job.record_length));
        if (recs == 0) {
            job.error = "点数据读取失败（分块线程）";
            return 1;
        }
        decode_batch(buf.data(), recs, *job.header, job.record_length, job.rgb_offset, job.gps_offset,
                     job.class_offset, job.first + done, *job.cloud, mn, mx, first);
        done += recs;
        job.read_so_far.store(done, std::memory_order_relaxed);
        if (recs < want) {
            job.error = "点数据区被截断";
            return 1;
        }
    }
    std::copy(mn, mn + 3, job.min);
    std::copy(mx, mx + 3, job.max);
    job.done = true;
    return 0;
}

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
    const int64_t available = (src.size() - offset) / rl;
    if (available < 1) {
        msg = "点数据读取失败";
        return false;
    }
    const int32_t k = pc_worker_count(n);
    const bool threaded = n > 1999999 && pc_processor_count() >= 2 && k >= 2;
    if (threaded && available < n) {
        msg = "点数据区被截断";
        return false;
    }
    const int64_t m = std::min(n, available);

    c.xyz.resize(static_cast<size_t>(3 * m));
    if (rgb_off >= 0) c.rgb.resize(static_cast<size_t>(3 * m));
    c.intensity.resize(static_cast<size_t>(m));
    c.classification.resize(static_cast<size_t>(m));
    if (gps_off >= 0) c.gps_time.resize(static_cast<size_t>(m));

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
        c.min_x = mn[0]; c.min_y = mn[1]; c.min_z = mn[2];
        c.max_x = mx[0]; c.max_y = mx[1]; c.max_z = mx[2];
        c.bounds_valid = true;
        report_progress(progress, user, 100);
        return true;
    }

    const int64_t per = batch_records(rl, 32768);
    std::vector<uint8_t> buf(static_cast<size_t>(per * rl));
    int64_t done = 0;
    int last = -1;
    bool first = true;
    while (done < m) {
        int64_t want = std::min(per, m - done);
        size_t got = src.read_at(offset + done * rl, buf.data(), static_cast<size_t>(want * rl));
        int64_t recs = static_cast<int64_t>(got / static_cast<size_t>(rl));
        if (recs == 0) break;
        decode_batch(buf.data(), recs, h, rl, rgb_off, gps_off, cls_off, done, c, mn, mx, first);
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
    if (done < m) {
        c.xyz.resize(static_cast<size_t>(3 * done));
        c.intensity.resize(static_cast<size_t>(done));
        c.classification.resize(static_cast<size_t>(done));
        if (!c.rgb.empty()) c.rgb.resize(static_cast<size_t>(3 * done));
        if (!c.gps_time.empty()) c.gps_time.resize(static_cast<size_t>(done));
    }
    c.source_type = h.compressed ? 2 : 1;
    c.header = h;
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
        ok = laz_load_through_tool(path, cloud, message, progress, user);
    } else {
        ok = pc_load_las_points(path, h, cloud, message, progress, user);
    }
    if (ok) cloud.source_path = path;
    return ok;
}

}  // namespace lq
