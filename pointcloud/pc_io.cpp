/*
 * Sorts a file by its first bytes into a type code and hands it to the matching reader, and writes
 * a cloud out in one of five formats. Loading goes by content, with the extension only telling PTS
 * from other text, whereas saving goes by a format number that can come from the extension. The
 * two numberings differ: LAS is 1 when detected but 0 when saved. Each save goes to a temporary
 * file first, which replaces the target only after the writer has succeeded.
 */
#include "pointcloud/pc_io.h"

#include "core/platform/platform.h"
#include "pointcloud/las_reader.h"
#include "pointcloud/laz.h"
#include "pointcloud/pc_writers.h"
#include "pointcloud/ply_text_reader.h"

#include <atomic>
#include <cerrno>
#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

namespace lq {

namespace {

// Judges by one character, so a line such as "-abc" passes as well as "-1.5".
bool starts_number(char c) { return c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9'); }

bool is_name_line(const uint8_t* b, size_t j, size_t e) {
    // words and separators only: a line of field names such as "X,Y,Z"
    bool any = false;
    // Bytes from 0x80 up pass, so names in UTF-8 count as words. A dot, minus or bracket rejects
    // the line, and so does a line of separators alone, since any stays false. The byte is held
    // unsigned because std::isalnum is undefined for negative values.
    for (size_t k = j; k < e; ++k) {
        const unsigned char c = b[k];
        if (c == ' ' || c == '\t' || c == ',' || c == ';' || c == '\r' || c == '"') continue;
        if (!(std::isalnum(c) || c == '_' || c >= 0x80)) return false;
        any = true;
    }
    return any;
}

}  // namespace

// How many bytes the detection looks at: the binary formats decide in their
// first bytes; a text file may open with comment or field-name lines.
constexpr size_t kDetectBytes = 64 * 1024;

// Returns 0 for unknown, 1 LAS, 2 LAZ, 3 plain text, 4 PLY of points, 5 PLY with faces, 6 PTS
// text. pc_load_file switches on these numbers, so both must change together. Fewer than 4 bytes
// give 0, which keeps the signature compares inside the buffer.
int32_t pc_detect_type_bytes(const uint8_t* b, size_t n, const std::string& path) {
    if (n > kDetectBytes) n = kDetectBytes;
    if (n < 4) return 0;
    // Byte 104 of a LAS header holds the point format, whose top bit is set for LAZ: 0x83 gives 2
    // and 0x03 gives 1.
    if (std::memcmp(b, "LASF", 4) == 0 && n >= 227) return (b[104] & 0x80) ? 2 : 1;
    if (std::memcmp(b, "ply", 3) == 0) {
        // faces declared in the header make a mesh; "element face 0" does not
        static const char kFace[] = "\nelement face";
        static const char kEnd[] = "\nend_header";
        const size_t k = sizeof kFace - 1, m = std::min<size_t>(n, 512);
        // The newline in front of both patterns ties them to the start of a line, so "comment
        // element face" does not match. Stopping at end_header keeps point data from being
        // searched as header text.
        for (size_t i = 0; i + k <= m; ++i) {
            if (i + sizeof kEnd - 1 <= m && std::memcmp(b + i, kEnd, sizeof kEnd - 1) == 0) break;
            if (std::memcmp(b + i, kFace, k) != 0) continue;
            size_t j = i + k;
            while (j < m && (b[j] == ' ' || b[j] == '\t')) ++j;
            // The count is zero only when every digit is: "0" and "00" leave this true, "012"
            // turns it false at the 1, and a missing count starts it as false.
            bool zero = j < m && b[j] == '0';
            for (size_t q = j; q < m && b[q] >= '0' && b[q] <= '9'; ++q) zero = zero && b[q] == '0';
            if (!zero) return 5;
        }
        return 4;
    }
    size_t i = 0;
    if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) i = 3;  // UTF-8 byte order mark
    // One line a pass. For "# scan", "X,Y,Z", "1.0 2.0 3.0" the first two are passed over and the
    // third returns 3, or 6 under .pts. A line of any other kind ends the search with 0, as does
    // running out of bytes.
    while (i < n) {
        size_t e = i;
        while (e < n && b[e] != '\n') ++e;
        size_t j = i;
        while (j < e && (b[j] == ' ' || b[j] == '\t' || b[j] == '\r')) ++j;
        const bool comment = j < e && (b[j] == '#' || b[j] == '%' || (j + 1 < e && b[j] == '/' && b[j + 1] == '/'));
        if (j < e && !comment) {
            if (starts_number(static_cast<char>(b[j]))) return file_extension_lower(path) == ".pts" ? 6 : 3;
            if (!is_name_line(b, j, e)) return 0;
        }
        i = e + 1;
    }
    return 0;
}

// A file that cannot be opened gives the same 0 as unknown content, so pc_load_file reports both
// with one message.
int32_t pc_detect_type(const std::string& path) {
    std::FILE* f = fopen_utf8(path, "rb");
    if (!f) return 0;
    std::vector<uint8_t> b(kDetectBytes);
    size_t n = std::fread(b.data(), 1, b.size(), f);
    std::fclose(f);
    return pc_detect_type_bytes(b.data(), n, path);
}

// Text that is no point file says why: which line, which token.
static bool looks_like_text(const std::string& path) {
    std::FILE* f = fopen_utf8(path, "rb");
    if (!f) return false;
    uint8_t b[512];
    size_t n = std::fread(b, 1, sizeof b, f);
    std::fclose(f);
    // A file with a LAS or PLY signature is not retried as text, so a damaged one does not get the
    // text reader's complaint.
    if (n == 0 || (n >= 4 && (std::memcmp(b, "LASF", 4) == 0 || std::memcmp(b, "ply", 3) == 0))) return false;
    for (size_t i = 0; i < n; ++i)
        if (b[i] == 0) return false;
    return true;
}

bool pc_load_file(const std::string& path, PointCloud& cloud, std::string& msg,
                  ProgressFn progress, void* user) {
    switch (pc_detect_type(path)) {
        case 1:
        case 2: return pc_load_las_laz(path, cloud, msg, progress, user);
        case 3:
        case 6: return pc_load_text(path, cloud, msg, progress, user);
        case 4: return pc_load_ply(path, cloud, msg, progress, user);
        case 5: msg = "该 PLY 是三角网，请按模型加载"; return false;
        default:
            // A detected 0 is not final: text still goes to the reader and counts as loaded if
            // that succeeds. Otherwise the reader's reason is appended to the general message.
            if (looks_like_text(path)) {
                if (pc_load_text(path, cloud, msg, progress, user)) return true;
                msg = "无法识别的点云文件（支持 LAS / LAZ / XYZ / PTS / 纯点 PLY）：" + msg;
                return false;
            }
            msg = "无法识别的点云文件（支持 LAS / LAZ / XYZ / PTS / 纯点 PLY）";
            return false;
    }
}

int32_t pc_format_from_extension(const std::string& path) {
    const std::string e = file_extension_lower(path);
    if (e == ".las") return 0;
    if (e == ".laz") return 1;
    if (e == ".ply") return 2;
    if (e == ".xyz") return 3;
    if (e == ".pts") return 4;
    // No case of pc_save_file takes -1, so an extension such as .txt ends there in the
    // unknown-format message.
    return -1;
}

std::string pc_temp_name_beside(const std::string& target, const std::string& ext) {
    return temp_path_beside(target, ext);
}

namespace {

// The file is written under a temporary name in the target's folder and
// renamed over the target only when complete, so a failed save never leaves
// a half-written file in place of an old one.
bool commit_or_fail(const std::string& tmp, const std::string& out, std::string& msg,
                    const char* fmt) {
    if (!commit_file(tmp, out)) {
        // Taken before remove_file, whose own file calls may overwrite errno.
        int e = errno;
        remove_file(tmp);
        msg = pc_format(fmt, static_cast<unsigned long>(e)) + "：" + out;
        return false;
    }
    return true;
}

// A writer's message names the file it wrote; the user only knows the target.
void name_target(std::string& msg, const std::string& written, const std::string& out) {
    const size_t at = msg.find(written);
    if (at != std::string::npos) msg.replace(at, written.size(), out);
}

}  // namespace

bool pc_save_file(const PointCloud& cloud, const std::string& out, int32_t format,
                  std::string& msg, ProgressFn progress, void* user) {
    msg.clear();
    // xyz holds three values a point, so fewer than 3 means not one whole point.
    if (cloud.xyz.size() < 3) {
        msg = "点云为空，无法写出";
        return false;
    }
    if (out.empty()) {
        msg = "路径转换失败";
        return false;
    }
    switch (format) {
        case 0: {
            const std::string tmp = pc_temp_name_beside(out, ".tmp");
            if (pc_write_las(cloud, tmp, msg, progress, user) < 0) {
                remove_file(tmp);
                name_target(msg, tmp, out);
                return false;
            }
            if (!commit_or_fail(tmp, out, msg, "写 LAS 失败（CopyFile 错误 %lu）")) return false;
            report_progress(progress, user, 100);
            return true;
        }
        case 1: {
            // LAZ takes two steps: an uncompressed LAS in a temporary directory, then compression
            // into a file beside the target.
            TempDir dir("lq-pcw");
            if (!dir.ok()) {
                msg = "无法取得纯 ASCII 临时目录";
                return false;
            }
            const std::string las = dir.path() + "/lg_pcw_" + std::to_string(process_id()) + ".las";
            if (pc_write_las(cloud, las, msg, progress, user) < 0) {
                name_target(msg, las, out);
                return false;
            }
            report_progress(progress, user, 85);
            // The compressor writes beside the target, never the target itself:
            // a failing tool must not leave a partial file in its place.
            const std::string laz = pc_temp_name_beside(out, ".laz");
            if (!laszip_compress(las, laz, msg)) {
                remove_file(laz);
                return false;
            }
            // The compressor's success alone is not enough: its output must exist before it may
            // replace the target.
            if (!path_is_file(laz)) {
                remove_file(laz);
                msg = "laszip 压缩失败（退出码 0）";
                return false;
            }
            if (!commit_or_fail(laz, out, msg, "复制 LAZ 失败（错误 %lu）")) return false;
            report_progress(progress, user, 100);
            return true;
        }
        case 2:
        case 3:
        case 4: {
            const std::string tmp = pc_temp_name_beside(out, ".tmp");
            // XYZ and PTS share the text writer, which is not told which of the two was asked for.
            bool ok = format == 2 ? pc_write_ply(cloud, tmp, msg, progress, user)
                                  : pc_write_text(cloud, tmp, msg, progress, user);
            if (!ok) {
                remove_file(tmp);
                name_target(msg, tmp, out);
                return false;
            }
            if (!commit_file(tmp, out)) {
                remove_file(tmp);
                msg = "写入输出文件失败（磁盘已满或无写权限）：" + out;
                return false;
            }
            return true;
        }
        default:
            msg = "未知的点云写出格式";
            return false;
    }
}

}  // namespace lq
