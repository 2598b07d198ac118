#include "pointcloud/ply_text_reader.h"

#include "core/text/numbers.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

namespace lq {

namespace {

// Reads whole lines from a byte source. A line longer than kMaxLine keeps its
// first kMaxLine bytes and the rest is skipped, so the tail of a long line
// never turns into a line of its own.
class LineReader {
public:
    static constexpr size_t kMaxLine = 64 * 1024;
    explicit LineReader(ByteSource& src, int64_t start = 0) : src_(src), pos_(start) {}
    // False at the end of the data.
    bool next(std::string& line) {
        line.clear();
        bool any = false;
        for (;;) {
            if (bpos_ >= blen_) {
                if (!fill()) return any;
            }
            any = true;
            const char* b = buf_.data() + bpos_;
            const char* e = buf_.data() + blen_;
            const char* nl = static_cast<const char*>(std::memchr(b, '\n', static_cast<size_t>(e - b)));
            const char* stop = nl ? nl : e;
            size_t take = static_cast<size_t>(stop - b);
            if (line.size() < kMaxLine) line.append(b, std::min(take, kMaxLine - line.size()));
            bpos_ += take;
            consumed_ += static_cast<int64_t>(take);
            if (nl) {
                ++bpos_;
                ++consumed_;
                line.push_back('\n');
                return true;
            }
        }
    }
    int64_t consumed() const { return consumed_; }
    // File offset of the next unread byte.
    int64_t offset() const { return pos_ - static_cast<int64_t>(blen_ - bpos_); }

private:
    bool fill() {
        // 1 MiB at most, and no more than is left: small files stay cheap.
        const int64_t left = src_.size() - pos_;
        if (left <= 0) return false;
        buf_.resize(static_cast<size_t>(std::min<int64_t>(left, 1 << 20)));
        size_t got = src_.read_at(pos_, buf_.data(), buf_.size());
        if (got == 0) return false;
        pos_ += static_cast<int64_t>(got);
        blen_ = got;
        bpos_ = 0;
        return true;
    }
    ByteSource& src_;
    int64_t pos_;
    std::vector<char> buf_;
    size_t blen_ = 0, bpos_ = 0;
    int64_t consumed_ = 0;
};

bool is_end(char c) { return c == '\0' || c == '\n' || c == '\r' || c == '#'; }

int round_clamp(double v, double lo, double hi) {
    if (!(v >= lo)) v = lo;  // NaN reads as the lowest value
    if (v > hi) v = hi;
    return static_cast<int>(v + 0.5);
}

// Appends a point as the PLY and text readers take it: coordinates beyond
// anything on the Earth (or no numbers at all), which would poison the bounds
// of the whole cloud, refuse the point; attributes are clamped and rounded.
bool append_read_point(PointCloud& c, double x, double y, double z, const double* rgb, const double* inten,
                       const double* cls) {
    if (!finite_within(x, kMaxCoordinate) || !finite_within(y, kMaxCoordinate) || !finite_within(z, kMaxCoordinate)) {
        ++c.unusable_points;
        return false;
    }
    c.xyz.push_back(x);
    c.xyz.push_back(y);
    c.xyz.push_back(z);
    if (rgb)
        for (int k = 0; k < 3; ++k) c.rgb.push_back(static_cast<uint8_t>(round_clamp(rgb[k], 0, 255)));
    if (inten) c.intensity.push_back(static_cast<uint16_t>(round_clamp(*inten, 0, 65535)));
    if (cls) c.classification.push_back(static_cast<uint8_t>(round_clamp(*cls, 0, 255)));
    return true;
}

bool skip_line(const std::string& l) {
    size_t i = 0;
    while (i < l.size() && (l[i] == ' ' || l[i] == '\t')) ++i;
    return i >= l.size() || is_end(l[i]);
}

}  // namespace

namespace {

enum class Commas { separators, decimals, unclear };

// What the commas of a text line are. Where semicolons part the values, or
// blanks part values that hold one comma between digits ("1,5 2,25 3"),
// they are decimal commas, as the spreadsheets of decimal-comma countries
// write them; values that hold commas among points or several commas each,
// parted by blanks ("1.234,5 6,7", "1,2,3 4,5,6"), could be either and
// are unclear; otherwise they part the values ("1.5,2.5,3.5", "1, 2, 3").
// `token` gets the first value that makes them unclear.
Commas comma_use(const char* p, const char* end, std::string* token = nullptr) {
    const char* stop = p;
    while (stop < end && !is_end(*stop)) ++stop;
    if (std::memchr(p, ';', static_cast<size_t>(stop - p)) != nullptr) return Commas::decimals;
    // Most files have no comma at all: their lines need no look at each value.
    if (std::memchr(p, ',', static_cast<size_t>(stop - p)) == nullptr) return Commas::separators;
    int tokens = 0, inner = 0;
    bool points = false, all_decimal = true;
    const char* first_inner = nullptr;
    size_t first_len = 0;
    for (const char* q = p; q < stop;) {
        while (q < stop && (*q == ' ' || *q == '\t')) ++q;
        if (q >= stop) break;
        const char* e = q;
        while (e < stop && *e != ' ' && *e != '\t') ++e;
        ++tokens;
        int commas = 0;
        bool inside = false, dot = false;
        for (const char* c = q; c < e; ++c) {
            if (*c == '.') dot = true;
            if (*c != ',') continue;
            ++commas;
            inside = inside || (c > q && c + 1 < e);
        }
        points = points || dot;
        if (inside) {
            if (!first_inner) {
                first_inner = q;
                first_len = static_cast<size_t>(e - q);
            }
            ++inner;
            // one comma between digits, a sign before them and an exponent after allowed
            const char* c = q;
            if (*c == '+' || *c == '-') ++c;
            const char* digits = c;
            while (c < e && *c >= '0' && *c <= '9') ++c;
            bool ok = c > digits && c < e && *c == ',' && commas == 1 && !dot;
            if (ok) {
                const char* after = ++c;
                while (c < e && *c >= '0' && *c <= '9') ++c;
                ok = c > after;
                if (ok && c < e && (*c == 'e' || *c == 'E')) {
                    ++c;
                    if (c < e && (*c == '+' || *c == '-')) ++c;
                    const char* exp = c;
                    while (c < e && *c >= '0' && *c <= '9') ++c;
                    ok = c > exp;
                }
                ok = ok && c == e;
            }
            all_decimal = all_decimal && ok;
        }
        q = e;
    }
    if (inner == 0 || tokens < 2) return Commas::separators;
    if (all_decimal && !points) return Commas::decimals;
    if (inner >= 2) {
        if (token) token->assign(first_inner, first_len);
        return Commas::unclear;
    }
    return Commas::separators;
}

}  // namespace

int parse_point_numbers(const char* p, const char* end, double* values, int max_values,
                        bool commas) {
    const Commas use = commas ? comma_use(p, end) : Commas::separators;
    if (use == Commas::unclear) return -1;
    const bool decimal_commas = use == Commas::decimals;
    int n = 0;
    while (p < end && n < max_values) {
        char c = *p;
        if (c == ' ' || c == '\t' || (commas && (c == ';' || (c == ',' && !decimal_commas)))) {
            ++p;
            continue;
        }
        if (is_end(c)) break;
        const char* q = p;
        if (*q == '+' && q + 1 < end && *(q + 1) != '-' && *(q + 1) != '+') ++q;
        double v = 0;
        if (decimal_commas) {
            char token[64];
            size_t k = 0;
            const char* e = q;
            for (; e < end && *e != ';' && *e != ' ' && *e != '\t' && !is_end(*e); ++e) {
                if (k == sizeof token) break;
                token[k++] = *e == ',' ? '.' : *e;
            }
            auto r = std::from_chars(token, token + k, v);
            if (r.ec != std::errc() || r.ptr != token + k || k == 0) break;
            values[n++] = v;
            p = e;
            continue;
        }
        auto r = std::from_chars(q, end, v);
        if (r.ec != std::errc() || r.ptr == q) break;
        values[n++] = v;
        p = r.ptr;
    }
    return n;
}

namespace {

bool is_separator(char ch) { return ch == ' ' || ch == '\t' || ch == ',' || ch == ';'; }

// The token where reading a line as numbers stopped, for the message.
std::string bad_token(const std::string& line) {
    double v[64];
    const char* p = line.data();
    const char* end = p + line.size();
    int n = 0;
    while (p < end) {
        while (p < end && is_separator(*p)) ++p;
        if (p >= end || is_end(*p)) break;
        const char* q = p;
        if (*q == '+') ++q;
        auto r = std::from_chars(q, end, v[n % 64]);
        if (r.ec != std::errc() || r.ptr == q || !std::isfinite(v[n % 64]) || (r.ptr < end && !is_separator(*r.ptr) && !is_end(*r.ptr))) {
            const char* e = p;
            while (e < end && !is_separator(*e) && !is_end(*e)) ++e;
            return utf8_truncate(std::string(p, e), 40);
        }
        ++n;
        p = r.ptr;
    }
    return std::string();
}

std::string unclear_commas_message(int64_t line_number, const std::string& line) {
    std::string token;
    comma_use(line.data(), line.data() + line.size(), &token);
    return pc_format("第 %lld 行的逗号无法判断是小数点还是分隔符（“%s”）：请把小数点统一写作“.”，或用分号分隔各列",
                     static_cast<long long>(line_number), utf8_truncate(token, 40).c_str());
}

}  // namespace

int32_t ply_type_from_name(const std::string& n) {
    if (n == "char" || n == "int8") return 0;
    if (n == "uchar" || n == "uint8") return 1;
    if (n == "short" || n == "int16") return 2;
    if (n == "ushort" || n == "uint16") return 3;
    if (n == "int" || n == "int32") return 4;
    if (n == "uint" || n == "uint32") return 5;
    if (n == "float" || n == "float32") return 6;
    if (n == "double" || n == "float64") return 7;
    return -1;
}

int32_t ply_type_size(int32_t c) {
    static const int32_t s[8] = {1, 1, 2, 2, 4, 4, 4, 8};
    return c >= 0 && c < 8 ? s[c] : 0;
}

double ply_read_value(const uint8_t* b, int32_t type, bool swap) {
    uint8_t t[8];
    int32_t sz = ply_type_size(type);
    if (sz == 0) return 0;
    for (int i = 0; i < sz; ++i) t[i] = swap ? b[sz - 1 - i] : b[i];
    switch (type) {
        case 0: return static_cast<int8_t>(t[0]);
        case 1: return t[0];
        case 2: { int16_t v; std::memcpy(&v, t, 2); return v; }
        case 3: { uint16_t v; std::memcpy(&v, t, 2); return v; }
        case 4: { int32_t v; std::memcpy(&v, t, 4); return v; }
        case 5: { uint32_t v; std::memcpy(&v, t, 4); return v; }
        case 6: { float v; std::memcpy(&v, t, 4); return v; }
        case 7: { double v; std::memcpy(&v, t, 8); return v; }
    }
    return 0;
}

namespace {

struct PlyProp {
    std::string name;
    int32_t type = -1;
    int32_t offset = 0;
    bool list = false;
};

struct PlyElement {
    std::string name;
    int64_t count = 0;
    std::vector<PlyProp> props;
    int32_t record_size = 0;  // sum of known scalar sizes
    bool has_list = false;
    bool has_unknown = false;
};

int64_t parse_count(const std::string& s, size_t from) {
    const char* p = s.data() + from;
    const char* e = s.data() + s.size();
    while (p < e && (*p == ' ' || *p == '\t')) ++p;
    long long v = 0;
    auto r = std::from_chars(p, e, v);
    return r.ec == std::errc() ? v : 0;
}

std::string strip_eol(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

}  // namespace

bool pc_load_ply_from(ByteSource& src, PointCloud& c, std::string& msg, ProgressFn progress,
                      void* user) {
    int encoding = 0;
    std::vector<PlyElement> elements;
    int64_t face_count = 0;
    LineReader lr(src);
    std::string line;
    bool ended = false;
    int64_t header_bytes = 0, header_lines = 0;
    while (lr.next(line)) {
        ++header_lines;
        header_bytes += static_cast<int64_t>(line.size());
        std::string l = strip_eol(line);
        if (l == "end_header") {
            ended = true;
            break;
        }
        if (header_bytes > (16 << 20)) break;
        if (l.rfind("format", 0) == 0) {
            encoding = l.find("binary_little_endian") != std::string::npos ? 1
                       : l.find("binary_big_endian") != std::string::npos ? 2 : 0;
        } else if (l.rfind("element ", 0) == 0) {
            PlyElement el;
            size_t a = 8;
            while (a < l.size() && l[a] == ' ') ++a;
            size_t b = l.find_first_of(" \t", a);
            el.name = l.substr(a, b == std::string::npos ? std::string::npos : b - a);
            el.count = b == std::string::npos ? 0 : parse_count(l, b);
            if (l.rfind("element face", 0) == 0) face_count = el.count;
            elements.push_back(el);
        } else if (l.rfind("property", 0) == 0 && !elements.empty()) {
            PlyElement& el = elements.back();
            char type[32] = {0}, name[64] = {0};
            std::string rest = l.substr(8);
            size_t i = 0;
            auto word = [&](char* out, size_t cap) {
                while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t')) ++i;
                size_t k = 0;
                while (i < rest.size() && rest[i] != ' ' && rest[i] != '\t') {
                    if (k + 1 < cap) out[k++] = rest[i];
                    ++i;
                }
                out[k] = 0;
            };
            word(type, sizeof type);
            word(name, sizeof name);
            PlyProp p;
            p.name = name;
            if (std::strcmp(type, "list") == 0) {
                el.has_list = true;
                continue;
            }
            p.type = ply_type_from_name(type);
            if (p.type < 0) {
                el.has_unknown = true;
                continue;
            }
            p.offset = el.record_size;
            el.record_size += ply_type_size(p.type);
            el.props.push_back(p);
        }
    }
    if (!ended) {
        msg = "PLY 头部不完整";
        return false;
    }
    if (face_count >= 1) {
        msg = "该 PLY 含三角面（应走模型加载器）";
        return false;
    }
    size_t vi = elements.size();
    for (size_t i = 0; i < elements.size(); ++i)
        if (elements[i].name == "vertex") vi = i;  // the later declaration wins, like properties
    const PlyElement empty_el;
    const PlyElement& v = vi < elements.size() ? elements[vi] : empty_el;
    if (v.count <= 0) {
        msg = "PLY 无顶点";
        return false;
    }
    if (v.record_size <= 0) {
        msg = "PLY 顶点无 property";
        return false;
    }
    int ix = -1, iy = -1, iz = -1, ir = -1, ig = -1, ib = -1, ii = -1, ic = -1;
    for (size_t k = 0; k < v.props.size(); ++k) {
        const std::string& n = v.props[k].name;
        int kk = static_cast<int>(k);
        if (n == "x") ix = kk;
        else if (n == "y") iy = kk;
        else if (n == "z") iz = kk;
        else if (n == "red") ir = kk;
        else if (n == "green") ig = kk;
        else if (n == "blue") ib = kk;
        else if (n == "intensity") ii = kk;
        else if (n == "classification") ic = kk;
    }
    if (ix < 0 || iy < 0 || iz < 0) {
        msg = "PLY 顶点缺少 x/y/z";
        return false;
    }
    const bool has_rgb = ir >= 0 && ig >= 0 && ib >= 0;
    // Colour declared as 16-bit values is read whole and settled after the
    // last vertex, like the colour of a LAS: clamping 16-bit values to a
    // byte would turn the whole cloud white.
    const bool wide_rgb = has_rgb && v.props[ir].type == 3 && v.props[ig].type == 3 && v.props[ib].type == 3;
    PcArray<uint16_t> wide;
    int64_t data_start = lr.offset();
    // Elements declared before the vertices come first in the data; skip
    // them instead of reading their bytes as vertices.
    int64_t skip_lines = 0;
    for (size_t i = 0; i < vi; ++i) {
        const PlyElement& el = elements[i];
        if (el.count <= 0) continue;
        // Counts are claims: past what the file holds there is no vertex
        // left to find, and the sums stop there instead of overflowing.
        const int64_t size = src.size();
        if (encoding == 0) {
            skip_lines = std::min<int64_t>(size + 1, skip_lines + std::min<int64_t>(el.count, size + 1));
        } else {
            if (el.has_list || el.has_unknown) {
                msg = "PLY 顶点之前的元素含不定长属性，无法定位顶点数据";
                return false;
            }
            const int64_t room = std::max<int64_t>(0, size - data_start);
            data_start = el.record_size > 0 && el.count > room / el.record_size ? size
                                                                                 : data_start + el.count * el.record_size;
        }
    }
    const int64_t remaining = std::max<int64_t>(0, src.size() - data_start);
    // The declared count is a claim: reserve only what the file can hold.
    const int64_t cap = encoding == 0 ? std::min<int64_t>(v.count, remaining / 6 + 1)
                                      : std::min<int64_t>(v.count, remaining / v.record_size);
    c.xyz.reserve(static_cast<size_t>(3 * cap));
    if (has_rgb) c.rgb.reserve(static_cast<size_t>(3 * cap));
    if (wide_rgb) wide.reserve(static_cast<size_t>(3 * cap));
    if (ii >= 0) c.intensity.reserve(static_cast<size_t>(cap));
    if (ic >= 0) c.classification.reserve(static_cast<size_t>(cap));

    auto push = [&](double x, double y, double z, double r, double g, double b, bool rgb_ok,
                    double inten, bool inten_ok, double cls, bool cls_ok) {
        const double rgb[3] = {r, g, b};
        if (append_read_point(c, x, y, z, rgb_ok ? rgb : nullptr, inten_ok ? &inten : nullptr, cls_ok ? &cls : nullptr) &&
            wide_rgb && rgb_ok)
            for (double q : rgb) wide.push_back(static_cast<uint16_t>(round_clamp(q, 0, 65535)));
    };

    int64_t bad_line = 0;
    std::string bad_text;
    int bad_values = 0;
    int64_t held = 0;  // vertex records (or lines) the file holds
    if (encoding != 0) {
        const bool swap = encoding == 2;
        const int32_t rs = v.record_size;
        const int64_t per = std::max<int64_t>(1, std::min<int64_t>(16384, (4 << 20) / rs));
        std::vector<uint8_t> buf(static_cast<size_t>(per * rs));
        int64_t read = 0;
        int last = -1;
        auto val = [&](const uint8_t* rec, int k) {
            return ply_read_value(rec + v.props[k].offset, v.props[k].type, swap);
        };
        while (read < v.count) {
            int64_t want = std::min(per, v.count - read);
            size_t got = src.read_at(data_start + read * rs, buf.data(), static_cast<size_t>(want * rs));
            int64_t recs = static_cast<int64_t>(got / static_cast<size_t>(rs));
            if (recs == 0) break;
            for (int64_t k = 0; k < recs; ++k) {
                const uint8_t* rec = buf.data() + k * rs;
                push(val(rec, ix), val(rec, iy), val(rec, iz), has_rgb ? val(rec, ir) : 0,
                     has_rgb ? val(rec, ig) : 0, has_rgb ? val(rec, ib) : 0, has_rgb,
                     ii >= 0 ? val(rec, ii) : 0, ii >= 0, ic >= 0 ? val(rec, ic) : 0, ic >= 0);
            }
            read += recs;
            int p = static_cast<int>(read * 100.0 / static_cast<double>(v.count));
            if (p != last) {
                report_progress(progress, user, std::min(p, 99));
                last = p;
            }
            if (recs < want) break;
        }
        held = read;
    } else {
        for (int64_t s = 0; s < skip_lines && lr.next(line); ++s) {
        }
        std::vector<double> vals(128);
        int64_t counted = 0;
        int maxc = std::max({ix, iy, iz});
        for (int64_t k = 0; k < v.count && lr.next(line); ++k) {
            held = k + 1;
            int nv = parse_point_numbers(line.data(), line.data() + line.size(), vals.data(), 128, false);
            if (nv <= maxc) {
                const std::string bad = bad_token(line);
                if (!bad.empty()) ++c.unusable_points;
                if (bad_line == 0) {
                    bad_line = header_lines + skip_lines + k + 1;
                    bad_text = bad;
                    bad_values = nv;
                }
                continue;
            }
            bool rgb_ok = has_rgb && ib < nv && ir < nv && ig < nv;
            push(vals[ix], vals[iy], vals[iz], rgb_ok ? vals[ir] : 0, rgb_ok ? vals[ig] : 0,
                 rgb_ok ? vals[ib] : 0, rgb_ok, ii >= 0 && ii < nv ? vals[ii] : 0, ii >= 0 && ii < nv,
                 ic >= 0 && ic < nv ? vals[ic] : 0, ic >= 0 && ic < nv);
            ++counted;
            if (counted % 16384 == 0) report_progress(progress, user, static_cast<int>(counted * 100 / v.count));
        }
    }
    // A file that ends before the vertices its header counts is refused:
    // the vertices that are there are not the cloud.
    if (held < v.count && held > 0) {
        msg = pc_format("点数据区被截断：头部 %lld 点，文件只有 %lld 点", static_cast<long long>(v.count),
                        static_cast<long long>(held));
        pc_clear(c);
        return false;
    }
    const size_t n = c.xyz.size() / 3;
    if (c.rgb.size() != 3 * n) PcArray<uint8_t>().swap(c.rgb);
    if (wide_rgb && wide.size() == c.rgb.size() && !c.rgb.empty() &&
        std::any_of(wide.begin(), wide.end(), [](uint16_t q) { return q > 255; })) {
        // 16-bit colour: the high bytes show, the low ones go to a LAS output
        c.rgb_low.resize(wide.size());
        for (size_t i = 0; i < wide.size(); ++i) {
            c.rgb[i] = static_cast<uint8_t>(wide[i] >> 8);
            c.rgb_low[i] = static_cast<uint8_t>(wide[i] & 0xFF);
        }
    }
    if (c.intensity.size() != n) PcArray<uint16_t>().swap(c.intensity);
    if (c.classification.size() != n) PcArray<uint8_t>().swap(c.classification);
    if (n == 0) {
        msg = "PLY 未读出任何顶点";
        if (bad_line > 0 && !bad_text.empty())
            msg += pc_format("：第 %lld 行的“%s”不是数字", static_cast<long long>(bad_line), bad_text.c_str());
        else if (bad_line > 0)
            msg += pc_format("：第 %lld 行只有 %d 个数，缺少 x/y/z", static_cast<long long>(bad_line), bad_values);
        else if (encoding != 0)
            msg += "：顶点数据不足一个记录";
        return false;
    }
    c.source_type = 4;
    pc_compute_bounds(c);
    report_progress(progress, user, 100);
    return true;
}

bool pc_load_ply(const std::string& path, PointCloud& c, std::string& msg, ProgressFn progress,
                 void* user) {
    msg.clear();
    pc_clear(c);
    FileByteSource src(path);
    if (!src.ok()) {
        msg = "无法打开 PLY";
        return false;
    }
    if (!pc_load_ply_from(src, c, msg, progress, user)) return false;
    c.source_path = path;
    return true;
}

namespace {

// Where the attributes of a text line are: column indices, -1 for absent.
struct Columns {
    int x = 0, y = 1, z = 2, r = -1, g = -1, b = -1, i = -1, c = -1;
    bool by_name = false;  // from a header line of field names
    int last() const { return std::max({x, y, z, r, g, b, i, c}); }
    bool rgb() const { return r >= 0 && g >= 0 && b >= 0; }
};

// The columns of a line of v values, by count (the table of layouts), or
// for the standard seven-column PTS line x y z intensity r g b.
Columns columns_for_values(int v, bool pts, int declared) {
    Columns k;
    if (v == 4 || v == 5) k.i = 3;
    if (v == 5) k.c = 4;
    if (v >= 6) k.r = 3, k.g = 4, k.b = 5;
    if (v >= 7) k.c = 6;
    if (v == 7 && pts && declared != 7) {
        k.i = 3;
        k.r = 4, k.g = 5, k.b = 6;
        k.c = -1;
    }
    return k;
}

// The layout our own writer states in its first comment line, 0 when the
// line is not ours.
int declared_layout(const std::string& l) {
    if (l.find("# LanqiGIS point cloud") != 0) return 0;
    size_t p = l.find("layout=");
    if (p == std::string::npos) return 0;
    return static_cast<int>(parse_count(l, p + 7));
}


// Leading comment marks of text point files ("//" also opens the field-name
// line some programs write).
size_t comment_mark(const std::string& l, size_t i) {
    if (i < l.size() && (l[i] == '#' || l[i] == '%')) return 1;
    if (i + 1 < l.size() && l[i] == '/' && l[i + 1] == '/') return 2;
    return 0;
}

std::string lower(std::string s) {
    for (char& ch : s)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return s;
}

// A line of field names ("X,Y,Z", "x y z r g b", "//X,Y,Z,R,G,B"): the
// columns it names, when it names x, y and z. `names` gets the count.
bool header_columns(const std::string& line, Columns& k, int& names) {
    size_t i = line.find_first_not_of(" \t");
    if (i == std::string::npos) return false;
    // "//" opens a field-name line; "#" and "%" open plain comments, which
    // may well mention an x, a y and a z
    const size_t mark = comment_mark(line, i);
    if (mark == 1) return false;
    i += mark;
    Columns m;
    m.x = m.y = m.z = -1;
    names = 0;
    while (i < line.size()) {
        while (i < line.size() && is_separator(line[i])) ++i;
        if (i >= line.size() || line[i] == '\n' || line[i] == '\r') break;
        size_t e = i;
        while (e < line.size() && !is_separator(line[e]) && line[e] != '\n' && line[e] != '\r') ++e;
        std::string w = lower(line.substr(i, e - i));
        // quoted names, as spreadsheets write them
        if (w.size() >= 2 && w.front() == '"' && w.back() == '"') w = w.substr(1, w.size() - 2);
        const unsigned char first = w.empty() ? 0 : static_cast<unsigned char>(w[0]);
        if (!(std::isalpha(first) || first == '_' || first >= 0x80)) return false;
        const int col = names++;
        if (w == "x") m.x = col;
        else if (w == "y") m.y = col;
        else if (w == "z") m.z = col;
        else if (w == "r" || w == "red") m.r = col;
        else if (w == "g" || w == "green") m.g = col;
        else if (w == "b" || w == "blue") m.b = col;
        else if (w == "i" || w == "intensity") m.i = col;
        else if (w == "classification" || w == "class") m.c = col;
        i = e;
    }
    if (m.x < 0 || m.y < 0 || m.z < 0) return false;
    if (!m.rgb()) m.r = m.g = m.b = -1;
    m.by_name = true;
    k = m;
    return true;
}

constexpr int kMaxColumns = 64;

}  // namespace

bool pc_load_text_from(ByteSource& src, bool pts, PointCloud& c, std::string& msg,
                       ProgressFn progress, void* user) {
    const int64_t file_size = src.size();
    std::string line;
    double vals[kMaxColumns];
    Columns cols;
    bool found = false;
    int64_t first_point_line = 0;
    int declared = 0;
    // the first line that is neither blank, comment nor points, for the message
    int64_t bad_line = 0;
    std::string bad_text;
    int bad_values = 0;
    {
        LineReader lr(src);
        bool first_text = true;
        Columns named;
        int named_count = 0;
        bool have_names = false;
        int64_t number = 0;
        while (lr.next(line)) {
            ++number;
            if (number == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
            if (first_text) {
                size_t i = line.find_first_not_of(" \t");
                if (i != std::string::npos && line[i] != '\n' && line[i] != '\r') {
                    declared = declared_layout(line.substr(i));
                    first_text = false;
                }
            }
            Columns k;
            int names = 0;
            if (!have_names && header_columns(line, k, names)) {
                named = k;
                named_count = names;
                have_names = true;
                continue;
            }
            if (skip_line(line)) continue;
            const size_t at = line.find_first_not_of(" \t");
            if (comment_mark(line, at) == 2) continue;
            int nv = parse_point_numbers(line.data(), line.data() + line.size(), vals, kMaxColumns, true);
            if (nv < 0) {
                msg = unclear_commas_message(number, line);
                return false;
            }
            if (nv >= 3) {
                first_point_line = number;
                // Field names serve when they name at least the columns there are.
                cols = have_names && named_count >= nv ? named : columns_for_values(std::min(nv, 8), pts, declared);
                found = true;
                break;
            }
            // a line of some numbers and a word, or of too few numbers
            if (bad_line == 0) {
                bad_line = number;
                bad_text = bad_token(line);
                bad_values = nv;
            }
        }
    }
    if (!found) {
        msg = "未找到有效点行（需要至少 3 列数字）";
        if (bad_line > 0 && !bad_text.empty())
            msg += pc_format("：第 %lld 行的“%s”不是数字", static_cast<long long>(bad_line), bad_text.c_str());
        else if (bad_line > 0 && bad_values > 0)
            msg += pc_format("：第 %lld 行只有 %d 个数，缺少 x/y/z", static_cast<long long>(bad_line), bad_values);
        else
            msg += "：文件里只有注释、空行或少于 3 列的行";
        return false;
    }
    const bool with_rgb = cols.rgb();
    const bool with_int = cols.i >= 0;
    const bool with_cls = cols.c >= 0;
    const int need = cols.last() + 1;
    const int width = cols.by_name ? std::max(need, 8) : 8;
    const size_t reserve = 262144;
    c.xyz.reserve(3 * reserve);
    if (with_rgb) c.rgb.reserve(3 * reserve);
    if (with_int) c.intensity.reserve(reserve);
    if (with_cls) c.classification.reserve(reserve);

    std::vector<double> buf(static_cast<size_t>(width), 0.0);
    LineReader lr(src);
    int64_t accepted = 0;
    int last = -1;
    int64_t number = 0;
    while (lr.next(line)) {
        if (++number == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
        if (skip_line(line)) continue;
        int nv = parse_point_numbers(line.data(), line.data() + line.size(), vals, width, true);
        if (nv < 0) {
            msg = unclear_commas_message(number, line);
            pc_clear(c);
            return false;
        }
        if (nv < 3) {
            // A line among the points whose coordinate is no number is a
            // point passed over, like one whose coordinate is not finite; a
            // line of numbers alone (a point count) is none.
            if (number > first_point_line && !bad_token(line).empty()) ++c.unusable_points;
            continue;
        }
        std::copy(vals, vals + nv, buf.begin());
        if (!cols.by_name && nv > 3 && std::fabs(buf[0]) < 1e-12 && std::fabs(buf[1]) < 1e-12 && buf[3] == 0 &&
            buf[4] == 0 && buf[5] == 0)
            continue;
        const double rgb[3] = {with_rgb ? buf[cols.r] : 0, with_rgb ? buf[cols.g] : 0, with_rgb ? buf[cols.b] : 0};
        if (!append_read_point(c, buf[cols.x], buf[cols.y], buf[cols.z], with_rgb ? rgb : nullptr,
                               with_int ? &buf[cols.i] : nullptr, with_cls ? &buf[cols.c] : nullptr))
            continue;
        ++accepted;
        if (accepted % 16384 == 0 && file_size >= 1) {
            int p = static_cast<int>(lr.consumed() * 100.0 / static_cast<double>(file_size));
            if (p != last) {
                report_progress(progress, user, std::min(p, 99));
                last = p;
            }
        }
    }
    if (accepted == 0) {
        msg = "未解析出任何点";
        return false;
    }
    c.source_type = pts ? 6 : 3;
    pc_compute_bounds(c);
    report_progress(progress, user, 100);
    return true;
}

bool pc_load_text(const std::string& path, PointCloud& c, std::string& msg, ProgressFn progress,
                  void* user) {
    msg.clear();
    pc_clear(c);
    FileByteSource src(path);
    if (!src.ok()) {
        msg = "无法打开文本点云";
        return false;
    }
    if (!pc_load_text_from(src, file_extension_lower(path) == ".pts", c, msg, progress, user))
        return false;
    c.source_path = path;
    return true;
}

}  // namespace lq
