/*
 * Maps the code page labels found with data tables to names iconv understands, compares them and
 * converts text between them. codepage_iconv_name does the mapping for both same_codepage and
 * recode_text, and returns an empty string for a label iconv does not support. codepage_label only
 * shortens a label and never asks iconv.
 */
#include "core/text/codepage.h"

#include <cctype>
#include <cerrno>
#include <iconv.h>

namespace lq {

namespace {

// The casts matter: isspace and toupper are undefined for negative char values, which bytes above
// 127 can be.
std::string upper_trimmed(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
    std::string t = s.substr(a, b - a);
    for (char& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return t;
}

// Opening a conversion to UTF-8 is the test, so the answer depends on the iconv installed.
bool known(const std::string& name) {
    iconv_t cd = iconv_open("UTF-8", name.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    iconv_close(cd);
    return true;
}

}  // namespace

// A leading UTF-8 byte order mark is dropped first. "ANSI 1252" becomes "1252" and then "CP1252",
// "28591" becomes "ISO-8859-1", and a name that is not a number is kept in upper case.
std::string codepage_iconv_name(const std::string& cpg) {
    std::string t = upper_trimmed(cpg.rfind("\xEF\xBB\xBF", 0) == 0 ? cpg.substr(3) : cpg);
    // Windows programs write "ANSI 1252" or "OEM 866" as well as the number.
    for (const char* prefix : {"ANSI ", "OEM "})
        if (t.rfind(prefix, 0) == 0) t = upper_trimmed(t.substr(std::char_traits<char>::length(prefix)));
    if (t.empty()) return {};
    std::string name = t;
    bool digits = true;
    for (char c : t) digits = digits && c >= '0' && c <= '9';
    if (digits) {
        if (t == "65001") name = "UTF-8";
        else if (t == "54936") name = "GB18030";
        else if (t.size() == 5 && t.rfind("2859", 0) == 0) name = "ISO-8859-" + t.substr(4);
        else if (t == "20127") name = "ASCII";
        else name = "CP" + t;
    } else if (t == "UTF8") {
        name = "UTF-8";
    } else if (t == "GB2312") {
        // Tables labelled GB2312 hold GBK characters too, as the Windows
        // page that carries the name does.
        name = "CP936";
    }
    return known(name) ? name : std::string();
}

// A label without a known prefix comes back exactly as given, spaces and case included; "OEM 866"
// gives "866".
std::string codepage_label(const std::string& cpg) {
    std::string t = upper_trimmed(cpg);
    if (t == "GB2312") return "936";
    for (const char* prefix : {"ANSI ", "OEM "})
        if (t.rfind(prefix, 0) == 0) return upper_trimmed(t.substr(std::char_traits<char>::length(prefix)));
    return cpg;
}

bool same_codepage(const std::string& a, const std::string& b) {
    std::string x = codepage_iconv_name(a), y = codepage_iconv_name(b);
    // The GBK names count as one page, so "936" (CP936) matches "GBK" although the names differ.
    auto gbk = [](const std::string& n) { return n == "CP936" || n == "GBK" || n == "GB2312"; };
    return x == y || (gbk(x) && gbk(y));
}

bool recode_text(const std::string& text, const std::string& from, const std::string& to,
                 std::string& out) {
    std::string f = codepage_iconv_name(from), t = codepage_iconv_name(to);
    if (f.empty() || t.empty()) return false;
    iconv_t cd = iconv_open(t.c_str(), f.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    std::string res;
    // iconv wants a pointer to writable input, hence the copy.
    std::string in = text;
    char* ip = in.data();
    size_t il = in.size();
    char buf[1024];
    bool ok = true;
    while (il > 0) {
        char* op = buf;
        size_t ol = sizeof buf;
        size_t r = iconv(cd, &ip, &il, &op, &ol);
        res.append(buf, static_cast<size_t>(op - buf));
        // E2BIG only means that buf is full: ip and il have moved on, and the next round continues
        // from there. Any other error, such as an invalid or cut-off character, fails the whole
        // text.
        if (r == static_cast<size_t>(-1) && errno != E2BIG) {
            ok = false;
            break;
        }
    }
    if (ok) {
        char* op = buf;
        size_t ol = sizeof buf;
        // A call without input writes the closing shift sequence that stateful encodings such as
        // ISO-2022-JP need at the end.
        ok = iconv(cd, nullptr, nullptr, &op, &ol) != static_cast<size_t>(-1);
        res.append(buf, static_cast<size_t>(op - buf));
    }
    iconv_close(cd);
    // out is assigned only on success, so a failed conversion leaves it unchanged.
    if (ok) out = std::move(res);
    return ok;
}

}  // namespace lq
