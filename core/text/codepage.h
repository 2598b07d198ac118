// Texts between the code page a .cpg names and UTF-8, through iconv.
#pragma once
#include <string>

namespace lq {

// The iconv name of a .cpg text ("65001", "UTF-8", "936", "CP936", "GBK",
// "ANSI 1252", "ISO-8859-1", ...); empty when iconv knows no such page.
std::string codepage_iconv_name(const std::string& cpg);
// The .cpg text an output whose texts were encoded for the page `cpg`
// names should carry, in the spelling every reader takes: a table labelled
// GB2312 is read as GBK and text written into it is GBK, "936"; "ANSI 936"
// is "936".
std::string codepage_label(const std::string& cpg);
// True when both texts name the same page (or both name none iconv knows).
bool same_codepage(const std::string& a, const std::string& b);
// Converts `text` from the page `from` to the page `to` (both .cpg texts).
// False, with `out` untouched, when a byte sequence is not valid in `from`,
// a character has no form in `to`, or a page is unknown.
bool recode_text(const std::string& text, const std::string& from, const std::string& to,
                 std::string& out);

}  // namespace lq
