/*
 * Gives the model readers their file access on POSIX, their path and text helpers, a private cache
 * folder, and the rule for which files a model may refer to. The helpers keep no state and report
 * failure by false or an empty result. model_reference_path builds on several of them: it joins
 * and decodes a reference, tests the result against the bounding folder as written, and then again
 * with links resolved.
 */
#include "model/input/mi_files.h"
#include "core/text/utf8.h"
#include "model/input/model_scene.h"

#include "core/platform/platform.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <dirent.h>
#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lq {

// On true the bytes are those read up to the size the file had when opened. An empty file is a
// success with no bytes. A failed open leaves `bytes` as it was; a later read error clears it.
bool read_file_bytes(const std::string& path, std::vector<uint8_t>& bytes) {
    // O_NONBLOCK lets the open of a FIFO return at once instead of waiting for a writer. The kind
    // is then tested on the open descriptor, so what is tested is what is read.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st {};
    // A folder or a FIFO is no model file, and reading a FIFO could block.
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) || S_ISFIFO(st.st_mode)) {
        ::close(fd);
        return false;
    }
    bytes.clear();
    // 64-bit size and a read loop: one read(2) stops near 2 GiB, and a
    // silently shortened file would parse as a different model.
    uint64_t size = static_cast<uint64_t>(st.st_size);
    try {
        bytes.resize(size);
    } catch (...) {
        ::close(fd);
        bytes.clear();
        return false;
    }
    uint64_t got = 0;
    while (got < size) {
        ssize_t n = ::read(fd, bytes.data() + got, static_cast<size_t>(std::min<uint64_t>(size - got, 1u << 30)));
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            bytes.clear();
            return false;
        }
        if (n == 0) break;
        got += static_cast<uint64_t>(n);
    }
    ::close(fd);
    // The file may have shrunk since its size was taken; this drops the zeros left at the tail.
    bytes.resize(got);
    return true;
}

bool read_file_text(const std::string& path, std::string& text) {
    std::vector<uint8_t> b;
    if (!read_file_bytes(path, b)) return false;
    text.assign(b.begin(), b.end());
    return true;
}

// The target is truncated at once, so a failure midway leaves a partial file behind.
bool write_file_bytes(const std::string& path, const void* data, size_t size) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    size_t done = 0;
    bool ok = true;
    while (done < size) {
        ssize_t n = ::write(fd, p + done, std::min<size_t>(size - done, 1u << 30));
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        // Taken as a failure, for a write that makes no progress would keep the loop going
        // forever.
        if (n == 0) {
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    // Some file systems report a delayed write error only at close.
    if (::close(fd) != 0) ok = false;
    return ok;
}

bool write_file_text(const std::string& path, const std::string& text) {
    return write_file_bytes(path, text.data(), text.size());
}

bool is_directory(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string join_folder_path(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    char last = folder.back();
    if (last == '/' || last == '\\') return folder + name;
    return folder + "/" + name;
}

// Appends full paths to `list`; a folder that cannot be opened adds nothing. stat follows links,
// so a link to a file is listed as a file.
static void list_entries(const std::string& folder, std::vector<std::string>& list, bool want_dirs) {
    DIR* d = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!d) return;
    std::vector<std::string> found;
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        // Skips "." and ".." together with hidden entries.
        if (name.empty() || name[0] == '.') continue;
        std::string full = join_folder_path(folder, name);
        struct stat st {};
        if (::stat(full.c_str(), &st) != 0) continue;
        // Regular files only: a FIFO or a device would block or mislead a reader.
        if (want_dirs ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode)) found.push_back(full);
    }
    ::closedir(d);
    // readdir gives no fixed order, so sorting makes runs repeatable. The order is by bytes:
    // "tile_10" comes before "tile_2".
    std::sort(found.begin(), found.end());
    list.insert(list.end(), found.begin(), found.end());
}

void list_folder_files(const std::string& folder, std::vector<std::string>& list) {
    list_entries(folder, list, false);
}

void list_folder_subfolders(const std::string& folder, std::vector<std::string>& list) {
    list_entries(folder, list, true);
}

// Changes A to Z only, whatever the locale; the bytes of other UTF-8 characters pass through.
std::string lower_case_text(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Strict: one bad byte anywhere gives an empty result for the whole text, the same as for empty
// input.
std::u16string utf8_to_wide_3(const std::string& s) {
    std::u16string out;
    size_t i = 0, n = s.size();
    while (i < n) {
        uint8_t c = static_cast<uint8_t>(s[i]);
        uint32_t cp;
        size_t len;
        if (c < 0x80) { cp = c; len = 1; }
        else if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; len = 2; }
        else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; len = 3; }
        else if ((c & 0xF8) == 0xF0) { cp = c & 0x07; len = 4; }
        else return {};
        if (i + len > n) return {};
        for (size_t k = 1; k < len; ++k) {
            uint8_t cc = static_cast<uint8_t>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return {};
            cp = (cp << 6) | (cc & 0x3F);
        }
        // The smallest code point for each length. The bytes C0 80 decode to 0, below 0x80, and
        // are refused as an overlong form; surrogates are refused as well.
        static const uint32_t min_cp[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < min_cp[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {};
        if (cp >= 0x10000) {
            // U+1F600 leaves 0xF600, whose upper bits 0x3D give D83D and whose lower bits 0x200
            // give DE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += len;
    }
    return out;
}

// The inverse of utf8_to_wide_3: D83D DE00 becomes U+1F600 again. A surrogate without its partner
// empties the whole result.
std::string wide_to_utf8_2(const std::u16string& w) {
    std::string out;
    for (size_t i = 0; i < w.size(); ++i) {
        uint32_t cp = w[i];
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i + 1 >= w.size() || w[i + 1] < 0xDC00 || w[i + 1] > 0xDFFF) return {};
            cp = 0x10000 + ((cp - 0xD800) << 10) + (w[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return {};
        }
        append_utf8(out, cp);
    }
    return out;
}

// OpenSceneGraph takes the UTF-8 bytes as they are.
std::string utf8_to_acp_path_3(const std::string& text) { return text; }

std::string path_file_name(const std::string& path) {
    size_t p = path.find_last_of("/\\");
    return p == std::string::npos ? path : path.substr(p + 1);
}

// "a/b" gives "a", "/tmp" gives "/", and a bare name gives ".", so the result can be used as a
// folder.
std::string path_parent_folder(const std::string& path) {
    size_t p = path.find_last_of("/\\");
    if (path.empty() || p == std::string::npos) return ".";
    if (p == 0) return path.substr(0, 1);
    return path.substr(0, p);
}

// The dot is included: "x.tar.GZ" gives ".gz". A dot in a folder name does not count, so "a.b/c"
// gives nothing.
std::string file_extension_lower_2(const std::string& path) {
    size_t dot = path.rfind('.');
    if (dot == std::string::npos) return {};
    size_t sep = path.find_last_of("/\\");
    if (sep != std::string::npos && dot < sep) return {};
    return lower_case_text(path.substr(dot));
}

// Makes each missing level in turn. Results are ignored because mkdir also fails for a level that
// exists; a caller that needs the folder has to test for it.
void make_folder_path(const std::string& path) {
    if (path.empty()) return;
    std::string p = path;
    for (size_t i = 1; i < p.size(); ++i)
        if (p[i] == '/') ::mkdir(p.substr(0, i).c_str(), 0755);
    ::mkdir(p.c_str(), 0755);
}

// Subfolders and hidden files stay. For a link the link itself is removed, not its target.
void delete_folder_files(const std::string& folder) {
    std::vector<std::string> files;
    list_folder_files(folder, files);
    for (const auto& f : files) ::unlink(f.c_str());
}

std::string adapt_temp_root() {
    std::string tmp = get_env("TMPDIR");
    // A relative TMPDIR would make the cache depend on the working directory.
    if (tmp.empty() || tmp[0] != '/') tmp = "/tmp";
    return join_folder_path(tmp, "LanqiModelAdapt-" + std::to_string(static_cast<unsigned long>(::getuid())));
}

// mkdir changes nothing about an entry that exists, so the entry is examined afterwards. lstat
// looks at the entry itself, and a link under this name fails. The folder must belong to this user
// and be closed to others: 0755 & 0077 leaves 0055 and is refused.
bool ensure_adapt_temp_root(std::string& root, std::string& error) {
    root = adapt_temp_root();
    make_folder_path(path_parent_folder(root));
    ::mkdir(root.c_str(), 0700);
    struct stat st {};
    if (::lstat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
        (st.st_mode & 0077) != 0) {
        error = "模型归一缓存目录不安全或无法创建（须为本用户私有目录）：" + root;
        return false;
    }
    return true;
}

bool is_gzip(const std::vector<uint8_t>& bytes) { return bytes.size() >= 2 && bytes[0] == 0x1F && bytes[1] == 0x8B; }

// "%20" gives 2 * 16 + 0 = 32, a space. It decodes once, so "%2520" becomes "%20", and a plus
// stays a plus. On a bad or cut-off escape `out` keeps what was decoded before it.
bool percent_decode(const std::string& text, std::string& out) {
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        auto hv = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        };
        if (i + 2 >= text.size()) return false;
        int a = hv(text[i + 1]), b = hv(text[i + 2]);
        if (a < 0 || b < 0) return false;
        out.push_back(static_cast<char>(a * 16 + b));
        i += 2;
    }
    return true;
}

namespace {

// Compares the paths as written, part by part, so "/m/ab" is not inside "/m/a" although the text
// begins alike. The root counts as inside itself.
bool inside_folder(const std::string& path, const std::string& root) {
    std::error_code ec;
    namespace fs = std::filesystem;
    fs::path p = fs::absolute(fs::path(path), ec).lexically_normal();
    if (ec) return false;
    fs::path r = fs::absolute(fs::path(root.empty() ? "." : root), ec).lexically_normal();
    if (ec) return false;
    fs::path rel = p.lexically_relative(r);
    return !rel.empty() && *rel.begin() != "..";
}

// The same test on what the links in both paths resolve to; a part that
// does not exist yet stays as it is written.
bool resolves_inside_folder(const std::string& path, const std::string& root) {
    namespace fs = std::filesystem;
    std::error_code ec, ec2;
    const fs::path p = fs::weakly_canonical(fs::path(path), ec);
    const fs::path r = fs::weakly_canonical(fs::path(root.empty() ? "." : root), ec2);
    return !ec && !ec2 && inside_folder(p.string(), r.string());
}

}  // namespace

// Sets `path` only on success and `error` only on failure. A file that does not exist can pass, so
// opening it may still fail.
bool model_reference_path(const std::string& base, const std::string& uri, const std::string& root,
                          std::string& path, std::string& error) {
    std::string raw = uri;
    for (char& c : raw)
        if (c == '\\') c = '/';
    size_t colon = raw.find(':');
    // A colon before the first slash marks a scheme or a drive: "C:/x" is refused, while
    // "a/b:c.png" is taken as a relative path.
    bool scheme = colon != std::string::npos && colon > 0 && raw.find('/') > colon;
    if (raw.empty() || raw[0] == '/' || scheme) {
        error = "模型引用了模型目录之外的文件（绝对路径或网络地址），已拒绝：" + cut_utf8_text(uri, 200);
        return false;
    }
    std::string decoded;
    std::string chosen = join_folder_path(base, raw);
    // The decoded name is used only when such a file exists, so a file whose real name contains
    // "%20" can still be found.
    if (percent_decode(raw, decoded) && decoded != raw) {
        std::string d = join_folder_path(base, decoded);
        if (path_exists(d)) chosen = d;
    }
    const std::string& bound = root.empty() ? base : root;
    // Tested after decoding, because "%2e%2e/" turns into "../" only there.
    if (!inside_folder(chosen, bound)) {
        error = "模型引用了模型目录之外的文件，已拒绝：" + cut_utf8_text(uri, 200);
        return false;
    }
    // One spelling per file: "sub/../tileset.json" is "tileset.json", so a
    // set that names its parent again is known as a cycle. This spelling is
    // the one opened, so it is the one whose links are followed below.
    const std::string normal = std::filesystem::path(chosen).lexically_normal().string();
    // A link inside the folder (unpacked from an archive) may point anywhere.
    if (!resolves_inside_folder(normal, bound)) {
        error = "模型引用的文件经符号链接指向模型目录之外，已拒绝：" + cut_utf8_text(uri, 200);
        return false;
    }
    path = normal;
    return true;
}

}  // namespace lq
