/*
 * Shared groundwork of the Shapefile tools: it reads a layer into memory, hands it to an op core
 * and writes the result, with helpers for record grouping, field tables and code pages. In
 * run_op_tool data passes from read_layer through the core to write_op_result, and any refusal on
 * the way leaves the output unwritten. What a read passes over goes through a thread-local pointer
 * into the ReadWarnings object alive on that thread, so that object must exist before read_layer
 * is called. unify_codepages brings several layers to one code page, in place, and the page it
 * returns can be given to write_op_result.
 */
#include "vector/vector_tool.h"

#include "core/platform/platform.h"
#include "core/text/codepage.h"
#include "core/text/numbers.h"
#include "core/vector/shp_reader.h"
#include "core/vector/shp_writer.h"
#include "vector/geom_kernel.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>

namespace lq {

// Only neighbours are compared, so a record number that comes back later opens a new span. A
// negative record number never joins its neighbour: records 4, 4, -1, -1, 7 give the spans [0,2),
// [2,3), [3,4), [4,5).
std::vector<RecordSpan> record_spans(const std::vector<VectorFeature>& fs) {
    std::vector<RecordSpan> out;
    for (size_t i = 0; i < fs.size(); ++i) {
        if (!out.empty() && fs[i].record >= 0 && fs[i].record == fs[i - 1].record)
            out.back().end = i + 1;
        else
            out.push_back({i, i + 1});
    }
    return out;
}

// Null records and empty rings add nothing, so the result can be empty although the span is not.
std::vector<Ring> record_rings(const std::vector<VectorFeature>& fs, const RecordSpan& span) {
    std::vector<Ring> out;
    for (size_t i = span.first; i < span.end; ++i) {
        if (is_null_record(fs[i])) continue;
        for (Ring& r : feature_rings(fs[i]))
            if (!r.empty()) out.push_back(std::move(r));
    }
    return out;
}

// The span must hold at least one feature, whose kind decides for the whole record. For a point
// record the first point of that first feature is the geometry.
OutputGeometry record_geometry(const std::vector<VectorFeature>& fs, const RecordSpan& span) {
    OutputGeometry g;
    const VectorFeature& f0 = fs[span.first];
    if (f0.kind == 1) {
        if (!f0.points.empty()) g.parts.push_back({f0.points[0]});
        return g;
    }
    g.parts = record_rings(fs, span);
    return g;
}

bool is_null_record(const VectorFeature& f) { return f.points.empty() && f.parts.empty(); }

// A single polygon decides at once, and a point outranks lines: kinds 0, 1, 0 give 1. An empty
// list gives 0, which shape_type_of turns into 3.
int32_t layer_kind_of(const std::vector<VectorFeature>& fs) {
    bool point = false;
    for (const VectorFeature& f : fs) {
        if (f.kind == 2) return 2;
        if (f.kind == 1) point = true;
    }
    return point ? 1 : 0;
}

int32_t shape_type_of(const std::vector<VectorFeature>& fs) {
    int32_t k = layer_kind_of(fs);
    return k == 2 ? 5 : (k == 1 ? 1 : 3);
}

// The outer ring goes first and the holes follow, copied as they are; closing rings is left to
// closed_polygon_geometry.
void append_polygon_geometry(std::vector<OutputGeometry>& out, const PolygonWithHoles& p) {
    OutputGeometry g;
    g.parts.push_back(p.outer);
    for (const Ring& h : p.holes) g.parts.push_back(h);
    out.push_back(std::move(g));
}

OutputGeometry rings_geometry(const std::vector<Ring>& rings) {
    OutputGeometry g;
    g.parts = rings;
    return g;
}

OutputGeometry closed_polygon_geometry(const std::vector<PolygonWithHoles>& polys) {
    OutputGeometry g;
    // Works on a copy, so the caller's polygons keep their rings. The ends are compared exactly: a
    // ring already closed gets no second closing vertex, and an empty one stays empty.
    auto closed = [](Ring r) {
        if (!r.empty() && (r.front().x != r.back().x || r.front().y != r.back().y)) r.push_back(r.front());
        return r;
    };
    for (const PolygonWithHoles& p : polys) {
        g.parts.push_back(closed(p.outer));
        for (const Ring& h : p.holes) g.parts.push_back(closed(h));
    }
    return g;
}

// s[k] is the first byte left out. While it is a continuation byte the cut would fall inside a
// character, so k steps back to that character's start: four three-byte characters cut at n = 10
// keep 9 bytes.
std::string utf8_cut(const std::string& s, size_t n) {
    if (s.size() <= n) return s;
    size_t k = n;
    while (k > 0 && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) --k;
    return s.substr(0, k);
}

std::string fixed_text(double v, int decimals) {
    // The largest double has 309 digits before the point, so with a sign and the point there is
    // room for 200 decimals.
    char b[512];
    auto r = std::to_chars(b, b + sizeof b, v, std::chars_format::fixed, decimals);
    if (r.ec != std::errc()) return std::isnan(v) ? "nan" : (v < 0 ? "-inf" : "inf");
    return std::string(b, r.ptr);
}

namespace {
// A name may fill all 11 bytes with no terminator, hence the bounded length.
std::string field_name(const DbfFieldDef& f) { return std::string(f.name, strnlen(f.name, 11)); }

// The array is zeroed first so that a shorter name leaves no tail of the old one behind.
void set_field_name(DbfFieldDef& f, const std::string& n) {
    std::memset(f.name, 0, sizeof f.name);
    std::memcpy(f.name, n.data(), std::min<size_t>(n.size(), 11));
}

// Two names clash when these keys are equal. The cut comes first, so names that differ only after
// their tenth byte count as the same. The cast is needed because toupper is undefined for negative
// char values.
std::string stored_key(const std::string& n) {
    std::string k = utf8_cut(n, 10);
    for (char& c : k) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return k;
}

bool name_taken(const std::vector<DbfFieldDef>& fs, const std::string& n) {
    std::string k = stored_key(n);
    for (const DbfFieldDef& f : fs)
        if (stored_key(field_name(f)) == k) return true;
    return false;
}
}  // namespace

// A's definitions are copied unchanged, and each B name is tested against the growing result, so
// two equal names within B are also told apart. `out` must not be the same vector as `b`, which
// the first assignment would overwrite.
void merge_field_defs(const std::vector<DbfFieldDef>& a, const std::vector<DbfFieldDef>& b,
                      std::vector<DbfFieldDef>& out) {
    out = a;
    for (const DbfFieldDef& f : b) {
        DbfFieldDef g = f;
        std::string n = field_name(f);
        if (name_taken(out, n)) {
            // With POPULATION in A, population from B becomes populati_B; if that is taken too,
            // the loop shortens the stem to fit the longer suffix and tries populat_B2.
            std::string cand = utf8_cut(n, 8) + "_B";
            for (int k = 2; name_taken(out, cand) && k < 1000; ++k) {
                std::string suf = "_B" + std::to_string(k);
                cand = utf8_cut(n, 10 - suf.size()) + suf;
            }
            set_field_name(g, cand);
        }
        out.push_back(g);
    }
}

// Never shortens a row; the cells added are empty.
void pad_row(DbfRow& row, size_t n) {
    if (row.size() < n) row.resize(n);
}

// Length and decimals are stored in one byte each, so they must lie within 0 to 255; 256 would be
// stored as 0.
DbfFieldDef make_field(const char* name, char type, int length, int decimals) {
    DbfFieldDef f;
    set_field_name(f, name);
    f.type = type;
    f.length = static_cast<uint8_t>(length);
    f.decimals = static_cast<uint8_t>(decimals);
    return f;
}

int32_t param_int(double v, int32_t fallback) {
    if (!std::isfinite(v)) return fallback;
    // The range is tested after truncation, so 2147483647.5 still gives 2147483647, and before the
    // cast, which is undefined for a value that does not fit. 3e9 gives the fallback.
    double t = std::trunc(v);
    if (t < static_cast<double>(std::numeric_limits<int32_t>::min()) ||
        t > static_cast<double>(std::numeric_limits<int32_t>::max()))
        return fallback;
    return static_cast<int32_t>(t);
}

namespace {
// The warnings gathered by the run alive on this thread.
thread_local std::vector<std::string>* t_read_warnings = nullptr;

// Without a ReadWarnings alive on this thread the text is dropped. A repeated text is kept once,
// so a layer that a run reads twice is reported once.
void note_read_warning(const std::string& w) {
    if (!t_read_warnings || w.empty()) return;
    for (const std::string& seen : *t_read_warnings)
        if (seen == w) return;
    t_read_warnings->push_back(w);
}

std::string file_name_of(const std::string& path) { return std::filesystem::path(path).filename().string(); }
}  // namespace

// Objects nest: the newest one gathers, and the destructor gives the place back to the one before.
// They must therefore end in reverse order and on the thread that made them; what an inner one
// gathered is not passed outwards.
ReadWarnings::ReadWarnings() : outer_(t_read_warnings) { t_read_warnings = &list_; }
ReadWarnings::~ReadWarnings() { t_read_warnings = outer_; }
std::string ReadWarnings::text() const {
    std::string t;
    for (const std::string& w : list_) t += "；" + w;
    return t;
}

// The layer is reset first, so nothing of an earlier read remains in a reused object. After the
// read, missing attributes are reported and null shapes are merged back among the features by
// record number.
bool read_layer(const std::string& path, VectorLayer& layer, std::string& message) {
    layer = VectorLayer{};
    ShpReadReport rep;
    const std::string file = file_name_of(path);
    if (!read_shp_layer(path, layer.features, layer.fields, layer.rows, layer.prj, message, true, &rep)) {
        // A layer of nothing usable is named, with what became of its records.
        const std::string damage = shp_read_damage(rep, file);
        // When damage explains the failure, it replaces the reader's own message.
        if (!damage.empty())
            message = "没有可用的要素：" + damage + "，已全部跳过";
        else if (message == "没有几何要素")
            message += "：" + file;
        return false;
    }
    message.clear();
    note_read_warning(shp_read_warning(rep, file));
    // A record without geometry (a null shape) still has its row: it is
    // kept as a feature without points, in its place. Damaged records are
    // passed over and said.
    int32_t last = -1;
    for (const VectorFeature& f : layer.features) last = std::max(last, f.record);
    // back() serves as the highest number, so null_records must be in ascending order; the merge
    // below relies on the same order.
    if (!rep.null_records.empty()) last = std::max(last, rep.null_records.back());
    // Record numbers count from 0. With a highest number of 9 there are 10 records, and a table of
    // 7 rows leaves 3 of them without attributes.
    const size_t records = static_cast<size_t>(last + 1);
    if (!rep.dbf_found) {
        note_read_warning("警告：" + file + " 缺少属性表（.dbf），要素没有属性");
    } else if (layer.rows.size() < records) {
        note_read_warning("警告：" + file + " 的属性表（.dbf）只有 " + std::to_string(layer.rows.size()) + " 条记录，" +
                          std::to_string(records - layer.rows.size()) + " 条要素没有属性");
    }
    if (rep.null_records.empty()) return true;
    // Null records take the kind of the real features, so that adding them does not change what
    // layer_kind_of says of the layer.
    const int32_t kind = layer_kind_of(layer.features);
    std::vector<VectorFeature> all;
    all.reserve(layer.features.size() + rep.null_records.size());
    size_t k = 0;
    // Adds the null records numbered below `rec`. k carries on between calls, so each is added
    // once: features 0, 3, 3 with null records 1, 2, 5 end up as 0, 1, 2, 3, 3, 5.
    auto fill_to = [&](int32_t rec) {
        for (; k < rep.null_records.size() && rep.null_records[k] < rec; ++k) {
            VectorFeature f;
            f.kind = kind;
            f.record = rep.null_records[k];
            // A record past the end of the table keeps empty attributes.
            if (static_cast<size_t>(f.record) < layer.rows.size()) f.attrs = layer.rows[static_cast<size_t>(f.record)];
            all.push_back(std::move(f));
        }
    };
    for (VectorFeature& f : layer.features) {
        if (f.record >= 0) fill_to(f.record);
        all.push_back(std::move(f));
    }
    // Null records after the last feature have no later feature to bring them in, so this call
    // adds the rest.
    fill_to(std::numeric_limits<int32_t>::max());
    layer.features = std::move(all);
    return true;
}

// A projected system's text holds its geographic base system inside it, so finding GEOGCS is not
// enough: PROJCS[..., GEOGCS[...]] must give false. An empty text gives false as well.
bool is_geographic_prj(const std::string& prj) {
    auto has = [&](const char* w) { return prj.find(w) != std::string::npos; };
    return (has("GEOGCS") || has("GEOGCRS") || has("GEODCRS")) && !has("PROJCS") && !has("PROJCRS");
}

// Only a .prj that can be read and is geographic leads to a refusal; with a missing or unreadable
// one the system is unknown and the tool goes on.
bool refuse_metres_on_degrees(const std::string& shp_path, const std::string& what, std::string& message) {
    const std::string prj_path = shapefile_member(shp_path, ".prj");
    if (prj_path.empty()) return false;
    std::FILE* f = std::fopen(prj_path.c_str(), "rb");
    if (!f) return false;
    std::string prj;
    // Reading stops once about 1 MiB is gathered, which bounds the memory a huge .prj could take.
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && prj.size() < (1u << 20)) prj.append(buf, n);
    std::fclose(f);
    if (!is_geographic_prj(prj)) return false;
    message = what + "以米为单位，但图层为经纬度坐标（度），请先将图层投影到平面坐标系";
    return true;
}

// The file system is asked, not the spelling, so a relative path or a link to the same file counts
// as equal. An output that does not exist yet gives false.
bool same_file(const std::string& a, const std::string& b) {
    if (a.empty() || b.empty()) return false;
    std::error_code ec;
    bool eq = std::filesystem::equivalent(a, b, ec);
    return !ec && eq;
}

bool refuse_output_over_input(const std::string& out, const std::vector<std::string>& inputs,
                              std::string& message) {
    for (const std::string& in : inputs) {
        if (same_file(out, in)) {
            message = "输出路径与输入相同，请另选输出位置";
            return true;
        }
    }
    return false;
}

// On entry `message` holds the core's summary. The geometry checks come before the writer is
// called, so a result refused by them leaves an existing output as it was.
bool write_op_result(const std::string& input_path, const std::string& output_path,
                     const OpResult& r, const std::string& prj, std::string& message,
                     const char* codepage) {
    // A polygon set cannot hold a point or a line: written as a one- or
    // two-vertex "polygon" it would be an invalid record that other programs
    // reject. Such features are left out, and the summary says how many.
    const OpResult* w = &r;
    OpResult kept;
    size_t dropped = 0;
    if (r.shape_type == 5) {
        // A geometry without parts is a record without geometry, written as
        // a null shape with its row.
        auto writable = [](const OutputGeometry& g) {
            // Starts true for a geometry without parts. One ring of three vertices is enough to
            // keep the geometry whole: parts of 2 and 4 vertices are both written.
            bool ring = g.parts.empty();
            for (const Ring& p : g.parts) ring = ring || p.size() >= 3;
            return ring;
        };
        // Counting first spares the usual result, where nothing is dropped, a copy of its
        // geometries.
        for (size_t i = 0; i < r.geometries.size(); ++i)
            if (!writable(r.geometries[i])) ++dropped;
        if (dropped > 0) {
            kept.shape_type = 5;
            kept.fields = r.fields;
            for (size_t i = 0; i < r.geometries.size(); ++i) {
                if (!writable(r.geometries[i])) continue;
                kept.geometries.push_back(r.geometries[i]);
                // There may be fewer rows than geometries. The geometries without a row are then
                // the last ones, so the kept rows still match the kept geometries by index.
                if (i < r.rows.size()) kept.rows.push_back(r.rows[i]);
            }
            w = &kept;
            // Reached only when something was dropped; a result that was empty from the start goes
            // on to the writer.
            if (kept.geometries.empty()) {
                message = "输出为面图层，但结果中没有面要素";
                return false;
            }
        }
    }
    // A vertex past any coordinate on the Earth (a buffer or a fishnet cell
    // of 1e10 units) is what every reader, this system's own too, takes for
    // a damaged file: nothing is written.
    for (const OutputGeometry& g : w->geometries)
        for (const Ring& part : g.parts)
            for (const Point2d& p : part)
                if (!coordinate_pair(p.x, p.y)) {
                    message = "结果坐标超出有效范围（绝对值大于 1e9），未写出，请检查参数";
                    return false;
                }
    // Without a given page, the page is worked out from the input's files and the rows about to be
    // written.
    const OutputCodepage found = codepage ? OutputCodepage{codepage} : output_codepage(input_path, w->rows);
    // The writer reports through the same string, so the summary is set aside before the call and
    // put back if the writer stays silent.
    std::string keep = message;
    if (dropped > 0)
        keep += "（面图层不能保存的 " + std::to_string(dropped) + " 个点/线要素未写出）";
    message.clear();
    // Texts that are no UTF-8 in a table that never said its page are only
    // taken for GBK: the output claims nothing the input did not, and keeps
    // the input's language byte for the programs that read it.
    const bool unstated = found.guessed && found.page != "65001";
    bool ok = unstated ? write_shp_layer_keeping_language(output_path, w->shape_type, w->geometries, w->fields, w->rows,
                                                          prj, message, found.page.c_str(), found.language_driver)
                       : write_shp_layer(output_path, w->shape_type, w->geometries, w->fields, w->rows, prj, message,
                                         found.page.c_str());
    // The core's summary stands unless the writer has something to say.
    if (ok && message.empty()) message = keep;
    return ok;
}

std::string layer_codepage(const std::string& path, const std::vector<VectorFeature>& features) {
    std::vector<DbfRow> rows;
    rows.reserve(features.size());
    for (const VectorFeature& f : features) rows.push_back(f.attrs);
    return detect_output_codepage(path, rows);
}

namespace {
// A text may take more bytes in its new page (a GBK character takes three in
// UTF-8): a text field grows to hold the longest, as far as a field can.
void widen_text_fields(const std::vector<VectorFeature>& features, std::vector<DbfFieldDef>& fields) {
    for (size_t k = 0; k < fields.size(); ++k) {
        if (fields[k].type != 'C') continue;
        size_t need = fields[k].length;
        for (const VectorFeature& f : features)
            if (k < f.attrs.size()) need = std::max(need, f.attrs[k].size());
        // The length is a single byte: without the limit, 300 would wrap round to 44. Since `need`
        // starts at the present length, a field of up to 254 bytes is never narrowed.
        fields[k].length = static_cast<uint8_t>(std::min<size_t>(need, 254));
    }
}
}  // namespace

bool recode_texts(std::vector<VectorFeature>& features, std::vector<DbfFieldDef>& fields,
                  const std::string& from, const std::string& to) {
    if (same_codepage(from, to)) return true;
    // All conversions go into copies, which are moved in only after the last one succeeds; that is
    // how a failure leaves the layer unchanged.
    std::vector<std::vector<std::string>> values(features.size());
    for (size_t i = 0; i < features.size(); ++i) {
        values[i].resize(features[i].attrs.size());
        for (size_t k = 0; k < features[i].attrs.size(); ++k)
            if (!recode_text(features[i].attrs[k], from, to, values[i][k])) return false;
    }
    std::vector<DbfFieldDef> names = fields;
    const bool to_utf8 = codepage_iconv_name(to) == "UTF-8";
    for (DbfFieldDef& f : names) {
        std::string n;
        if (!recode_text(field_name(f), from, to, n)) return false;
        // A name grows in UTF-8; the writer cuts it to 10 bytes at a
        // character boundary, the record keeps at most 11.
        set_field_name(f, to_utf8 ? utf8_cut(n, 11) : n.substr(0, 11));
    }
    for (size_t i = 0; i < features.size(); ++i) features[i].attrs = std::move(values[i]);
    fields = std::move(names);
    widen_text_fields(features, fields);
    return true;
}

namespace {

bool plain_ascii(const std::string& t) {
    for (char c : t)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// UTF-8 is validated directly; for other pages a trial conversion is made and only its success
// matters.
bool decodes_in(const std::string& t, const std::string& page) {
    if (plain_ascii(t)) return true;
    if (codepage_iconv_name(page) == "UTF-8") return is_valid_utf8(t);
    std::string u;
    return recode_text(t, page, "UTF-8", u);
}

// Every value and field name of the layer decodes in its page.
bool layer_decodes_in(const std::vector<VectorFeature>& features, const std::vector<DbfFieldDef>& fields,
                      const std::string& page) {
    for (const DbfFieldDef& f : fields)
        if (!decodes_in(field_name(f), page)) return false;
    for (const VectorFeature& f : features)
        for (const std::string& t : f.attrs)
            if (!decodes_in(t, page)) return false;
    return true;
}

// What became of the texts of one layer that its page does not decode.
struct Undecoded {
    // Counts texts, not bytes, with field names included; text_to_utf8 adds to at most one counter
    // for each text.
    size_t as_utf8 = 0, as_gbk = 0, replaced = 0;
};

// One text in UTF-8: from its page, else as UTF-8 or GBK when it is valid
// in one of them, else with every byte that starts no UTF-8 character as
// U+FFFD.
std::string text_to_utf8(const std::string& t, const std::string& page, Undecoded& u) {
    if (plain_ascii(t)) return t;
    const bool utf8_page = codepage_iconv_name(page) == "UTF-8";
    std::string out;
    if (!utf8_page && recode_text(t, page, "UTF-8", out)) return out;
    // UTF-8 is tried before GBK because its rules are much stricter: many UTF-8 texts would also
    // pass as GBK and come out as wrong characters. With a UTF-8 page a valid text is in its own
    // page and is not counted.
    if (is_valid_utf8(t)) {
        if (!utf8_page) ++u.as_utf8;
        return t;
    }
    if (recode_text(t, "936", "UTF-8", out)) {
        ++u.as_gbk;
        return out;
    }
    ++u.replaced;
    out.clear();
    for (size_t i = 0; i < t.size();) {
        // Grows the piece from 1 to 4 bytes until it is one valid character, so valid characters
        // around a bad byte survive.
        size_t len = 1;
        while (len <= 4 && i + len <= t.size() && !is_valid_utf8(t.substr(i, len))) ++len;
        // True only when the loop stopped at a valid piece. Otherwise one byte is replaced and the
        // search starts again at the next: A, 0xFF, B becomes A, U+FFFD, B.
        if (len <= 4 && i + len <= t.size()) {
            out += t.substr(i, len);
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

void layer_to_utf8(std::vector<VectorFeature>& features, std::vector<DbfFieldDef>& fields, const std::string& page,
                   Undecoded& u) {
    for (DbfFieldDef& f : fields) set_field_name(f, utf8_cut(text_to_utf8(field_name(f), page, u), 11));
    for (VectorFeature& f : features)
        for (std::string& t : f.attrs) t = text_to_utf8(t, page, u);
    // Must follow the conversion, since it measures the converted values.
    widen_text_fields(features, fields);
}

std::string undecoded_note(const std::string& name, const std::string& page, const Undecoded& u) {
    std::string n;
    // A page with no known converter name is shown as it was given.
    std::string shown = codepage_iconv_name(page).empty() ? page : codepage_label(page);
    auto guessed = [&](size_t k, const char* as) {
        if (k > 0)
            n += "（" + name + "：" + std::to_string(k) + " 个文本不能按代码页 " + shown + " 解码，已按 " + as + " 解码）";
    };
    guessed(u.as_gbk, "GBK");
    guessed(u.as_utf8, "UTF-8");
    if (u.replaced > 0)
        n += "（" + name + "：" + std::to_string(u.replaced) + " 个文本无法解码，无法识别的字节已替换为 \xEF\xBF\xBD）";
    return n;
}

}  // namespace

// `layers`, `fields` and `declared` are matched by index, so the latter two need an entry for each
// layer; `names` may be shorter. Each layer is first made readable in its own page, then all are
// converted to the first layer's, and if that fails, to UTF-8.
std::string unify_codepages(std::vector<std::vector<VectorFeature>*> layers,
                            std::vector<std::vector<DbfFieldDef>*> fields,
                            const std::vector<std::string>& declared, const std::vector<std::string>& names,
                            std::string& note) {
    note.clear();
    if (layers.empty()) return {};
    std::vector<std::string> pages = declared;
    for (size_t i = 0; i < layers.size(); ++i) {
        // A UTF-8 name longer than a field name's ten bytes is cut there by
        // other writers, mid-character: the whole characters before the cut
        // are the name, not a sign that the layer is in another page.
        if (codepage_iconv_name(pages[i]) == "UTF-8")
            for (DbfFieldDef& f : *fields[i]) {
                const std::string n = field_name(f);
                if (is_valid_utf8(n)) continue;
                // The tail: a lead byte and fewer continuation bytes than it needs.
                size_t lead = n.size();
                while (lead > 0 && n.size() - lead < 3 && (static_cast<unsigned char>(n[lead - 1]) & 0xC0) == 0x80) --lead;
                if (lead == 0) continue;
                const unsigned char c = static_cast<unsigned char>(n[lead - 1]);
                // The length the lead byte announces; 0 for a byte that cannot start a multi-byte
                // character, which then trims nothing.
                const size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
                const std::string whole = n.substr(0, lead - 1);
                // Trims only a character that is really incomplete. Four three-byte characters cut
                // at 10 bytes leave a lone lead byte: need is 3, 1 is present, and the first 9
                // bytes become the name.
                if (need > n.size() - lead + 1 && is_valid_utf8(whole)) set_field_name(f, whole);
            }
        if (layer_decodes_in(*layers[i], *fields[i], pages[i])) continue;
        Undecoded u;
        layer_to_utf8(*layers[i], *fields[i], pages[i], u);
        note += undecoded_note(i < names.size() ? names[i] : std::string(), pages[i], u);
        // The layer's texts are UTF-8 from here on, so the steps below must convert from that and
        // not from the declared page.
        pages[i] = "UTF-8";
    }
    // Read after the repair above: if the first layer had to be turned into UTF-8, that is the
    // target for the others.
    std::string out = codepage_label(pages[0]);
    std::vector<std::vector<VectorFeature>> keep_f;
    std::vector<std::vector<DbfFieldDef>> keep_d;
    bool all = true;
    for (size_t i = 1; i < layers.size() && all; ++i) {
        if (same_codepage(pages[i], out)) continue;
        // Saved before the conversion, so the copies also include the layer on which it fails,
        // after which the loop ends.
        keep_f.push_back(*layers[i]);
        keep_d.push_back(*fields[i]);
        all = recode_texts(*layers[i], *fields[i], pages[i], out);
    }
    if (all) return out;
    // Some text has no form in the first layer's page: everything in UTF-8,
    // each layer from its own page (the ones recoded already are put back).
    size_t k = 0;
    for (size_t i = 1; i < layers.size() && k < keep_f.size(); ++i) {
        // The same test as in the loop above keeps k in step with the copies. With pages A, A, B,
        // C and a failure on C, the two copies belong to the third and fourth layers and the
        // second is skipped both times.
        if (same_codepage(pages[i], out)) continue;
        *layers[i] = std::move(keep_f[k]);
        *fields[i] = std::move(keep_d[k]);
        ++k;
    }
    // layer_decodes_in has already tried this conversion on the non-ASCII texts of each layer not
    // yet in UTF-8.
    for (size_t i = 0; i < layers.size(); ++i) recode_texts(*layers[i], *fields[i], pages[i], "UTF-8");
    return "UTF-8";
}

bool write_file_committed(const std::string& path, const std::string& bytes,
                          const std::string& create_fail, std::string& message) {
    // Beside the target, so the final move stays within one directory and need not copy between
    // disks.
    std::string tmp = temp_path_beside(path);
    std::FILE* f = tmp.empty() ? nullptr : std::fopen(tmp.c_str(), "wb");
    if (!f) {
        remove_file(tmp);
        message = create_fail;
        return false;
    }
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // Buffered bytes may reach the disk only at the close, so its result counts too. fclose stands
    // first in the condition so that the file is closed even after a failed write.
    ok = (std::fclose(f) == 0) && ok;
    // A failed write skips the commit, so the old target is not replaced by a partial file.
    if (!ok || !commit_file(tmp, path)) {
        remove_file(tmp);
        message = "写入输出文件失败（磁盘已满或无写权限）：" + path;
        return false;
    }
    return true;
}

// The output is compared with the input before anything is read. `text` goes to the core as it is,
// null included, and the core's summary travels in `message` to write_op_result. Read warnings are
// not added to it; they stay with the ReadWarnings of the run.
bool run_op_tool(const std::string& input, const std::string& output, OpCoreFn core, double p1,
                 double p2, double p3, const char* text, std::string& message) {
    message.clear();
    if (refuse_output_over_input(output, {input}, message)) return false;
    VectorLayer layer;
    if (!read_layer(input, layer, message)) return false;
    OpResult r;
    message.clear();
    if (!core(layer.features, layer.fields, p1, p2, p3, text, r.geometries, r.fields, r.rows,
              r.shape_type, message))
        return false;
    return write_op_result(input, output, r, layer.prj, message);
}

}  // namespace lq
