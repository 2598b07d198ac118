// DBF attribute tables and the code page an output set should carry.
#include "core/vector/byte_io.h"
#include "core/vector/shp_reader.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

namespace lq {

namespace {
struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace

std::string shapefile_member(const std::string& path, const char* ext) {
    auto dot = path.rfind('.');
    auto slash = path.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    const std::string base = path.substr(0, dot);
    std::string lower = ext, upper = ext;
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    // Sets from older desktop systems spell every name in capitals: the
    // data file's own case is tried first, then the other.
    bool capitals = false;
    for (size_t i = dot + 1; i < path.size(); ++i) {
        if (path[i] >= 'a' && path[i] <= 'z') {
            capitals = false;
            break;
        }
        if (path[i] >= 'A' && path[i] <= 'Z') capitals = true;
    }
    const std::string first = base + (capitals ? upper : lower), second = base + (capitals ? lower : upper);
    std::error_code ec;
    if (!std::filesystem::exists(first, ec) && std::filesystem::exists(second, ec)) return second;
    return first;
}

bool read_dbf(const std::string& path, std::vector<DbfFieldDef>& fields, std::vector<DbfRow>& rows) {
    fields.clear();
    rows.clear();
    std::string dbf = shapefile_member(path, ".dbf");
    if (dbf.empty()) return false;
    FilePtr f(std::fopen(dbf.c_str(), "rb"));
    if (!f) return false;
    uint8_t h[32];
    if (std::fread(h, 1, 32, f.get()) != 32) return false;
    uint32_t records = get_le_u32(h + 4);
    uint16_t header_len = get_le_u16(h + 8);
    uint16_t record_len = get_le_u16(h + 10);
    unsigned n = header_len / 32u;
    n = n > 0 ? n - 1 : 0;
    // The header length bounds the fields (2,046 at most, as many as the
    // writer allows); dBASE III's 128 are long past in real tables.
    if (record_len == 0 || records > 50000000u) return false;
    // Descriptors end at the 0x0D terminator: headers padded beyond it must
    // not turn into phantom fields.
    for (unsigned i = 0; i < n; ++i) {
        uint8_t d[32];
        size_t got = std::fread(d, 1, 32, f.get());
        if (got >= 1 && d[0] == 0x0D) break;
        if (got != 32) return false;
        DbfFieldDef fd;
        std::memcpy(fd.name, d, 11);
        fd.name[11] = 0;
        fd.type = static_cast<char>(d[11]);
        fd.length = (d[16] == 0 || d[16] == 255) ? 10 : d[16];
        fd.decimals = d[17];
        fields.push_back(fd);
    }
    if (records == 0) return !fields.empty();
    // Each record is read whole at header + i * record length, so a field
    // width that disagrees with the record length cannot shift later rows.
    std::vector<uint8_t> rec(record_len);
    for (uint32_t i = 0; i < records; ++i) {
        long long off = static_cast<long long>(header_len) + static_cast<long long>(i) * record_len;
        if (std::fseek(f.get(), static_cast<long>(off), SEEK_SET) != 0) break;
        size_t got = std::fread(rec.data(), 1, record_len, f.get());
        if (got == 0) break;
        DbfRow row;
        size_t pos = 1;  // deletion flag
        for (const auto& fd : fields) {
            if (pos >= got) break;
            size_t len = fd.length;
            size_t avail = got - pos < len ? got - pos : len;
            std::string v(reinterpret_cast<const char*>(rec.data() + pos), avail);
            auto nul = v.find('\0');
            if (nul != std::string::npos) v.resize(nul);
            while (!v.empty() && v.back() == ' ') v.pop_back();
            row.push_back(std::move(v));
            pos += len;
        }
        rows.push_back(std::move(row));
        if (got < record_len) break;
    }
    return !fields.empty();
}

bool is_valid_utf8(const std::string& s) {
    size_t i = 0, n = s.size();
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        int extra;
        if (c < 0x80) extra = 0;
        else if ((c & 0xE0) == 0xC0) extra = 1;
        else if ((c & 0xF0) == 0xE0) extra = 2;
        else if ((c & 0xF8) == 0xF0) extra = 3;
        else return false;
        if (i + extra >= n && extra > 0) return false;
        for (int k = 1; k <= extra; ++k) {
            unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if (cc < 0x80 || cc > 0xBF) return false;
        }
        i += 1 + extra;
    }
    return true;
}

namespace {
// The code page a table's language driver byte names, for tables written
// without a .cpg. 0x57 says only "the writer's ANSI page", nothing of the
// bytes, and is left to what the texts look like.
std::string ldid_codepage(uint8_t id) {
    switch (id) {
        case 0x01: return "437";
        case 0x02: return "850";
        case 0x03: case 0x58: case 0x59: return "1252";
        case 0x13: case 0x7B: return "932";
        case 0x4D: case 0x7A: return "936";
        case 0x4E: case 0x79: return "949";
        case 0x4F: case 0x78: return "950";
        case 0x26: case 0x65: return "866";
        case 0x64: return "852";
        case 0x7C: return "874";
        case 0x7D: return "1255";
        case 0x7E: return "1256";
        case 0xC8: return "1250";
        case 0xC9: return "1251";
        case 0xCA: return "1254";
        case 0xCB: return "1253";
        case 0xCC: return "1257";
        default: return {};
    }
}
}  // namespace

std::string detect_output_codepage(const std::string& path, const std::vector<DbfRow>& rows) {
    return output_codepage(path, rows).page;
}

OutputCodepage output_codepage(const std::string& path, const std::vector<DbfRow>& rows) {
    OutputCodepage out;
    if (!path.empty()) {
        std::string cpg = shapefile_member(path, ".cpg");
        if (!cpg.empty()) {
            FilePtr f(std::fopen(cpg.c_str(), "rb"));
            if (f) {
                char buf[64];
                size_t n = std::fread(buf, 1, 63, f.get());
                std::string t(buf, n);
                // The first line, as Windows programs write it ("ANSI 936"
                // too), without a byte-order mark.
                if (t.rfind("\xEF\xBB\xBF", 0) == 0) t.erase(0, 3);
                t = t.substr(0, t.find_first_of("\r\n"));
                auto is_sep = [](char c) { return c == ' ' || c == '\t'; };
                size_t a = 0, b = t.size();
                while (a < b && is_sep(t[a])) ++a;
                while (b > a && is_sep(t[b - 1])) --b;
                if (b > a) {
                    out.page = t.substr(a, b - a);
                    return out;
                }
            }
        }
        std::string dbf = shapefile_member(path, ".dbf");
        FilePtr f(dbf.empty() ? nullptr : std::fopen(dbf.c_str(), "rb"));
        uint8_t h[32];
        if (f && std::fread(h, 1, 32, f.get()) == 32) {
            out.language_driver = h[29];
            out.page = ldid_codepage(h[29]);
            if (!out.page.empty()) return out;
        }
    }
    out.guessed = true;
    for (const auto& row : rows)
        for (const auto& cell : row)
            if (!cell.empty() && !is_valid_utf8(cell)) {
                out.page = "936";
                return out;
            }
    out.page = "65001";
    return out;
}

void utf8_path_to_ansi(const char* utf8, char* out, int out_size) {
    if (!out || out_size < 1) return;
    out[0] = 0;
    if (!utf8) return;
    size_t n = std::strlen(utf8);
    if (n + 1 > static_cast<size_t>(out_size)) return;  // would not fit: unconvertible
    std::memcpy(out, utf8, n + 1);
}

}  // namespace lq
