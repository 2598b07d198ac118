#include "pointcloud/laz.h"

#include "core/platform/platform.h"
#include "pointcloud/las_reader.h"
#include "pointcloud/pc_writers.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace lq {

namespace fs = std::filesystem;

bool find_laszip_exe(std::string& path) {
    path.clear();
    std::string dir = exe_dir();
    while (!dir.empty() && dir.back() == '/') dir.pop_back();
    std::vector<std::string> extra;
    for (int up = 0; up < 2; ++up) {
        size_t cut = dir.rfind('/');
        if (cut == std::string::npos || cut == 0) break;
        dir = dir.substr(0, cut);
        extra.push_back(dir + "/");
    }
    path = find_program({"laszip", "laszip.exe"}, extra);
    return !path.empty();
}

namespace {

std::atomic<double> g_limit_base{-1}, g_limit_per_mib{-1};

}  // namespace

void set_laszip_time_limit_for_tests(double base_seconds, double seconds_per_mib) {
    g_limit_base.store(base_seconds);
    g_limit_per_mib.store(seconds_per_mib);
}

double laszip_time_limit(int64_t bytes) {
    // A minute, and a second for every MiB: the decompressor handles a MiB
    // of LAZ in well under a tenth of that.
    const double base = g_limit_base.load() >= 0 ? g_limit_base.load() : 60.0;
    const double per = g_limit_per_mib.load() >= 0 ? g_limit_per_mib.load() : 1.0;
    return base + per * static_cast<double>(std::max<int64_t>(bytes, 0)) / 1048576.0;
}

namespace {

// Why the tool failed, as it said on its standard error: its last line that
// says anything, without the program's name before it.
std::string tool_reason(const std::string& err_file) {
    std::FILE* f = fopen_utf8(err_file, "rb");
    if (!f) return std::string();
    std::string text(4096, '\0');
    // the end of what it wrote is what says why
    if (fseeko(f, 0, SEEK_END) == 0) {
        const off_t size = ftello(f);
        fseeko(f, size > 4096 ? size - 4096 : 0, SEEK_SET);
    }
    text.resize(std::fread(text.data(), 1, text.size(), f));
    std::fclose(f);
    std::string last;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        const size_t a = line.find_first_not_of(" \t\r");
        if (a != std::string::npos) last = line.substr(a, line.find_last_not_of(" \t\r") + 1 - a);
        at = end + 1;
    }
    for (const char* prefix : {"laszip: ", "laszip.exe: ", "ERROR: "})
        if (last.rfind(prefix, 0) == 0) last = last.substr(std::strlen(prefix));
    return utf8_truncate(last, 300);
}

}  // namespace

static bool run_laszip(const std::string& in, const std::string& out, std::string& msg,
                       const char* not_found, const char* failed_fmt, bool compress) {
    msg.clear();
    std::string tool;
    if (!find_laszip_exe(tool)) {
        msg = not_found;
        return false;
    }
    std::error_code ec;
    const auto size = fs::file_size(in, ec);
    const double limit = laszip_time_limit(ec ? 0 : static_cast<int64_t>(size));
    bool timed_out = false;
    TempDir errors("lq-laszip");
    const std::string err_file = errors.ok() ? errors.path() + "/stderr.txt" : std::string();
    int rc = run_process_limited({tool, "-i", in, "-o", out}, limit, timed_out, err_file);
    if (timed_out) {
        msg = pc_format("laszip 运行超时（%.0f 秒内没有结束），已被终止", limit);
        return false;
    }
    if (rc < 0) {
        msg = "启动 laszip.exe 失败";
        return false;
    }
    if (compress && rc == kLaszipReadsOnlyExit) {
        msg = "本机的 LAZ 支持只能读取，不能写出 LAZ 文件；请改存为 LAS";
        return false;
    }
    if (!compress && rc == kLaszipWriteFailedExit) {
        msg = "LAZ 解压失败：临时目录所在磁盘空间不足或不可写，解压后的点无法写出（可用 TMPDIR 另选临时目录）";
        return false;
    }
    if (rc != 0) {
        msg = pc_format(failed_fmt, static_cast<unsigned long>(rc));
        const std::string why = err_file.empty() ? std::string() : tool_reason(err_file);
        if (!why.empty()) msg += "：" + why;
        return false;
    }
    return true;
}

bool laszip_decompress(const std::string& laz, const std::string& las, std::string& msg) {
    return run_laszip(laz, las, msg,
                      "未找到 laszip.exe（LAZ 需要它；请把 laszip.exe 放到 kormal.exe 同目录或上级）",
                      "laszip 解压失败（退出码 %lu）", false);
}

bool laszip_compress(const std::string& las, const std::string& laz, std::string& msg) {
    return run_laszip(las, laz, msg,
                      "未找到 laszip.exe（LAZ 需要它；请把 laszip.exe 放到软件目录或上级）",
                      "laszip 压缩失败（退出码 %lu）", true);
}

bool laszip_can_compress(std::string& msg) {
    msg.clear();
    // Asked once for a file of one point: the toolbox's own laszip says at
    // once that it only reads, another compresses it in no time.
    TempDir dir("lq-lazprobe");
    if (!dir.ok()) {
        msg = "无法取得纯 ASCII 临时目录";
        return false;
    }
    PointCloud one;
    one.xyz = {0, 0, 0};
    const std::string las = dir.path() + "/probe.las", laz = dir.path() + "/probe.laz";
    if (pc_write_las(one, las, msg, nullptr, nullptr) < 0) return false;
    if (!laszip_compress(las, laz, msg)) return false;
    if (!path_is_file(laz)) {
        msg = "laszip 压缩失败（退出码 0）";
        return false;
    }
    return true;
}

bool laz_load_through_tool(const std::string& path, PointCloud& cloud, std::string& msg,
                           ProgressFn progress, void* user) {
    // A private folder: nobody else can plant a link under the names the tool
    // writes, and the multi-gigabyte LAS goes away on every path.
    TempDir tmp("lq-pcin");
    if (!tmp.ok()) {
        msg = "取临时目录失败";
        return false;
    }
    const std::string pid = std::to_string(process_id());
    const std::string laz = tmp.path() + "/tavro3d_pcin_" + pid + ".laz";
    const std::string las = tmp.path() + "/tavro3d_pcin_" + pid + ".las";
    std::error_code ec;
    fs::path abs = fs::absolute(path, ec);
    if (ec) {
        msg = "路径转换失败";
        return false;
    }
    // The tool decides the direction by extension, so it must see ".laz";
    // a link spares copying the input.
    fs::create_symlink(abs, laz, ec);
    if (ec) {
        ec.clear();
        fs::copy_file(abs, laz, fs::copy_options::overwrite_existing, ec);
        if (ec) {
            msg = "复制 LAZ 到临时目录失败";
            return false;
        }
    }
    if (!laszip_decompress(laz, las, msg)) return false;
    LasHeaderInfo h;
    std::string hmsg;
    if (!las_read_header(las, h, hmsg)) {
        msg = "解压后的 LAS 头异常：" + hmsg;
        return false;
    }
    if (!pc_load_las_points(las, h, cloud, msg, progress, user)) return false;
    cloud.source_type = 2;
    cloud.source_path = path;
    return true;
}

}  // namespace lq
