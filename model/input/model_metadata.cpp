#include "model/input/model_metadata.h"

#include "core/platform/platform.h"
#include "core/text/numbers.h"
#include "core/text/utf8.h"

#include <tinyxml2.h>

#include <charconv>
#include <cstdio>
#include <cstring>

namespace lq {

namespace {

// A sidecar is a few hundred bytes; a file this large is not one.
constexpr size_t kMaxMetadataBytes = 16u << 20;

bool is_sep(char c) { return c == '/' || c == '\\'; }

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string trimmed(std::string_view s) {
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return std::string(s);
}

// UTF-16 with a byte-order mark as UTF-8; false for a lone surrogate or an
// odd byte count.
bool utf16_to_utf8(std::string_view in, bool big_endian, std::string& out) {
    if (in.size() % 2) return false;
    auto unit = [&](size_t i) {
        const auto a = static_cast<unsigned char>(in[i]), b = static_cast<unsigned char>(in[i + 1]);
        return big_endian ? char32_t(a << 8 | b) : char32_t(b << 8 | a);
    };
    out.clear();
    out.reserve(in.size());
    for (size_t i = 0; i < in.size(); i += 2) {
        char32_t c = unit(i);
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 3 >= in.size()) return false;
            const char32_t low = unit(i + 2);
            if (low < 0xDC00 || low > 0xDFFF) return false;
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return false;
        }
        append_utf8(out, c);
    }
    return true;
}

// The element's name without a namespace prefix.
std::string_view local_name(const tinyxml2::XMLElement& e) {
    std::string_view n = e.Name() ? e.Name() : "";
    const size_t colon = n.rfind(':');
    return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

// The first element of that local name in document order, without
// recursion: a document nested thousands deep must not run the stack out.
const tinyxml2::XMLElement* first_named(const tinyxml2::XMLDocument& doc, std::string_view name) {
    const tinyxml2::XMLNode* n = doc.FirstChild();
    while (n) {
        if (const tinyxml2::XMLElement* e = n->ToElement(); e && local_name(*e) == name) return e;
        if (n->FirstChild()) {
            n = n->FirstChild();
            continue;
        }
        while (n && !n->NextSibling()) n = n->Parent();
        if (n) n = n->NextSibling();
    }
    return nullptr;
}

// All the text directly inside the element (a comment between two parts
// of it is no part of it).
std::string element_text(const tinyxml2::XMLElement* e) {
    std::string t;
    if (!e) return t;
    for (const tinyxml2::XMLNode* c = e->FirstChild(); c; c = c->NextSibling())
        if (const tinyxml2::XMLText* x = c->ToText()) t += x->Value() ? x->Value() : "";
    return trimmed(t);
}

// Three fields between commas, blanks around each allowed. A reader that
// stopped at the first blank or at a number it cannot hold would leave the
// fields after it at 0 and move the model by kilometres, so such a text is
// invalid as a whole.
void read_origin(ModelMetadata& m) {
    const std::string& t = m.origin_text;
    if (t.empty()) return;
    const size_t a = t.find(','), b = a == std::string::npos ? a : t.find(',', a + 1);
    double v[3];
    const std::string_view s(t);
    if (b != std::string::npos && t.find(',', b + 1) == std::string::npos &&
        parse_finite_within(s.substr(0, a), kMaxCoordinate, v[0]) &&
        parse_finite_within(s.substr(a + 1, b - a - 1), kMaxCoordinate, v[1]) &&
        parse_finite_within(s.substr(b + 1), kMaxCoordinate, v[2])) {
        m.origin_state = ModelMetadata::Origin::Valid;
        for (int k = 0; k < 3; ++k) m.origin[k] = v[k];
        return;
    }
    m.origin_state = ModelMetadata::Origin::Invalid;
}

void mark_damaged(ModelMetadata& m) {
    m.damaged = true;
    m.srs.clear();
    m.origin_text.clear();
    m.origin_state = ModelMetadata::Origin::Invalid;
    for (double& o : m.origin) o = 0;
}

std::string fixed9(double v) {
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 9);
    if (r.ec != std::errc()) return "0";
    return std::string(buf, r.ptr);
}

// Text as XML element content: a system text holding "&" or "<" (a user's
// lq_crs.txt may) must not make the file unreadable to every reader.
std::string escaped(const std::string& s) {
    std::string o;
    o.reserve(s.size());
    for (char c : s) {
        if (c == '&') o += "&amp;";
        else if (c == '<') o += "&lt;";
        else if (c == '>') o += "&gt;";
        else o += c;
    }
    return o;
}

}  // namespace

ModelMetadata parse_model_metadata(std::string_view bytes) {
    ModelMetadata m;
    if (bytes.size() > kMaxMetadataBytes) {
        mark_damaged(m);
        return m;
    }
    std::string wide;
    if (bytes.size() >= 2 && (bytes.substr(0, 2) == "\xFF\xFE" || bytes.substr(0, 2) == "\xFE\xFF")) {
        if (!utf16_to_utf8(bytes.substr(2), bytes[0] == '\xFE', wide)) {
            mark_damaged(m);
            return m;
        }
        bytes = wide;
    }
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    // A file of nothing but blanks says nothing; it is not damaged.
    if (trimmed(bytes).empty()) return m;
    // Blanks inside the system text are kept (a WKT may be laid out over
    // lines); entities are decoded, and no external entity is ever fetched.
    tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    if (doc.Parse(bytes.data(), bytes.size()) != tinyxml2::XML_SUCCESS) {
        mark_damaged(m);
        return m;
    }
    m.srs = element_text(first_named(doc, "SRS"));
    m.origin_text = element_text(first_named(doc, "SRSOrigin"));
    read_origin(m);
    return m;
}

bool read_model_metadata(const std::string& path, ModelMetadata& m) {
    m = ModelMetadata{};
    // A folder or a FIFO of that name is no sidecar, and opening a FIFO
    // would wait for a writer.
    if (!path_is_file(path)) return false;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::string bytes;
    char buf[4096];
    size_t n;
    bool failed = false;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        bytes.append(buf, n);
        if (bytes.size() > kMaxMetadataBytes) break;
    }
    failed = std::ferror(f) != 0;
    std::fclose(f);
    m = parse_model_metadata(bytes);
    // A read that broke off gives part of a file: not one to trust.
    if (failed) mark_damaged(m);
    m.file = path;
    return true;
}

bool find_metadata_xml(const char* input, std::string* found) {
    if (found) found->clear();
    if (!input || !*input) return false;
    std::string in = input;
    std::string folder;
    if (path_is_dir(in)) {
        while (!in.empty() && is_sep(in.back())) in.pop_back();
        folder = in + "/";
    } else {
        const size_t p = in.find_last_of("/\\");
        if (p == std::string::npos) return false;
        folder = in.substr(0, p + 1);
    }
    for (int k = 0; k < 4; ++k) {
        const std::string cand = folder + "metadata.xml";
        std::FILE* f = path_is_file(cand) ? std::fopen(cand.c_str(), "rb") : nullptr;
        if (f) {
            std::fclose(f);
            if (found) *found = cand;
            return true;
        }
        if (folder.size() < 2) return false;
        const size_t p = folder.find_last_of("/\\", folder.size() - 2);
        if (p == std::string::npos) return false;
        folder = folder.substr(0, p + 1);
    }
    return false;
}

bool read_input_metadata(const std::string& input, ModelMetadata& m) {
    m = ModelMetadata{};
    std::string path;
    return find_metadata_xml(input.c_str(), &path) && read_model_metadata(path, m);
}

std::string input_metadata_srs(const std::string& input) {
    ModelMetadata m;
    return read_input_metadata(input, m) ? m.srs : std::string();
}

std::string placement_metadata_path(const std::string& file) {
    const size_t sep = file.find_last_of("/\\");
    std::string stem = sep == std::string::npos ? file : file.substr(sep + 1);
    const size_t dot = stem.rfind('.');
    if (dot != std::string::npos) stem.erase(dot);
    const std::string folder = sep == std::string::npos ? "." : sep == 0 ? file.substr(0, 1) : file.substr(0, sep);
    return (folder.back() == '/' ? folder : folder + "/") + stem + ".metadata.xml";
}

std::string metadata_damaged_text(const std::string& file) {
    const size_t cut = file.find_last_of("/\\");
    const std::string name = cut == std::string::npos ? file : file.substr(cut + 1);
    return name + " 不是完整有效的 XML，无法读取坐标系与原点：" + file;
}

std::string metadata_origin_text(const double origin[3]) {
    return fixed9(origin[0]) + "," + fixed9(origin[1]) + "," + fixed9(origin[2]);
}

std::string metadata_xml_text(const std::string& srs, const double origin[3]) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<ModelMetadata version=\"1\">\n";
    if (!srs.empty()) xml += "    <SRS>" + escaped(srs) + "</SRS>\n";
    xml += "    <SRSOrigin>" + metadata_origin_text(origin) + "</SRSOrigin>\n";
    xml += "    <Texture><ColorSource>Visible</ColorSource></Texture>\n</ModelMetadata>\n";
    return xml;
}

}  // namespace lq
