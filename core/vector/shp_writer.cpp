/*
 * Writes a Shapefile set, or a .dbf alone, in two passes. The first measures each record and
 * checks the 32-bit limits; the second writes .shp, then .shx from the same sizes, then .dbf and
 * the optional text members. What is written must therefore match the measured sizes byte for
 * byte. Both public layer writers end in write_set and differ in the .cpg text and language byte
 * they pass. Bytes go through OutFile, which remembers a failed write until close() reports it.
 * Members carry temporary names until the last one is closed, and are then committed together.
 */
#include "core/vector/shp_writer.h"

#include "core/geom/planar.h"
#include "core/platform/platform.h"
#include "core/text/numbers.h"
#include "core/vector/safe_output.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <set>

namespace lq {

namespace {

const std::vector<std::string> kShpSet = {"shp", "shx", "dbf", "prj", "cpg"};

// What killed runs left beside a set goes before the first set this process
// writes into a folder; a tool writing thousands of layers into one folder
// reads it once, not once a layer.
void sweep_folder_once(const std::string& path) {
    // Shared by all threads: insert() tells whether the folder is new, and only the caller that
    // adds it goes on to the sweep. The lock covers the set alone, so the folder is read without
    // holding it.
    static std::mutex mu;
    static std::set<std::string> done;
    const size_t sep = path.rfind('/');
    // "a/b.shp" gives "a", "b.shp" gives ".", and "/b.shp" keeps its slash and gives "/".
    const std::string folder = sep == std::string::npos ? std::string(".") : path.substr(0, sep == 0 ? 1 : sep);
    {
        std::lock_guard<std::mutex> lock(mu);
        if (!done.insert(folder).second) return;
    }
    remove_stale_temps(folder);
}

// ---- buffered output whose every failure is remembered --------------------
class OutFile {
public:
    // A failed fopen leaves f_ null. Callers test opened() before they write or call close(),
    // because both hand f_ to the C library.
    explicit OutFile(const std::string& path) : f_(std::fopen(path.c_str(), "wb")) {
        buf_.reserve(kChunk);
    }
    // f_ is still set here only when close() was not called; what is left in buf_ is then dropped,
    // not written.
    ~OutFile() {
        if (f_) std::fclose(f_);
    }
    bool opened() const { return f_ != nullptr; }
    void bytes(const void* p, size_t n) {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        buf_.insert(buf_.end(), b, b + n);
        if (buf_.size() >= kChunk) flush_buf();
    }
    void u8(uint8_t v) { bytes(&v, 1); }
    // The format mixes byte orders: record numbers, lengths and offsets are big-endian, the rest
    // little-endian. Shifting the unsigned value gives the same bytes on any machine; 9994 becomes
    // 00 00 27 0A.
    void be32(int32_t v) {
        const uint32_t u = uint32_t(v);
        const uint8_t b[4] = {uint8_t(u >> 24), uint8_t(u >> 16), uint8_t(u >> 8), uint8_t(u)};
        bytes(b, 4);
    }
    void le32(int32_t v) {
        const uint32_t u = uint32_t(v);
        const uint8_t b[4] = {uint8_t(u), uint8_t(u >> 8), uint8_t(u >> 16), uint8_t(u >> 24)};
        bytes(b, 4);
    }
    void le16(uint16_t v) {
        const uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
        bytes(b, 2);
    }
    void f64(double v) {
        uint64_t u;
        std::memcpy(&u, &v, 8);
        uint8_t b[8];
        for (int i = 0; i < 8; ++i) b[i] = uint8_t(u >> (8 * i));
        bytes(b, 8);
    }
    void fill(uint8_t v, size_t n) { buf_.insert(buf_.end(), n, v); }
    // Flushes and closes; false when any byte did not reach the file.
    bool close() {
        flush_buf();
        bool ok = !bad_ && std::fflush(f_) == 0 && !std::ferror(f_);
        // fclose runs even after an earlier failure, so the handle is freed, and its result counts
        // too, since buffered data may fail only then. Clearing f_ keeps the destructor from
        // closing a second time.
        ok = (std::fclose(f_) == 0) && ok;
        f_ = nullptr;
        return ok;
    }

private:
    static constexpr size_t kChunk = 1 << 20;
    void flush_buf() {
        // bad_ is never reset, so one short write makes close() return false however many later
        // ones succeed.
        if (!buf_.empty() && std::fwrite(buf_.data(), 1, buf_.size(), f_) != buf_.size()) bad_ = true;
        buf_.clear();
    }
    std::FILE* f_;
    std::vector<uint8_t> buf_;
    bool bad_ = false;
};

// ---- text cutting -----------------------------------------------------------
enum class TextEnc { Auto, Utf8, Gbk };

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

// Looks for known parts of the code page text, so "UTF-8" and "65001" give Utf8 and "cp936" gives
// Gbk. A null, empty or unknown name gives Auto, which leaves the choice to the bytes of each
// text.
TextEnc enc_for(const char* cp) {
    if (!cp || !*cp) return TextEnc::Auto;
    const std::string c = lower(cp);
    if (c.find("utf") != std::string::npos || c.find("65001") != std::string::npos) return TextEnc::Utf8;
    for (const char* g : {"936", "gbk", "gb2312", "gb18030", "54936"})
        if (c.find(g) != std::string::npos) return TextEnc::Gbk;
    return TextEnc::Auto;
}

// Tests the form only: a lead byte followed by the right number of 10xxxxxx bytes. A byte that
// cannot lead, or a sequence that runs past the end, fails the whole text; an empty text passes.
bool valid_utf8(const std::string& s) {
    size_t i = 0;
    while (i < s.size()) {
        const uint8_t b = uint8_t(s[i]);
        size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k)
            if ((uint8_t(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

// The longest prefix of at most `max` bytes that ends on a character boundary.
std::string cut_text(const std::string& s, size_t max, TextEnc enc) {
    if (s.size() <= max) return s;
    if (enc == TextEnc::Utf8 || (enc == TextEnc::Auto && valid_utf8(s))) {
        // s[max] exists because s is longer than max. If it is a continuation byte, its character
        // began before the cut, so step back to the lead byte and drop that character. Four
        // three-byte characters with max 10: s[10] is a continuation, s[9] a lead, and nine bytes
        // remain.
        size_t pos = max;
        while (pos > 0 && (uint8_t(s[pos]) & 0xC0) == 0x80) --pos;
        return s.substr(0, pos);
    }
    // GBK / GB18030: a lead byte 0x81..0xFE starts two bytes, or four when
    // the second byte is a digit.
    size_t i = 0;
    // The walk has to start at the first byte: a second byte can have the same value as a lead
    // byte, so looking back from the cut could not tell them apart.
    while (i < s.size()) {
        const uint8_t b = uint8_t(s[i]);
        size_t n = 1;
        if (b >= 0x81 && b <= 0xFE && i + 1 < s.size()) {
            const uint8_t b2 = uint8_t(s[i + 1]);
            n = (b2 >= 0x30 && b2 <= 0x39) ? 4 : 2;
        }
        if (i + n > max) break;
        i += n;
    }
    return s.substr(0, i);
}

std::string trim_blanks(const std::string& s) {
    size_t a = s.find_first_not_of(' ');
    if (a == std::string::npos) return {};
    size_t b = s.find_last_not_of(' ');
    return s.substr(a, b - a + 1);
}

// The name may fill its whole array without a terminating zero, so strnlen bounds the read by the
// array size.
std::string field_name_text(const DbfFieldDef& f) {
    return std::string(f.name, strnlen(f.name, sizeof f.name));
}

// ---- geometry ---------------------------------------------------------------
bool needs_closing(const Ring& r) {
    // The comparison is exact, without a tolerance. Rings of fewer than three points are left as
    // they are.
    return r.size() >= 3 && (r.front().x != r.back().x || r.front().y != r.back().y);
}

const Point2d* first_point(const OutputGeometry& g) {
    for (const auto& p : g.parts)
        if (!p.empty()) return &p.front();
    return nullptr;
}

// Content size in bytes of one record, and its box.
uint64_t record_content(int32_t type, const OutputGeometry& g, BBox& box) {
    if (type == 1) {
        const Point2d* p = first_point(g);
        if (!p) return 4;
        box.add(*p);
        return 20;
    }
    uint64_t parts = 0, points = 0;
    for (const auto& r : g.parts) {
        if (r.empty()) continue;
        ++parts;
        points += r.size() + ((type == 5 && needs_closing(r)) ? 1 : 0);
        for (const auto& p : r) box.add(p);
    }
    if (parts == 0) return 4;
    // 44 is the type, the box and the two counts (4 + 32 + 4 + 4); then come 4 bytes for each part
    // start and 16 for each point. An open triangle in a polygon layer has 3 points plus the
    // closing one: 44 + 4 + 64 = 112.
    return 44 + 4 * parts + 16 * points;
}

// A box of nothing (a set of null shapes only) is written as zeros.
void write_box(OutFile& f, const BBox& box) {
    const bool any = !box.empty();
    f.f64(any ? box.min_x : 0);
    f.f64(any ? box.min_y : 0);
    f.f64(any ? box.max_x : 0);
    f.f64(any ? box.max_y : 0);
}

void write_header(OutFile& f, int32_t type, uint64_t bytes, const BBox& box) {
    f.be32(9994);
    f.fill(0, 20);
    // Lengths count 16-bit words, so a file of 100 bytes stores 50. Callers keep bytes at or below
    // 0xFFFFFFFE, whose half is the largest int32.
    f.be32(int32_t(bytes / 2));
    f.le32(1000);
    f.le32(type);
    write_box(f, box);
    f.fill(0, 32);
}

// ---- dbf ----------------------------------------------------------------------
constexpr uint64_t kMaxDbfFields = (65535 - 33) / 32;

// The header length, 32 bytes a field plus 33, and the record length are both stored in 16 bits.
// 2046 fields give 65505, and one more would give 65537. The record sum is taken in 64 bits so
// that it cannot wrap before the test.
bool check_dbf_limits(const std::vector<DbfFieldDef>& fields, std::string& error) {
    if (fields.size() > kMaxDbfFields) {
        error = "DBF 字段数超出上限（最多 " + std::to_string(kMaxDbfFields) + " 个）";
        return false;
    }
    // One byte stands before the fields of each record: the deletion mark, a blank for a live
    // record.
    uint64_t rec = 1;
    for (const auto& f : fields) rec += f.length;
    if (rec > 65535) {
        error = "DBF 记录长度超出上限（最多 65535 字节）";
        return false;
    }
    return true;
}

// Callers run check_dbf_limits first; without it the 16-bit lengths would wrap. The count comes
// from `records`, not from `rows`: a missing row, or a cell that a short row lacks, is written as
// an empty value, so the table keeps one record for each shape.
void write_dbf_body(OutFile& f, const std::vector<DbfFieldDef>& fields,
                    const std::vector<DbfRow>& rows, size_t records, const char* codepage,
                    uint8_t language_driver = 0) {
    std::time_t now = std::time(nullptr);
    std::tm lt{};
    localtime_r(&now, &lt);
    uint16_t rec_len = 1;
    for (const auto& fd : fields) rec_len = uint16_t(rec_len + fd.length);
    f.u8(3);
    // dBASE counts the year from 1900.
    f.u8(uint8_t(lt.tm_year));
    f.u8(uint8_t(lt.tm_mon + 1));
    f.u8(uint8_t(lt.tm_mday));
    f.le32(int32_t(uint32_t(records)));
    f.le16(uint16_t(32 * fields.size() + 33));
    f.le16(rec_len);
    f.fill(0, 17);
    f.u8(language_driver);  // byte 29
    f.fill(0, 2);
    const std::vector<std::string> names = dbf_stored_field_names(fields, codepage);
    for (size_t j = 0; j < fields.size(); ++j) {
        char d[32] = {0};
        // At most 10 of the 11 name bytes are filled, so the stored name ends in a zero byte.
        std::memcpy(d, names[j].data(), std::min<size_t>(names[j].size(), 10));
        d[11] = fields[j].type;
        d[16] = char(fields[j].length);
        d[17] = char(fields[j].decimals);
        f.bytes(d, 32);
    }
    f.u8(0x0D);
    std::string rec;
    rec.reserve(rec_len);
    static const std::string empty;
    for (size_t i = 0; i < records; ++i) {
        rec.assign(1, ' ');
        const DbfRow* row = i < rows.size() ? &rows[i] : nullptr;
        for (size_t j = 0; j < fields.size(); ++j) {
            const std::string& text = (row && j < row->size()) ? (*row)[j] : empty;
            // Each value comes back padded to exactly the field's length, so the record adds up to
            // rec_len without separators.
            rec += dbf_field_value(text, fields[j], codepage);
        }
        f.bytes(rec.data(), rec.size());
    }
    f.u8(0x1A);
}

bool write_text_member(const std::string& tmp, const std::string& text, bool& created) {
    OutFile f(tmp);
    created = f.opened();
    if (!created) return true;
    f.bytes(text.data(), text.size());
    return f.close();
}

}  // namespace

// ---- public -----------------------------------------------------------------

void orient_ring(Ring& ring, bool clockwise) {
    if (ring.size() < 3) return;
    const bool closed = ring.front().x == ring.back().x && ring.front().y == ring.back().y;
    const size_t n = closed ? ring.size() - 1 : ring.size();
    if (n < 3) return;
    // A positive area is taken as counter-clockwise. A zero area has no direction and leaves the
    // ring as it is.
    const double s = ring_signed_area(ring);
    if (s == 0.0) return;
    if ((clockwise && s > 0) || (!clockwise && s < 0)) {
        // The closing point is left out of the turn: A B C D A has n = 4, its first four points
        // become D C B A, and the last place is then set to D.
        std::reverse(ring.begin(), ring.begin() + long(n));
        if (closed) ring[n] = ring[0];
    }
}

// Finds holes by depth, not by the order of the parts: a ring inside an odd number of others is a
// hole, inside an even number an outer ring. An island in a lake on an island lies in two rings,
// so it is turned clockwise like the outermost.
void normalize_ring_orientation(OutputGeometry& g) {
    if (g.parts.empty()) return;
    if (g.parts.size() == 1) {
        orient_ring(g.parts[0], true);
        return;
    }
    std::vector<bool> hole(g.parts.size(), false);
    std::vector<BBox> box(g.parts.size());
    for (size_t i = 0; i < g.parts.size(); ++i) box[i] = ring_bbox(g.parts[i]);
    // A long ring (a mainland) is asked about every island in its box.
    std::vector<std::unique_ptr<RingIndex>> tester(g.parts.size());
    auto inside = [&](size_t i, size_t k) { return ring_inside_ring(g.parts[i], g.parts[k], tester[k]); };
    for (size_t i = 0; i < g.parts.size(); ++i) {
        // Tested at a vertex off the other ring: a point just inside the
        // ring would fall into a lake that touches the shore there.
        int count = 0;
        for (size_t k = 0; k < g.parts.size(); ++k)
            if (k != i && !g.parts[i].empty() && box[k].holds(box[i]) && ring_vertex_count(g.parts[k]) >= 3 &&
                inside(i, k))
                ++count;
        hole[i] = (count % 2) == 1;
    }
    for (size_t i = 0; i < g.parts.size(); ++i) orient_ring(g.parts[i], !hole[i]);
}

bool fail_shp_write(const std::string& path, std::string& error, const std::string& message) {
    discard_temp_outputs(path, kShpSet);
    error = message;
    return false;
}

std::vector<std::string> dbf_stored_field_names(const std::vector<DbfFieldDef>& fields,
                                                const char* codepage) {
    const TextEnc enc = enc_for(codepage);
    std::vector<std::string> out;
    std::vector<std::string> seen;
    for (const auto& f : fields) {
        const std::string base = cut_text(field_name_text(f), 10, enc);
        std::string name = base;
        // Names are compared in lower case, and the base is cut shorter to make room for the
        // suffix. POPULATION_2010, POPULATION_2020 and POPULATION_2030 are stored as POPULATION,
        // POPULATI_1 and POPULATI_2.
        for (int n = 1; std::find(seen.begin(), seen.end(), lower(name)) != seen.end(); ++n) {
            const std::string suffix = "_" + std::to_string(n);
            name = cut_text(base, 10 - suffix.size(), enc) + suffix;
        }
        seen.push_back(lower(name));
        out.push_back(name);
    }
    return out;
}

std::string dbf_field_value(const std::string& text, const DbfFieldDef& field, const char* codepage) {
    const size_t len = field.length;
    if (field.type == 'N' || field.type == 'F') {
        std::string v = trim_blanks(text);
        if (v.size() > len) {
            // Too wide as given: try the field's own decimals before giving up;
            // a cut number would be a different number.
            double d = 0;
            const bool number = parse_finite(v, d);
            // Asterisks fill the field first; digits replace them only if the rounded number fits.
            // "123.4567" with 2 decimals becomes 123.46 in a field of 6, and ***** in a field of
            // 5.
            v.assign(len, '*');
            if (number) {
                char buf[400];
                auto w = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed,
                                       int(field.decimals));
                if (w.ec == std::errc() && size_t(w.ptr - buf) <= len) v.assign(buf, w.ptr);
            }
        }
        return std::string(len - v.size(), ' ') + v;
    }
    std::string v = cut_text(text, len, enc_for(codepage));
    v.append(len - v.size(), ' ');
    return v;
}

namespace {
bool write_set(const std::string& path, int32_t shape_type, const std::vector<OutputGeometry>& geometries,
               const std::vector<DbfFieldDef>& fields, const std::vector<DbfRow>& rows, const std::string& prj,
               std::string& error, const char* codepage, const char* cpg, uint8_t language_driver);
}  // namespace

bool write_shp_layer(const std::string& path, int32_t shape_type,
                     const std::vector<OutputGeometry>& geometries,
                     const std::vector<DbfFieldDef>& fields, const std::vector<DbfRow>& rows,
                     const std::string& prj, std::string& error, const char* codepage) {
    // The code page is passed twice: once to guide the cuts, once as the content of .cpg.
    return write_set(path, shape_type, geometries, fields, rows, prj, error, codepage, codepage, 0);
}

bool write_shp_layer_keeping_language(const std::string& path, int32_t shape_type,
                                      const std::vector<OutputGeometry>& geometries,
                                      const std::vector<DbfFieldDef>& fields, const std::vector<DbfRow>& rows,
                                      const std::string& prj, std::string& error, const char* encoding,
                                      uint8_t language_driver) {
    // Here the encoding only guides the cuts; the null in place of the .cpg text keeps that member
    // from being written.
    return write_set(path, shape_type, geometries, fields, rows, prj, error, encoding, nullptr, language_driver);
}

namespace {
bool write_set(const std::string& path, int32_t shape_type, const std::vector<OutputGeometry>& geometries,
               const std::vector<DbfFieldDef>& fields, const std::vector<DbfRow>& rows, const std::string& prj,
               std::string& error, const char* codepage, const char* cpg, uint8_t language_driver) {
    const std::string tmp_shp = temp_output_member(path, "shp");
    if (tmp_shp.empty()) {
        error = "输出路径无效（无扩展名或过长）";
        return false;
    }
    // The members share one folder: one claim keeps them all this run's.
    TempClaim claim(tmp_shp);
    // "X.SHP" is the set X.shp...; any other name would give a set that no
    // reader finds under the name typed (or replace a set never named).
    if (!has_shp_extension(path)) {
        error = "输出路径无效（须为 .shp 文件）";
        return false;
    }
    sweep_folder_once(path);
    if (shape_type != 1 && shape_type != 3 && shape_type != 5) {
        error = "不支持的几何类型（" + std::to_string(shape_type) + "）";
        return false;
    }
    if (!check_dbf_limits(fields, error)) return false;
    if (geometries.size() > 0x7FFFFFFF) {
        error = "要素数超出 Shapefile 上限";
        return false;
    }

    // First pass: sizes and boxes, checked against the format's 32-bit word
    // counts before anything is written.
    BBox total;
    std::vector<uint32_t> content(geometries.size());
    uint64_t shp_bytes = 100;
    for (size_t i = 0; i < geometries.size(); ++i) {
        BBox b;
        const uint64_t c = record_content(shape_type, geometries[i], b);
        if (c > 0xFFFFFFFEull) {
            error = "单个要素过大，超出 Shapefile 记录上限";
            return false;
        }
        content[i] = uint32_t(c);
        // Each record has an 8-byte header, number and length, which its content length leaves
        // out.
        shp_bytes += 8 + c;
        total.add(b);
    }
    if (shp_bytes > 0xFFFFFFFEull) {
        error = "输出 .shp 超出 Shapefile 的 4 GB 上限";
        return false;
    }
    // Needs no limit of its own: a record takes at least 12 bytes in .shp and 8 in .shx, so this
    // never exceeds shp_bytes.
    const uint64_t shx_bytes = 100 + 8ull * geometries.size();

    {
        OutFile f(tmp_shp);
        if (!f.opened()) {
            error = "无法创建 .shp 文件";
            return false;
        }
        write_header(f, shape_type, shp_bytes, total);
        OutputGeometry work;
        for (size_t i = 0; i < geometries.size(); ++i) {
            const OutputGeometry& g = geometries[i];
            f.be32(int32_t(i + 1));
            f.be32(int32_t(content[i] / 2));
            if (content[i] == 4) {
                f.le32(0);  // Null shape
                continue;
            }
            f.le32(shape_type);
            if (shape_type == 1) {
                const Point2d* p = first_point(g);
                f.f64(p->x);
                f.f64(p->y);
                continue;
            }
            // Turning and closing change the rings, so they work on a copy. It leaves out the same
            // empty parts as record_content, which keeps the content length true.
            work.parts.clear();
            for (const auto& r : g.parts)
                if (!r.empty()) work.parts.push_back(r);
            if (shape_type == 5) {
                normalize_ring_orientation(work);
                for (auto& r : work.parts)
                    if (needs_closing(r)) r.push_back(r.front());
            }
            BBox b;
            int32_t npts = 0;
            for (const auto& r : work.parts) {
                b.add(r);
                npts += int32_t(r.size());
            }
            write_box(f, b);
            f.le32(int32_t(work.parts.size()));
            f.le32(npts);
            // A part start is the index of its first point in the record: rings of 5 and 4 points
            // give 0 and 5.
            int32_t start = 0;
            for (const auto& r : work.parts) {
                f.le32(start);
                start += int32_t(r.size());
            }
            for (const auto& r : work.parts)
                for (const auto& p : r) {
                    f.f64(p.x);
                    f.f64(p.y);
                }
        }
        if (!f.close()) return fail_shp_write(path, error, "写入 .shp 失败（磁盘已满或无写权限）");
    }
    {
        OutFile f(temp_output_member(path, "shx"));
        // From here on a member of this set is already on disk, so failures go through
        // fail_shp_write.
        if (!f.opened()) return fail_shp_write(path, error, "无法创建 .shx 文件");
        write_header(f, shape_type, shx_bytes, total);
        uint64_t offset = 100;
        for (size_t i = 0; i < geometries.size(); ++i) {
            // Offsets count words from the start of the file: the first record is at 50, and after
            // a point record of 8 + 20 bytes the next is at 64.
            f.be32(int32_t(offset / 2));
            f.be32(int32_t(content[i] / 2));
            offset += 8 + content[i];
        }
        if (!f.close()) return fail_shp_write(path, error, "写入 .shx 失败（磁盘已满或无写权限）");
    }
    {
        OutFile f(temp_output_member(path, "dbf"));
        if (!f.opened()) return fail_shp_write(path, error, "无法创建 .dbf 文件");
        write_dbf_body(f, fields, rows, geometries.size(), codepage, language_driver);
        if (!f.close()) return fail_shp_write(path, error, "写入 .dbf 失败（磁盘已满或无写权限）");
    }
    bool created = false;
    if (!prj.empty() && !write_text_member(temp_output_member(path, "prj"), prj, created))
        return fail_shp_write(path, error, "写入 .prj 失败（磁盘已满或无写权限）");
    if (cpg && *cpg && !write_text_member(temp_output_member(path, "cpg"), cpg, created))
        return fail_shp_write(path, error, "写入 .cpg 失败（磁盘已满或无写权限）");
    return commit_temp_outputs(path, kShpSet, error);
}
}  // namespace

bool write_dbf(const std::string& path, const std::vector<DbfFieldDef>& fields,
               const std::vector<DbfRow>& rows, std::string& error, const char* codepage) {
    std::string base, ext;
    if (!split_path_extension(path, base, ext)) {
        error = "路径无效（无扩展名）";
        return false;
    }
    const std::string dbf = base + ".dbf";
    const std::string tmp = temp_output_path(dbf);
    if (tmp.empty()) {
        error = "输出路径无效（无扩展名或过长）";
        return false;
    }
    if (!check_dbf_limits(fields, error)) return false;
    TempClaim claim(tmp);
    if (rows.size() > 0xFFFFFFFFull) {
        error = "DBF 记录数超出上限";
        return false;
    }
    // Only the .dbf is named, so a failure here discards no other member of a set with the same
    // base name.
    const std::vector<std::string> only = {"dbf"};
    {
        OutFile f(tmp);
        if (!f.opened()) {
            error = "无法创建 .dbf 文件";
            return false;
        }
        write_dbf_body(f, fields, rows, rows.size(), codepage);
        if (!f.close()) {
            discard_temp_outputs(dbf, only);
            error = "写入 .dbf 失败（磁盘已满或无写权限）";
            return false;
        }
    }
    return commit_temp_outputs(dbf, only, error);
}

}  // namespace lq
