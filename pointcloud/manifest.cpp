/*
 * Builds the JSON text of a processing manifest, puts it on disk and computes the fingerprints
 * that identify file contents. write_manifest_json assembles the whole document in memory from
 * entries the caller has filled in, passing their text through json_escape; write_manifest_file
 * then stores a finished string without looking into it. file_fingerprint stands apart from both:
 * it opens a file, feeds chosen parts through file_hash_range and returns hex text. No state is
 * kept between calls, and failures come back as false with a message, or as an empty fingerprint.
 */
#include "pointcloud/manifest.h"

#include "core/platform/platform.h"
#include "pointcloud/pc_io.h"
#include "pointcloud/point_cloud.h"

#include <ctime>

namespace lq {

std::string json_escape(const std::string& s) {
    std::string o;
    o.reserve(s.size() + 8);
    // Read as unsigned so that UTF-8 bytes from 0x80 up don't turn negative and fall under the
    // control-character test below; they pass through unchanged.
    for (unsigned char c : s) {
        switch (c) {
            case '\t': o += "\\t"; break;
            case '\n': o += "\\n"; break;
            case '\r': o += "\\r"; break;
            case '"': o += "\\\""; break;
            case '\\': o += "\\\\"; break;
            default:
                if (c < 0x20) {
                    char b[8];
                    std::snprintf(b, sizeof b, "\\u%04x", c);
                    o += b;
                } else {
                    o.push_back(static_cast<char>(c));
                }
        }
    }
    return o;
}

// Appends to out without clearing it, so the caller places the commas and line breaks around the
// object. Size and mtime go in as bare numbers, path and hash as escaped strings.
void manifest_file_entry_json(std::string& out, const ManifestFileEntry& e) {
    out += "{\"path\":\"" + json_escape(e.path) + "\",\"size\":" + std::to_string(e.size) +
           ",\"mtime\":" + std::to_string(e.mtime) + ",\"hash\":\"" + json_escape(e.hash) + "\"}";
}

std::string manifest_now_text() {
    std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    char b[32];
    // tm_year counts from 1900 and tm_mon from 0, hence the additions: January has tm_mon 0 and
    // prints as 01.
    std::snprintf(b, sizeof b, "%04u-%02u-%02u %02u:%02u:%02u", static_cast<unsigned>(t.tm_year + 1900),
                  static_cast<unsigned>(t.tm_mon + 1), static_cast<unsigned>(t.tm_mday),
                  static_cast<unsigned>(t.tm_hour), static_cast<unsigned>(t.tm_min),
                  static_cast<unsigned>(t.tm_sec));
    return b;
}

bool write_manifest_json(const ManifestFileEntry& source, const ManifestFileEntry* breakline,
                         const std::vector<ManifestStep>& steps,
                         const std::vector<ManifestFileEntry>& outputs, const std::string& extra,
                         std::string& json, std::string& error) {
    json.clear();
    error.clear();
    std::string trimmed;
    if (!extra.empty()) {
        const char* ws = " \t\r\n";
        size_t a = extra.find_first_not_of(ws), b = extra.find_last_not_of(ws);
        // Only the outer braces are checked; what lies between them goes into the manifest as it
        // stands, so the caller must pass valid JSON. Text of blanks alone is refused, while an
        // empty string just leaves the "extra" key out.
        if (a == std::string::npos || extra[a] != '{' || extra[b] != '}') {
            error = "extraJson 非法：须为 JSON 对象文本（以 { 开头 } 结尾）";
            return false;
        }
        // Both ends are included, hence the + 1: for a blank, {"a":1} and a line break, a is 1 and
        // b is 7, which takes 7 characters.
        trimmed = extra.substr(a, b - a + 1);
    }
    std::string o;
    o.reserve(512 + 160 * steps.size() + 128 * outputs.size() + extra.size());
    o += "{\n  \"schema_version\": \"1\",\n";
    o += "  \"generated\": \"" + json_escape(manifest_now_text()) + "\",\n";
    o += "  \"source\": ";
    manifest_file_entry_json(o, source);
    o += ",\n  \"breakline\": ";
    if (breakline) manifest_file_entry_json(o, *breakline);
    else o += "null";
    o += ",\n  \"steps\": [";
    for (size_t i = 0; i < steps.size(); ++i) {
        if (i) o += ",";
        o += "\n    {\"name\":\"" + json_escape(steps[i].name) + "\",\"params\":\"" + json_escape(steps[i].params) +
             "\",\"ts\":\"" + json_escape(steps[i].ts) + "\",\"status\":\"" + json_escape(steps[i].status) + "\"}";
    }
    // The closing bracket gets its own line only after entries, so an empty list prints as [].
    if (!steps.empty()) o += "\n  ";
    o += "],\n  \"outputs\": [";
    for (size_t i = 0; i < outputs.size(); ++i) {
        if (i) o += ",";
        o += "\n    ";
        manifest_file_entry_json(o, outputs[i]);
    }
    if (!outputs.empty()) o += "\n  ";
    o += "]";
    if (!trimmed.empty()) o += ",\n  \"extra\": " + trimmed;
    o += "\n}";
    // Handed over only once complete; after a refusal json stays empty.
    json = std::move(o);
    return true;
}

bool write_manifest_file(const std::string& path, const std::string& json, std::string& error) {
    error.clear();
    // Written beside the target and renamed over it, so that a failed write
    // never leaves a damaged manifest in place of a good one.
    const std::string tmp = pc_temp_name_beside(path, ".tmp");
    std::FILE* f = fopen_utf8(tmp, "wb");
    if (!f) {
        error = "无法写入 manifest：" + path;
        return false;
    }
    if (!json.empty() && std::fwrite(json.data(), 1, json.size(), f) != json.size())
        error = "manifest 写入不完整：" + path;
    // Closing flushes buffered bytes, so a full disk may show up only here. An earlier message is
    // kept, as it names the first failure.
    if (std::fclose(f) != 0 && error.empty()) error = "manifest 关闭失败：" + path;
    // Must come after the close, and only if no step failed; otherwise a partial file would
    // replace the target.
    if (error.empty() && !commit_file(tmp, path)) error = "无法写入 manifest：" + path;
    if (!error.empty()) {
        remove_file(tmp);
        return false;
    }
    return true;
}

namespace {
// One step of 64-bit FNV-1a: XOR first, then multiply modulo 2^64. Swapping the two would change
// every fingerprint.
inline void fnv(uint64_t& h, uint8_t b) {
    h ^= b;
    h *= 0x100000001b3ULL;
}
}  // namespace

// Continues the hash in h, so successive ranges chain into one value. The size of buf sets how
// much is read at once but not the result. A failed seek leaves h as it was, and a short read ends
// the range with the bytes obtained, neither being reported.
void file_hash_range(std::FILE* f, uint64_t& h, std::vector<uint8_t>& buf, int64_t offset,
                     int64_t length) {
    if (length <= 0 || !f || buf.empty()) return;
    if (fseeko(f, static_cast<off_t>(offset), SEEK_SET) != 0) return;
    while (length > 0) {
        size_t want = static_cast<size_t>(std::min<int64_t>(length, static_cast<int64_t>(buf.size())));
        size_t got = std::fread(buf.data(), 1, want, f);
        for (size_t i = 0; i < got; ++i) fnv(h, buf[i]);
        length -= static_cast<int64_t>(got);
        if (got == 0 || got < want) break;
    }
}

// Hashes the first MiB, up to 64 KiB from the end, and the size, so large files need little
// reading. Bytes between the two parts have no influence. Returns 16 hex digits, or an empty
// string if the file can't be opened or measured.
std::string file_fingerprint(const std::string& path) {
    std::FILE* f = fopen_utf8(path, "rb");
    if (!f) return {};
    if (fseeko(f, 0, SEEK_END) != 0) {
        std::fclose(f);
        return {};
    }
    const off_t end = ftello(f);
    if (end < 0) {
        std::fclose(f);
        return {};
    }
    const int64_t size = end;
    uint64_t h = 0xcbf29ce484222325ULL;
    std::vector<uint8_t> buf(64 * 1024);
    const int64_t head = std::min<int64_t>(size, 1 << 20);
    file_hash_range(f, h, buf, 0, head);
    // Starting no earlier than head keeps any byte from being hashed twice. With 1050000 bytes the
    // tail runs from 1048576 and has 1424 bytes; with 500 bytes it is empty.
    const int64_t tail_from = std::max<int64_t>(head, size - 64 * 1024);
    file_hash_range(f, h, buf, tail_from, size - tail_from);
    // The size goes in low byte first, by shifts, so the result doesn't depend on the machine's
    // byte order.
    for (int i = 0; i < 8; ++i) fnv(h, static_cast<uint8_t>(static_cast<uint64_t>(size) >> (8 * i)));
    std::fclose(f);
    char b[24];
    std::snprintf(b, sizeof b, "%016llx", static_cast<unsigned long long>(h));
    return b;
}

}  // namespace lq
