/*
 * Joins several vector layers into one, writes running numbers into a layer's DBF column, and sums
 * polygon areas by attribute value. Both merges lay rows out in one target field list through
 * remap_row and pass the same emptiness and geometry-kind check. One reads files, brings their
 * texts to a common code page and writes a shapefile, while the other adds listed files to
 * features already in memory and hands the result back. Renumbering edits the DBF as raw bytes: it
 * checks the header, the number's width and the backup before it builds the new table in memory
 * and writes it. Area totals only read.
 */
#include "vector/merge.h"

#include "core/text/codepage.h"
#include "core/vector/byte_io.h"
#include "core/vector/shp_reader.h"
#include "core/vector/shp_writer.h"
#include "vector/geom_kernel.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unordered_map>

namespace lq {

// Splits at semicolons and trims each piece, so "a.shp; ;b.shp\r\n" gives two paths. A space
// inside a path survives, but a semicolon cannot be part of one.
std::vector<std::string> split_path_list(const std::string& text) {
    std::vector<std::string> out;
    size_t s = 0;
    // The test is <= so that the piece after the last semicolon is still taken. Once e reaches
    // text.size(), s becomes one more than it and the loop ends, which also holds for an empty
    // text.
    while (s <= text.size()) {
        size_t e = text.find(';', s);
        if (e == std::string::npos) e = text.size();
        std::string p = text.substr(s, e - s);
        while (!p.empty() && (p.back() == ' ' || p.back() == '\r' || p.back() == '\n')) p.pop_back();
        while (!p.empty() && p.front() == ' ') p.erase(p.begin());
        if (!p.empty()) out.push_back(p);
        s = e + 1;
    }
    return out;
}

namespace {
std::string upper_name(const char* n, size_t max) {
    std::string s(n, strnlen(n, max));
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}
// Compares names without regard to case and returns the first match, or -1. Only the stored name
// is limited to 11 bytes, so a longer search name matches nothing.
int find_field(const std::vector<DbfFieldDef>& fs, const std::string& name) {
    std::string u = upper_name(name.c_str(), name.size());
    for (size_t i = 0; i < fs.size(); ++i)
        if (upper_name(fs[i].name, 11) == u) return static_cast<int>(i);
    return -1;
}

// Compares names and their order only. Two lists that differ in type or length still count as the
// same, because rows hold text values and are matched by position.
bool same_fields(const std::vector<DbfFieldDef>& a, const std::vector<DbfFieldDef>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (upper_name(a[i].name, 11) != upper_name(b[i].name, 11)) return false;
    return true;
}

// Kinds of a merged layer must agree: a polygon set cannot hold points or
// lines, and a point set cannot hold lines.
bool mixed_kinds(const std::vector<VectorFeature>& fs) {
    for (size_t i = 1; i < fs.size(); ++i)
        if (fs[i].kind != fs[0].kind) return true;
    return false;
}
const char* kMixedKinds = "输入图层的几何类型不一致（点、线、面不能存入同一 SHP），未合并";
// The emptiness test comes first because an empty list has no kind to compare and would pass as
// unmixed. The message is touched only on failure.
bool mergeable(const std::vector<VectorFeature>& all, std::string& message) {
    if (all.empty()) {
        message = "合并后无要素";
        return false;
    }
    if (mixed_kinds(all)) {
        message = kMixedKinds;
        return false;
    }
    return true;
}
}  // namespace

// Returns a row with exactly one value per target field. With from = ID, NAME and to = name, AREA,
// the row "7", "Oak" becomes "Oak", "": the name matches despite its case, ID is dropped and AREA
// stays empty.
DbfRow remap_row(const DbfRow& row, const std::vector<DbfFieldDef>& from,
                 const std::vector<DbfFieldDef>& to) {
    if (same_fields(from, to)) {
        DbfRow r = row;
        // A row shorter than its field list is filled up with empty values, so callers can index
        // it by target field.
        r.resize(to.size());
        return r;
    }
    DbfRow r(to.size());
    for (size_t i = 0; i < to.size(); ++i) {
        int k = find_field(from, std::string(to[i].name, strnlen(to[i].name, 11)));
        if (k >= 0 && static_cast<size_t>(k) < row.size()) r[i] = row[static_cast<size_t>(k)];
    }
    return r;
}

namespace {
// The first layer's fields hold the values of all layers: a text recoded
// from a later layer's page (GBK into UTF-8 takes half again as many bytes)
// or a wider number of a later layer widens its field to the longest value,
// as far as a field goes. A text past that is named, never cut unseen.
bool widen_to_values(std::vector<DbfFieldDef>& fields, const std::vector<DbfRow>& rows, const std::string& codepage,
                     std::string& message) {
    for (size_t k = 0; k < fields.size(); ++k) {
        const char t = static_cast<char>(std::toupper(static_cast<unsigned char>(fields[k].type)));
        // Other field types keep the width they came with.
        if (t != 'C' && t != 'N' && t != 'F') continue;
        // Starting from the declared length means that a field can grow but not shrink.
        size_t need = fields[k].length;
        for (const DbfRow& row : rows) {
            if (k >= row.size()) continue;
            std::string v = row[k];
            // Padding around a number is not part of its value and must not widen the field.
            // Spaces in a text do count.
            if (t != 'C') {
                while (!v.empty() && v.front() == ' ') v.erase(v.begin());
                while (!v.empty() && v.back() == ' ') v.pop_back();
            }
            if (v.size() > 254) {
                // The message is UTF-8 whatever page the output is in.
                std::string name(fields[k].name, strnlen(fields[k].name, 11)), shown = v;
                recode_text(name, codepage, "UTF-8", name);
                recode_text(v, codepage, "UTF-8", shown);
                message = "字段 " + name + " 的值“" + utf8_cut(shown, 60) + (shown.size() > 60 ? "…" : "") + "”长 " +
                          std::to_string(v.size()) + " 字节，超过 DBF 字段上限 254 字节，未合并";
                return false;
            }
            need = std::max(need, v.size());
        }
        fields[k].length = static_cast<uint8_t>(need);
    }
    return true;
}
}  // namespace

bool tool_merge(const std::vector<std::string>& inputs, const std::string& output,
                std::string& message, ProgressFn fn, void* user) {
    message.clear();
    if (inputs.size() < 2) {
        message = "合并至少需要 2 个输入文件";
        return false;
    }
    if (refuse_output_over_input(output, inputs, message)) return false;
    // Sized once up front: fl and dl keep pointers into these elements, and growing the vector
    // later would leave them dangling.
    std::vector<VectorLayer> layers(inputs.size());
    std::vector<std::vector<VectorFeature>*> fl;
    std::vector<std::vector<DbfFieldDef>*> dl;
    std::vector<std::string> pages;
    std::string prj;
    for (size_t i = 0; i < inputs.size(); ++i) {
        std::string err;
        if (!read_layer(inputs[i], layers[i], err)) {
            message = "读取失败: " + inputs[i] + " (" + err + ")";
            return false;
        }
        // The first input that has a projection supplies it for the output; projections of later
        // inputs are not compared with it.
        if (prj.empty()) prj = layers[i].prj;
        fl.push_back(&layers[i].features);
        dl.push_back(&layers[i].fields);
        pages.push_back(layer_codepage(inputs[i], layers[i].features));
        // Progress covers reading only: three inputs report 33, 66 and 100, and 100 comes before
        // the merge and the write.
        report_progress(fn, user, static_cast<int>((i + 1) * 100 / inputs.size()));
    }
    // Every input's texts in one code page before their fields are matched
    // by name.
    std::vector<std::string> names;
    for (const std::string& p : inputs) names.push_back(std::filesystem::path(p).filename().string());
    std::string note;
    const std::string codepage = unify_codepages(fl, dl, pages, names, note);
    // Copied after the code pages are unified, so that the target names are in the same page as
    // the names remap_row compares them with.
    const std::vector<DbfFieldDef> fields = layers[0].fields;
    std::vector<VectorFeature> all;
    int32_t offset = 0;
    for (size_t i = 0; i < layers.size(); ++i) {
        // Record numbers run on over the inputs, so no two inputs' records
        // are taken for one.
        int32_t next = offset;
        for (VectorFeature& f : layers[i].features) {
            if (i > 0) f.attrs = remap_row(f.attrs, layers[i].fields, fields);
            // A negative record number is left as it is and does not move the offset. If the first
            // input uses records 0 to 4, the offset becomes 5 and record 0 of the second input
            // becomes 5.
            if (f.record >= 0) {
                f.record += offset;
                next = std::max(next, f.record + 1);
            }
            // The features are moved out, so the layers' own lists must not be read after this
            // loop.
            all.push_back(std::move(f));
        }
        offset = next;
    }
    if (!mergeable(all, message)) return false;
    OpResult r;
    r.fields = fields;
    r.shape_type = shape_type_of(all);
    // Features of one span become one output record. The attributes come from the span's first
    // feature, so geometries and rows stay parallel.
    for (const RecordSpan& span : record_spans(all)) {
        r.geometries.push_back(record_geometry(all, span));
        r.rows.push_back(all[span.first].attrs);
    }
    // Must follow the recoding and the remapping: lengths are counted in bytes of the output page,
    // against the first layer's fields.
    if (!widen_to_values(r.fields, r.rows, codepage, message)) return false;
    char buf[160];
    std::snprintf(buf, sizeof buf, "合并完成: %zu 个文件 %zu 个要素", inputs.size(), r.geometries.size());
    message = buf + note;
    return write_op_result(inputs[0], output, r, prj, message, codepage.c_str());
}

// Gives one output geometry and one row per feature, with no grouping by record as in tool_merge.
// The listed files come first, then the features passed in. The three unnamed numbers are not
// used.
bool merge_layers_op(const std::vector<VectorFeature>& features,
                     const std::vector<DbfFieldDef>& fields, double, double, double,
                     const char* text, std::vector<OutputGeometry>& out_geoms,
                     std::vector<DbfFieldDef>& out_fields, std::vector<DbfRow>& out_rows,
                     int32_t& shape_type, std::string& message) {
    out_geoms.clear();
    out_rows.clear();
    out_fields = fields;
    std::vector<VectorFeature> all;
    for (const std::string& p : split_path_list(text ? text : "")) {
        VectorLayer l;
        std::string err;
        if (!read_layer(p, l, err)) continue;
        for (VectorFeature& f : l.features) {
            f.attrs = remap_row(f.attrs, l.fields, fields);
            all.push_back(std::move(f));
        }
    }
    // These rows are not remapped, so they must already follow the order of the given fields.
    all.insert(all.end(), features.begin(), features.end());
    if (!mergeable(all, message)) return false;
    shape_type = shape_type_of(all);
    for (const VectorFeature& f : all) {
        // A kind 1 feature with points is written as a ring holding just its first point;
        // everything else goes through feature_rings.
        out_geoms.push_back(f.kind == 1 && !f.points.empty() ? rings_geometry({Ring{f.points[0]}})
                                                             : rings_geometry(feature_rings(f)));
        out_rows.push_back(f.attrs);
    }
    return true;
}

namespace {
std::string dbf_path_of(const std::string& layer) { return shapefile_member(layer, ".dbf"); }

// An empty file counts as loaded, so a caller that needs a minimum size has to test it.
bool load_bytes(const std::string& p, std::string& out) {
    std::ifstream f(p, std::ios::binary);
    if (!f) return false;
    out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return !f.bad();
}

// The width covers the digits and a minus sign but not the prefix: "A", 4 and 7 give "A0007",
// while -7 without a prefix gives "-007". The buffer relies on the caller limiting the width to
// 254.
std::string format_number(const std::string& prefix, int width, int64_t v) {
    char buf[300];
    std::snprintf(buf, sizeof buf, "%0*lld", width, static_cast<long long>(v));
    return prefix + buf;
}

// Trailing white space is stripped because the text is used as a code page name. A missing or
// unreadable file gives an empty string.
std::string cpg_text(const std::string& layer) {
    std::string s;
    const std::string cpg = shapefile_member(layer, ".cpg");
    if (cpg.empty() || !load_bytes(cpg, s)) return {};
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
    return s;
}
}  // namespace

// Numbers the records in file order from start. An existing field is overwritten in place, and an
// unknown one is added as a new text column at the end of each record. Records flagged as deleted
// take a number too, since the loops run over the header's record count.
bool renumber_op(const std::string& layer, const std::string& field, const std::string& prefix,
                 int64_t start, int width, std::string& message) {
    VectorLayer l;
    if (!read_layer(layer, l, message)) return false;
    if (l.features.empty()) {
        message = "图层无要素，无需编号";
        return false;
    }
    // The number must fit a DBF field (254 bytes) whatever the form says.
    width = std::clamp(width, 0, 254);
    std::string dbf = dbf_path_of(layer);
    std::string bytes;
    // The fixed header is 32 bytes long, and the reads below take its counts and lengths without a
    // further check.
    if (dbf.empty() || !load_bytes(dbf, bytes) || bytes.size() < 32) {
        message = "无法读取 DBF 文件";
        return false;
    }
    const uint8_t* b = reinterpret_cast<const uint8_t*>(bytes.data());
    uint32_t nrec = get_le_u32(b + 4);
    size_t hlen = get_le_u16(b + 8), rlen = get_le_u16(b + 10);
    std::vector<DbfFieldDef> defs;
    std::vector<size_t> offs;
    // Field offsets start at 1 because the first byte of a record is its deletion flag.
    size_t pos = 32, off = 1;
    while (pos + 32 <= hlen && pos < bytes.size() && b[pos] != 0x0D) {
        if (pos + 32 > bytes.size()) break;
        DbfFieldDef d;
        std::memcpy(d.name, b + pos, 11);
        d.name[11] = 0;
        d.type = static_cast<char>(b[pos + 11]);
        d.length = b[pos + 16];
        d.decimals = b[pos + 17];
        defs.push_back(d);
        offs.push_back(off);
        off += d.length;
        pos += 32;
    }
    // Makes the later copies stay in bounds: all fields must lie inside a record and all records
    // inside the file. Two fields give a header of 32 + 2 * 32 + 1 = 97 bytes, and with ten
    // records of 21 bytes the file needs at least 307. The product is taken in 64 bits so that a
    // large record count cannot wrap.
    if (hlen < 33 || rlen < off || static_cast<uint64_t>(hlen) + static_cast<uint64_t>(nrec) * rlen > bytes.size()) {
        message = "DBF 文件结构损坏，未做任何修改";
        return false;
    }
    int fi = find_field(defs, field);
    DbfFieldDef target;
    size_t new_len = 0;
    // The prefix comes as UTF-8; a table that declares another page holds
    // its texts in that page.
    const std::string page = detect_output_codepage(layer, {});
    std::string stored = prefix;
    if (codepage_iconv_name(page) != "UTF-8" && !std::all_of(prefix.begin(), prefix.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }) && !recode_text(prefix, "UTF-8", page, stored)) {
        message = "前缀“" + prefix + "”不能用属性表的代码页 " + codepage_label(page) + " 保存，未做任何修改";
        return false;
    }
    // The longest number written, first or last (a negative start has a sign).
    const int64_t last = start + static_cast<int64_t>(nrec ? nrec - 1 : 0);
    // The two ends suffice, because the numbers between them are no longer than the longer end.
    // From 98 over five records the last is 102, so three digits are needed. The prefix counts in
    // the bytes of the table's page, not in UTF-8.
    const size_t widest = std::max(format_number(stored, width, start).size(), format_number(stored, width, last).size());
    if (fi < 0) {
        size_t L = widest;
        if (L >= 255) {
            message = "编号长度超限";
            return false;
        }
        new_len = std::min<size_t>(L, 250);
        // The DBF header stores both lengths as 16-bit numbers.
        if (rlen + new_len > 65535 || hlen + 32 > 65535) {
            message = "DBF 记录长度超出上限（最多 65535 字节）";
            return false;
        }
        target = make_field(utf8_cut(field, 10).c_str(), 'C', static_cast<int>(new_len), 0);
    } else {
        target = defs[static_cast<size_t>(fi)];
        // A number field takes digits only, and only as many as it holds: a
        // prefix there, or a number longer than the field, would read back
        // as 0 or as another number.
        const char t = static_cast<char>(std::toupper(static_cast<unsigned char>(target.type)));
        const std::string fname(target.name, strnlen(target.name, 11));
        if (t == 'N' || t == 'F') {
            bool digits = true;
            for (char c : prefix) digits = digits && c >= '0' && c <= '9';
            if (!digits) {
                message = "字段 " + fname + " 为数值型，不能写入带前缀“" + prefix + "”的编号，未做任何修改";
                return false;
            }
            // A prefix of digits is allowed here and counts towards the length: "20" with width 3
            // and start 1 gives "20001", which needs a field of five.
            if (start < 0 || widest > target.length) {
                message = "编号 " + format_number(prefix, width, last) + " 超出数值字段 " + fname + " 的长度（" +
                          std::to_string(target.length) + " 位），未做任何修改";
                return false;
            }
        } else if (t != 'C') {
            message = "字段 " + fname + " 的类型（" + std::string(1, target.type) + "）不能写入编号，未做任何修改";
            return false;
        } else if (widest > target.length) {
            // Cut to the field, the numbers would no longer tell the records apart.
            message = "编号 " + format_number(prefix, width, last) + " 超出文本字段 " + fname + " 的长度（" +
                      std::to_string(target.length) + " 字节），未做任何修改";
            return false;
        }
    }
    // Backup first; without it the table is not touched. A backup from an
    // earlier run is the table as it was before any renumbering: it stays.
    std::error_code ec;
    const std::string backup = dbf + ".bak_renumber";
    if (!std::filesystem::exists(backup, ec))
        std::filesystem::copy_file(dbf, backup, ec);
    // Something other than a regular file under the backup's name, such as a directory, also stops
    // the run.
    if (ec || !std::filesystem::is_regular_file(backup, ec)) {
        message = "备份 DBF 失败，未做任何修改: " + backup;
        return false;
    }
    std::string cpg = cpg_text(layer);
    const char* cp = cpg.empty() ? nullptr : cpg.c_str();
    // Only the field's bytes change; deletion flags, the language byte and
    // every other byte of the table stay as they were.
    std::string out;
    if (fi >= 0) {
        out = bytes;
        size_t foff = offs[static_cast<size_t>(fi)];
        for (uint32_t i = 0; i < nrec; ++i) {
            std::string v = dbf_field_value(format_number(stored, width, start + i), target, cp);
            // Copies exactly the field's width. With a 97-byte header, 21-byte records and field
            // offset 11, the record at index 2 is written at 97 + 42 + 11 = 150.
            std::memcpy(&out[hlen + static_cast<size_t>(i) * rlen + foff], v.data(), target.length);
        }
    } else {
        // The new descriptor goes right after the last one, where the terminator stood; with two
        // fields that is byte 96.
        size_t desc_end = 32 + defs.size() * 32;
        size_t nh = hlen + 32, nr = rlen + new_len;
        out.assign(bytes, 0, desc_end);
        char desc[32] = {0};
        // At most 10 bytes are copied into the zeroed descriptor, so the name keeps its closing
        // zero.
        std::memcpy(desc, target.name, std::min<size_t>(strnlen(target.name, 11), 10));
        desc[11] = 'C';
        desc[16] = static_cast<char>(new_len);
        out.append(desc, 32);
        out.append(bytes, desc_end, hlen - desc_end);  // terminator and any padding
        // Both lengths are rewritten low byte first. Readers find records by them, and the data
        // now starts 32 bytes later with each record new_len bytes longer.
        out[8] = static_cast<char>(nh & 0xFF);
        out[9] = static_cast<char>(nh >> 8);
        out[10] = static_cast<char>(nr & 0xFF);
        out[11] = static_cast<char>(nr >> 8);
        for (uint32_t i = 0; i < nrec; ++i) {
            // The old record is copied whole and the value put behind it, so the offsets of the
            // existing fields do not change.
            out.append(bytes, hlen + static_cast<size_t>(i) * rlen, rlen);
            out += dbf_field_value(format_number(stored, width, start + i), target, cp);
        }
        // Only the records were copied, not what followed them, so the end-of-file mark is added
        // here.
        out += '\x1A';
    }
    if (!write_file_committed(dbf, out, "无法创建 .dbf 文件", message)) return false;
    message = "编号完成: " + std::to_string(nrec) + " 条记录";
    return true;
}

// Groups appear in the order their values are first met, and values must match byte for byte. The
// count is of polygon features, not of records. If the layer or the field cannot be found, groups
// is empty and total is 0.
bool area_by_field(const std::string& layer, const std::string& field,
                   std::vector<AreaGroup>& groups, double& total, std::string& message) {
    total = 0;
    groups.clear();
    VectorLayer l;
    if (!read_layer(layer, l, message)) return false;
    int fi = -1;
    if (!field.empty()) {
        fi = find_field(l.fields, field);
        if (fi < 0) {
            message = "未找到字段: " + field;
            return false;
        }
    }
    std::unordered_map<std::string, size_t> index;
    for (const VectorFeature& f : l.features) {
        if (f.kind != 2 || f.points.size() < 3) continue;
        double a = ring_area(f.points);
        // The rings in parts are taken off as holes: areas of 100 and 30 leave 70.
        for (const Ring& h : f.parts) a -= ring_area(h);
        // With no field chosen, everything falls into one group. A row too short to hold the field
        // lands in that same group.
        std::string key = (fi >= 0 && static_cast<size_t>(fi) < f.attrs.size()) ? f.attrs[fi] : "全部";
        // The map stores positions rather than pointers, because push_back may move the groups.
        // The pointer below is taken afresh for each feature for the same reason.
        auto [it, fresh] = index.emplace(key, groups.size());
        if (fresh) groups.push_back({key, 0, 0});
        AreaGroup* g = &groups[it->second];
        g->count += 1;
        g->area += a;
        total += a;
    }
    return true;
}

}  // namespace lq
