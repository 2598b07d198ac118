#include "model/tileset.h"

#include "core/platform/platform.h"
#include "core/text/numbers.h"
#include "model/image_pixels.h"
#include "model/input/image_write.h"

#include <osg/Geode>
#include <osg/Geometry>
#include <osg/MatrixTransform>
#include <osg/PositionAttitudeTransform>
#include <osg/Texture2D>
#include <osg/NodeVisitor>
#include <osg/PagedLOD>
#include <osgDB/ReadFile>
#include <osgDB/Registry>
#include <osgDB/WriteFile>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <set>
#include <system_error>
#include <thread>

namespace fs = std::filesystem;

namespace lq {

const char* const kOutputIsInput = "输出路径与输入相同，请另选输出位置";

namespace {

bool is_sep(char c) { return c == '/' || c == '\\'; }

std::string strip_trailing_seps(std::string s) {
    while (!s.empty() && is_sep(s.back())) s.pop_back();
    return s;
}

bool valid_utf8(const char* s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s);
    while (*p) {
        unsigned c = *p;
        int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        if (extra < 0) return false;
        ++p;
        for (int k = 0; k < extra; ++k, ++p)
            if ((*p & 0xC0) != 0x80) return false;
    }
    return true;
}

bool ends_with_model_ext(const std::string& name) {
    if (name.size() < 6) return false;
    std::string tail = name.substr(name.size() - 5);
    for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return tail == ".osgb" || tail == ".osgt";
}

// A hidden sibling of target that a later run can tell for a leftover.
// Tiles go through a stream of our own and end in ".tmp"; other formats keep
// their extension, because writeNodeFile picks its plug-in by it.
std::string temp_beside(const std::string& target) {
    return temp_path_beside(target, ends_with_model_ext(target) ? std::string(".tmp") : fs::path(target).extension().string());
}

// Makes the folder of target when it is missing: 0 when it is there, else
// the cause. make_dirs keeps quiet about folders it could not make, and a
// full disk refuses folders too: a write into such a folder fails for the
// folder's cause, not for a missing name.
int folder_for(const std::string& target) {
    const fs::path parent = fs::path(target).parent_path();
    std::error_code ec;
    if (parent.empty() || fs::is_directory(parent, ec)) return 0;
    fs::create_directories(parent, ec);
    return ec ? ec.value() : 0;
}

void set_error(int* io_error, int err) {
    if (io_error) *io_error = err;
}

fs::path resolved(const std::string& p) {
    std::error_code ec;
    fs::path r = fs::weakly_canonical(fs::absolute(fs::path(p), ec), ec);
    if (ec) return fs::path(full_path(p));
    return r;
}

// True when `inner` lies at or below `outer` (both resolved).
bool is_within(const fs::path& inner, const fs::path& outer) {
    auto i = inner.begin(), o = outer.begin();
    for (; o != outer.end(); ++o, ++i) {
        if (o->empty()) continue;  // trailing "/" of a folder
        if (i == inner.end() || *i != *o) return false;
    }
    return true;
}

}  // namespace

// ---- paths -------------------------------------------------------------------

void utf8_to_acp_path_2(const char* utf8, char* out, int out_size) {
    if (!out || out_size < 1) return;
    out[0] = 0;
    if (!utf8 || !valid_utf8(utf8)) return;
    size_t n = std::min(std::strlen(utf8), static_cast<size_t>(out_size - 1));
    std::memcpy(out, utf8, n);
    out[n] = 0;
}

bool is_directory_utf8(const char* utf8) {
    if (!utf8 || !*utf8) return false;
    std::error_code ec;
    return fs::is_directory(fs::path(utf8), ec);
}

void make_dirs(const std::string& path) {
    if (path.empty()) return;
    std::error_code ec;
    fs::create_directories(fs::path(path), ec);
}

bool copy_file_utf8(const char* src, const char* dst, int* io_error) {
    set_error(io_error, 0);
    if (!src || !dst || !*src || !*dst) return false;
    std::string tmp = temp_beside(dst);
    std::error_code ec;
    if (!fs::copy_file(src, tmp, fs::copy_options::overwrite_existing, ec)) {
        std::error_code ec2;
        // A source that is gone is no fault of the output.
        if (fs::exists(src, ec2)) {
            const int err = ec ? ec.value() : EIO;
            const int folder = err == ENOENT ? folder_for(tmp) : 0;
            set_error(io_error, folder ? folder : err);
        }
        fs::remove(tmp, ec2);
        release_temp_path(tmp);
        return false;
    }
    fs::rename(tmp, dst, ec);
    if (ec) {
        set_error(io_error, ec.value());
        std::error_code ec2;
        fs::remove(tmp, ec2);
    }
    release_temp_path(tmp);
    return !ec;
}

bool check_output_dir(const char* out_folder, std::string* err) {
    auto fail = [&](const std::string& m) {
        if (err) *err = m;
        return false;
    };
    if (!out_folder || !*out_folder) return fail("输出路径为空");
    std::string path = out_folder;
    make_dirs(path);
    if (!is_directory_utf8(out_folder)) return fail("输出目录无法创建：" + path);
    const std::string refused = output_folder_message(path, false);
    return refused.empty() ? true : fail(refused);
}

std::string relative_tile_path(const std::string& tile, const std::string& base_in) {
    std::string base = strip_trailing_seps(base_in);
    auto file_name = [&]() {
        size_t p = tile.find_last_of("/\\");
        return p == std::string::npos ? tile : tile.substr(p + 1);
    };
    size_t start;
    if (base.empty()) {
        start = 0;
    } else {
        // Only a leading base followed by a separator is the base folder; a
        // match elsewhere (the "." of "t.osgb") would mangle the name.
        if (tile.size() <= base.size() || tile.compare(0, base.size(), base) != 0 ||
            !is_sep(tile[base.size()]))
            return file_name();
        start = base.size();
    }
    while (start < tile.size() && is_sep(tile[start])) ++start;
    if (start >= tile.size()) return tile;
    return tile.substr(start);
}

std::string tile_output_path(const std::string& tile, const std::string& base,
                             const std::string& out_folder, bool create_folder) {
    std::string root = out_folder;
    if (root.empty() || !is_sep(root.back())) root += '/';
    std::string rel = relative_tile_path(tile, base);
    size_t p = rel.find_last_of("/\\");
    if (create_folder && p != std::string::npos) make_dirs(root + rel.substr(0, p));
    return root + rel;
}

void make_parent_dirs(const std::string& file) {
    fs::path parent = fs::path(file).parent_path();
    if (!parent.empty()) make_dirs(parent.string());
}

std::string cut_utf8(const std::string& text, size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    size_t n = max_bytes;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return text.substr(0, n);
}

// ---- discovery ---------------------------------------------------------------

void walk_model_folder(const std::string& folder, std::vector<std::string>* tiles) {
    if (!tiles) return;
    // An explicit stack and no directory links: a link back to a parent
    // would otherwise recurse until the stack runs out.
    std::vector<std::string> pending{folder};
    while (!pending.empty()) {
        std::string dir = std::move(pending.back());
        pending.pop_back();
        std::error_code ec;
        fs::directory_iterator it(fs::path(dir), ec), end;
        std::vector<std::string> subdirs;
        for (; !ec && it != end; it.increment(ec)) {
            std::string name = it->path().filename().string();
            if (name.empty() || name[0] == '.') continue;
            std::string full = dir;
            if (full.empty() || !is_sep(full.back())) full += '/';
            full += name;
            std::error_code e2;
            if (it->is_symlink(e2)) {
                if (fs::is_directory(it->path(), e2)) continue;
            } else if (it->is_directory(e2)) {
                subdirs.push_back(full);
                continue;
            }
            if (ends_with_model_ext(name) && fs::is_regular_file(it->path(), e2)) tiles->push_back(full);
        }
        // Visit sub-folders in the order they were found, like a recursion.
        for (auto r = subdirs.rbegin(); r != subdirs.rend(); ++r) pending.push_back(*r);
    }
}

bool collect_model_files(const char* input, std::vector<std::string>* tiles, std::string* base,
                         std::string* err) {
    tiles->clear();
    base->clear();
    auto fail = [&](const std::string& m) {
        if (err) *err = m;
        return false;
    };
    if (!input || !*input) return fail("模型路径为空");
    std::string in = input;
    if (is_directory_utf8(input)) {
        walk_model_folder(in, tiles);
        *base = strip_trailing_seps(in);
        if (tiles->empty()) return fail("文件夹内未找到 .osgb/.osgt 文件");
        std::sort(tiles->begin(), tiles->end());
        return true;
    }
    if (!path_exists(in)) return fail("输入路径不存在：" + in);
    tiles->push_back(in);
    size_t p = in.find_last_of("/\\");
    *base = p == std::string::npos ? std::string(".") : in.substr(0, p);
    return true;
}

bool output_overlaps_input(const std::string& out_folder, const std::string& base,
                           const std::vector<std::string>& tiles) {
    if (out_folder.empty()) return false;
    fs::path out = resolved(out_folder);
    if (!base.empty() && is_within(resolved(base), out)) return true;
    for (const auto& t : tiles)
        if (is_within(resolved(t).parent_path(), out)) return true;
    return false;
}

bool output_inside_input_folder(const std::string& out_folder, const std::string& input) {
    if (out_folder.empty() || input.empty() || !is_directory_utf8(input.c_str())) return false;
    return is_within(resolved(out_folder), resolved(input));
}

bool output_file_is_input(const std::string& out_file, const std::vector<std::string>& tiles) {
    fs::path out = resolved(out_file);
    for (const auto& t : tiles)
        if (resolved(t) == out) return true;
    return false;
}

// ---- runner ------------------------------------------------------------------

namespace {
struct RunnerState {
    std::atomic<uint64_t> next{0};
    uint64_t count = 0;
    const TileJob* job = nullptr;
    ProgressFn progress = nullptr;
    void* user = nullptr;
    std::mutex progress_guard;
    std::atomic<int32_t> last{-1};
    std::atomic<uint64_t> faulted{0};
};

void post_progress(RunnerState* s) {
    uint64_t c = s->next.load();
    int pct = static_cast<int>(static_cast<double>(c) * 100.0 / static_cast<double>(s->count));
    if (pct > 100) pct = 100;
    std::lock_guard<std::mutex> lk(s->progress_guard);
    if (pct != s->last.load()) {
        s->last.exchange(pct);
        s->progress(pct, s->user);
    }
}

void worker_loop(RunnerState* s) {
    for (uint64_t i = s->next.fetch_add(1); i < s->count; i = s->next.fetch_add(1)) {
        // Nothing may leave a worker thread: a throwing job (or progress
        // sink) is counted and the batch goes on.
        try {
            (*s->job)(static_cast<int32_t>(i));
            if (s->progress) post_progress(s);
        } catch (const std::exception& e) {
            s->faulted.fetch_add(1);
            debug_output(std::string("[岚栖GIS] 分块任务异常: ") + e.what());
        } catch (...) {
            s->faulted.fetch_add(1);
            debug_output("[岚栖GIS] 分块任务异常（未知类型）");
        }
    }
}
}  // namespace

int32_t tile_thread_default() {
    unsigned hc = std::thread::hardware_concurrency();
    return hc == 0 ? 4 : static_cast<int32_t>(hc);
}

void preload_osg_plugins() {
    // Plug-ins load on first use; several threads asking at once for one not
    // yet loaded make some of them fail with "Could not find plugin", which
    // would count good tiles as unreadable. Load them here, on one thread.
    static std::once_flag once;
    std::call_once(once, [] {
        osgDB::Registry* r = osgDB::Registry::instance();
        for (const char* ext : {"osgb", "osgt", "ive", "jpg", "png", "dds", "tga", "bmp"})
            r->getReaderWriterForExtension(ext);
    });
}

uint64_t run_tiles_parallel(uint64_t job_count, int32_t thread_count, const TileJob& job,
                            ProgressFn progress, void* user) {
    if (job_count == 0) return 0;
    preload_osg_plugins();
    // Job indices are 32-bit; a larger batch is never built by the tools.
    if (job_count > 0x7fffffffull) job_count = 0x7fffffffull;
    uint64_t t = thread_count >= 1 ? static_cast<uint64_t>(thread_count)
                                   : static_cast<uint64_t>(tile_thread_default());
    t = std::min(t, job_count);
    RunnerState s;
    s.count = job_count;
    s.job = &job;
    s.progress = progress;
    s.user = user;
    std::vector<std::thread> threads;
    threads.reserve(t);
    for (uint64_t k = 0; k < t; ++k) {
        try {
            threads.emplace_back(worker_loop, &s);
        } catch (const std::system_error& e) {
            // The threads already running finish every job through the
            // shared index; with none, this thread does the work.
            debug_output(std::string("[岚栖GIS] 分块线程启动失败: ") + e.what());
            break;
        }
    }
    if (threads.empty()) worker_loop(&s);
    for (auto& th : threads) th.join();
    return s.faulted.load();
}

// ---- node services -----------------------------------------------------------

std::mutex osg_read_mutex;

namespace {
// The tile readers of OpenSceneGraph trust the file: a binary tile cut short
// inside its header makes the reader loop on uninitialised counts, one cut
// inside a primitive list makes it dereference a null set, and a text tile
// cut short can make it wait for a token for ever. Tiles are therefore read
// from a stream that throws at the first read past the end, so that a cut
// tile is an unreadable tile.
enum class BinaryTile { NotBinary, Truncated, Compressed, Plain };

BinaryTile inspect_binary_tile(std::ifstream& f) {
    static const unsigned char kMagic[8] = {0xa1, 0x0e, 0x91, 0x6c, 0x45, 0x45, 0xfb, 0x1a};
    unsigned char head[32] = {};
    f.read(reinterpret_cast<char*>(head), sizeof head);
    size_t got = static_cast<size_t>(f.gcount());
    f.clear();
    f.seekg(0);
    if (got < 8 || std::memcmp(head, kMagic, 8) != 0) return BinaryTile::NotBinary;
    // magic, type, version, attributes, then the compressor name ("0" for
    // none) as a 32-bit length and its bytes
    if (got < 25) return BinaryTile::Truncated;
    uint32_t len = static_cast<uint32_t>(head[20]) | static_cast<uint32_t>(head[21]) << 8 |
                   static_cast<uint32_t>(head[22]) << 16 | static_cast<uint32_t>(head[23]) << 24;
    if (len == 0 || len > got - 24) return BinaryTile::Truncated;
    return (len == 1 && head[24] == '0') ? BinaryTile::Plain : BinaryTile::Compressed;
}
}  // namespace

namespace {
// A transform of a tile that no place on Earth can have (a damaged matrix
// of 1e200, a NaN) would carry its geometry to infinity in every viewer:
// such a tile is damaged, not data.
class TransformCheck : public osg::NodeVisitor {
public:
    TransformCheck() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
    void apply(osg::MatrixTransform& t) override {
        const osg::Matrix& m = t.getMatrix();
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                if (!finite_within(m(r, c), kMaxCoordinate)) bad = true;
        traverse(t);
    }
    void apply(osg::PositionAttitudeTransform& t) override {
        const osg::Vec3d p = t.getPosition(), s = t.getScale(), q = t.getPivotPoint();
        for (int k = 0; k < 3; ++k)
            if (!finite_within(p[k], kMaxCoordinate) || !finite_within(s[k], kMaxScale) ||
                !finite_within(q[k], kMaxCoordinate))
                bad = true;
        traverse(t);
    }
    bool bad = false;
};

osg::Node* usable_node(osg::Node* n) {
    if (!n) return nullptr;
    osg::ref_ptr<osg::Node> keep = n;
    TransformCheck v;
    n->accept(v);
    if (v.bad) return nullptr;
    return keep.release();
}

osg::Node* read_node_unchecked(const std::string& path);
}  // namespace

osg::Node* read_node_with_options(const std::string& path) { return usable_node(read_node_unchecked(path)); }

namespace {
osg::Node* read_node_unchecked(const std::string& path) {
    if (path.empty()) return nullptr;
    const osgDB::Options* reg = osgDB::Registry::instance()->getOptions();
    std::string ext = fs::path(path).extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == ".osgb" || ext == ".osgt") {
        const bool text = ext == ".osgt";
        std::ifstream f(path, std::ios::in | std::ios::binary);
        if (!f) return nullptr;
        BinaryTile kind = text ? BinaryTile::NotBinary : inspect_binary_tile(f);
        if (kind == BinaryTile::Truncated) return nullptr;
        osgDB::ReaderWriter* rw = osgDB::Registry::instance()->getReaderWriterForExtension(ext.substr(1));
        // A compressed tile is read whole by its decompressor, which reads
        // to the end; it keeps the ordinary read.
        if ((text || kind == BinaryTile::Plain) && rw) {
            osg::ref_ptr<osgDB::Options> opt =
                reg ? static_cast<osgDB::Options*>(reg->clone(osg::CopyOp::SHALLOW_COPY)) : new osgDB::Options;
            // what the plug-in does for a file name: images and other
            // external files are looked for beside the tile
            opt->getDatabasePathList().push_front(fs::path(path).parent_path().string());
            opt->setPluginStringData("fileType", text ? "Ascii" : "Binary");
            f.exceptions(std::ios::failbit | std::ios::badbit);
            try {
                osgDB::ReaderWriter::ReadResult r = rw->readNode(f, opt.get());
                return r.takeNode();
            } catch (...) {
                return nullptr;
            }
        }
    }
    // The reader throws on some damaged files of its own accord.
    try {
        osg::ref_ptr<osg::Node> n = osgDB::readRefNodeFile(path, reg);
        return n.release();
    } catch (...) {
        return nullptr;
    }
}
}  // namespace

bool storage_refused(int io_error) {
    return io_error == ENOSPC || io_error == EDQUOT || io_error == EROFS || io_error == EACCES || io_error == EPERM;
}

namespace {
// A file written through a stream that keeps the cause of its first failed
// write. The scene-graph writers see only a stream gone bad; the batch has
// to tell a full disk from a tile the writer cannot write. Seeks are served
// too: the binary writer goes back to fill in the sizes of its blocks.
class CauseKeepingFile : public std::streambuf {
public:
    explicit CauseKeepingFile(const std::string& path) : buf_(size_t(1) << 16) {
        f_ = std::fopen(path.c_str(), "wb");
        int err = f_ ? 0 : errno;
        if (!f_ && err == ENOENT) {
            const int folder = folder_for(path);
            if (folder) err = folder;
            else if (!(f_ = std::fopen(path.c_str(), "wb"))) err = errno;
        }
        if (!f_) {
            error_ = err ? err : EIO;
            return;
        }
        // Ours is the only buffer, so a failed write is seen where it fails.
        std::setvbuf(f_, nullptr, _IONBF, 0);
        setp(buf_.data(), buf_.data() + buf_.size());
    }
    ~CauseKeepingFile() override {
        if (f_) std::fclose(f_);
    }
    bool is_open() const { return f_ != nullptr; }
    // Writes what is left and closes; false with error() set on failure.
    bool close() {
        if (!f_) return false;
        drain();
        if (std::fclose(f_) != 0 && !error_) error_ = errno ? errno : EIO;
        f_ = nullptr;
        return error_ == 0;
    }
    int error() const { return error_; }

protected:
    int_type overflow(int_type c) override {
        if (!drain()) return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }
    int sync() override { return drain() ? 0 : -1; }
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override {
        const off_type here = at_ + off_type(pptr() - pbase());
        // Asked for where it stands (at every block it opens), the writer is
        // told without a write.
        if (dir == std::ios_base::cur && off == 0) return pos_type(here);
        if (!drain()) return pos_type(off_type(-1));
        if (dir == std::ios_base::end) {
            if (std::fseek(f_, long(off), SEEK_END) != 0) return pos_type(off_type(-1));
        } else if (std::fseek(f_, long(dir == std::ios_base::cur ? here + off : off), SEEK_SET) != 0) {
            return pos_type(off_type(-1));
        }
        const long at = std::ftell(f_);
        if (at < 0) return pos_type(off_type(-1));
        at_ = off_type(at);
        return pos_type(at_);
    }
    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override {
        return seekoff(off_type(pos), std::ios_base::beg, which);
    }

private:
    bool drain() {
        const size_t n = size_t(pptr() - pbase());
        if (n && f_ && !error_) {
            errno = 0;
            if (std::fwrite(pbase(), 1, n, f_) != n) error_ = errno ? errno : EIO;
            at_ += off_type(n);
        }
        setp(buf_.data(), buf_.data() + buf_.size());
        return f_ && !error_;
    }
    std::vector<char> buf_;
    std::FILE* f_ = nullptr;
    int error_ = 0;
    off_type at_ = 0;  // where the file stands, before the bytes in the buffer
};

// Bytes left on the disk below which a writer that claims success is not
// believed: one that cannot tell a short write leaves the disk at its end.
constexpr long long kNoRoomLeft = 64 * 1024;

bool disk_left_without_room(const std::string& path) {
    const long long free = free_space_bytes(path);
    return free >= 0 && free < kNoRoomLeft;
}
}  // namespace

bool write_node_with_options(osg::Node& node, const std::string& path, int* io_error) {
    set_error(io_error, 0);
    if (path.empty()) return false;
    // Tiles carry their textures inside: the default hint of images read from
    // such tiles names an external file that is not there, and the written
    // tile would lose its texture.
    const osgDB::Options* reg = osgDB::Registry::instance()->getOptions();
    osg::ref_ptr<osgDB::Options> opt =
        reg ? static_cast<osgDB::Options*>(reg->clone(osg::CopyOp::SHALLOW_COPY)) : new osgDB::Options;
    std::string s = opt->getOptionString();
    opt->setOptionString(s.empty() ? "WriteImageHint=IncludeData" : s + " WriteImageHint=IncludeData");
    std::string tmp = temp_beside(path);
    bool ok = false;
    int err = 0;
    try {
        std::string ext = fs::path(path).extension().string();
        for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        osgDB::ReaderWriter* rw =
            (ext == ".osgb" || ext == ".osgt") ? osgDB::Registry::instance()->getReaderWriterForExtension(ext.substr(1)) : nullptr;
        if (rw) {
            // The tile formats are written through a stream of our own, so that
            // a failed write, flush or close (a full disk) is a failed write
            // too, and its cause is known.
            if (ext == ".osgt") opt->setPluginStringData("fileType", "Ascii");
            CauseKeepingFile file(tmp);
            if (file.is_open()) {
                std::ostream fout(&file);
                osgDB::ReaderWriter::WriteResult r = rw->writeNode(node, fout, opt.get());
                fout.flush();
                const bool stream_ok = !fout.fail();
                ok = file.close() && r.success() && stream_ok;
            }
            err = file.error();
        } else {
            ok = osgDB::writeNodeFile(node, tmp, opt.get());
            std::error_code ec;
            ok = ok && fs::is_regular_file(tmp, ec) && fs::file_size(tmp, ec) > 0;
            if (disk_left_without_room(tmp)) ok = false, err = ENOSPC;
        }
    } catch (...) {
        ok = false;
    }
    std::error_code ec;
    if (ok) {
        fs::rename(tmp, path, ec);
        ok = !ec;
        if (ec) err = ec.value();
    }
    if (!ok) {
        fs::remove(tmp, ec);
        set_error(io_error, err);
    }
    release_temp_path(tmp);
    return ok;
}

namespace {
std::string lower_ext(const std::string& path) {
    std::string ext = fs::path(path).extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

// Every image of every texture in a graph, once each.
class ImageList : public osg::NodeVisitor {
public:
    ImageList() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
    void apply(osg::Node& n) override {
        if (osg::StateSet* ss = n.getStateSet())
            for (unsigned u = 0; u < ss->getTextureAttributeList().size(); ++u)
                if (auto* t = dynamic_cast<osg::Texture*>(ss->getTextureAttribute(u, osg::StateAttribute::TEXTURE)))
                    for (unsigned k = 0; k < t->getNumImages(); ++k)
                        if (osg::Image* img = t->getImage(k))
                            if (seen_.insert(img).second) images.push_back(img);
        traverse(n);
    }
    std::vector<osg::Image*> images;

private:
    std::set<const osg::Image*> seen_;
};
}  // namespace

bool write_model_file(osg::Node& node, const std::string& path, const std::string& texture_stem, int* io_error) {
    set_error(io_error, 0);
    const std::string ext = lower_ext(path);
    // The scene-graph formats keep their images inside the file.
    if (path.empty() || ext == ".osgb" || ext == ".osgt" || ext == ".ive") return write_node_with_options(node, path, io_error);
    fs::path target(path);
    const std::string dir = target.parent_path().empty() ? std::string(".") : target.parent_path().string();
    const std::string name = target.filename().string();
    // A private folder beside the target: the writer names its side files
    // after the file it is given, so it is given the final name.
    const std::string work = temp_path_beside(dir + "/" + name, ".d");
    std::error_code ec;
    if (!fs::create_directory(work, ec) || ec) {
        const int err = ec ? ec.value() : EIO;
        const int folder = err == ENOENT ? folder_for(work) : 0;
        set_error(io_error, folder ? folder : err);
        release_temp_path(work);
        return false;
    }
    bool ok = false;
    bool textures_lost = false;
    int err = 0;
    try {
        if (!texture_stem.empty()) {
            ImageList list;
            node.accept(list);
            int n = 0;
            for (osg::Image* img : list.images) {
                osg::ref_ptr<osg::Image> rgb = rgb_copy_for_jpeg(*img);
                if (!rgb) continue;
                const std::string file = texture_stem + "_" + std::to_string(n++) + ".jpg";
                // A texture the disk does not take fails the whole file.
                const ImageWriteResult r = write_image_file(*rgb, work + "/" + file, false, nullptr);
                if (r == ImageWriteResult::WriteFailed) textures_lost = true, err = errno ? errno : EIO;
                if (r == ImageWriteResult::Written) img->setFileName(file);
            }
        }
        const std::string main = work + "/" + name;
        ok = !textures_lost && osgDB::writeNodeFile(node, main, osgDB::Registry::instance()->getOptions());
        ok = ok && fs::is_regular_file(main, ec) && fs::file_size(main, ec) > 0;
        if (disk_left_without_room(main)) ok = false, err = ENOSPC;
        if (ok) {
            // Side files first, the file itself last, each by rename.
            for (fs::directory_iterator it(work, ec), end; ok && !ec && it != end; it.increment(ec)) {
                if (it->path().filename() == name) continue;
                fs::rename(it->path(), fs::path(dir) / it->path().filename(), ec);
                if (ec) ok = false, err = ec.value();
            }
            if (ok) {
                fs::rename(main, path, ec);
                ok = !ec;
                if (ec) err = ec.value();
            }
        }
    } catch (...) {
        ok = false;
    }
    fs::remove_all(work, ec);
    if (!ok) set_error(io_error, err);
    release_temp_path(work);
    return ok;
}

namespace {
class V : public osg::NodeVisitor {
public:
    V() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
    void apply(osg::PagedLOD& p) override {
        p.setDatabasePath("");
        traverse(p);
    }
};

class GeomCount : public osg::NodeVisitor {
public:
    GeomCount() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
    void apply(osg::Geometry& g) override {
        const osg::Array* a = g.getVertexArray();
        if (a && (dynamic_cast<const osg::Vec3Array*>(a) || dynamic_cast<const osg::Vec3dArray*>(a)))
            vertices += a->getNumElements();
    }
    uint64_t vertices = 0;
};
}  // namespace

void fix_pagedlod_refs(osg::Node& node) {
    V v;
    node.accept(v);
}

bool node_has_geometry(osg::Node& node) {
    // Double-precision vertices count too: such a tile is a model, not an
    // organisational node, and must not be copied past the tool unchanged.
    GeomCount v;
    node.accept(v);
    return v.vertices != 0;
}

// 2^15: below it the float next to any value lies at most 2^-10 m (0.98 mm)
// away, from it on 2^-9 m.
const double kFloatExactLimit = 32768.0;

namespace {

template <class From, class To>
bool narrow_into(osg::Array* a, osg::ref_ptr<osg::Array>& out) {
    auto* d = dynamic_cast<From*>(a);
    if (!d) return false;
    osg::ref_ptr<To> f = new To;
    f->reserve(d->size());
    for (const auto& v : *d) f->push_back(typename To::ElementDataType(v));
    f->setBinding(d->getBinding());
    f->setNormalize(d->getNormalize());
    out = f;
    return true;
}

// A float copy of a double array, null for any other array.
osg::ref_ptr<osg::Array> float_copy(osg::Array* a) {
    osg::ref_ptr<osg::Array> out;
    if (!a) return out;
    narrow_into<osg::Vec3dArray, osg::Vec3Array>(a, out) || narrow_into<osg::Vec2dArray, osg::Vec2Array>(a, out) ||
        narrow_into<osg::Vec4dArray, osg::Vec4Array>(a, out) || narrow_into<osg::DoubleArray, osg::FloatArray>(a, out);
    return out;
}

class DoubleArrays : public osg::NodeVisitor {
public:
    DoubleArrays() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
    void apply(osg::Geometry& g) override {
        geometries.push_back(&g);
        if (const auto* v = dynamic_cast<const osg::Vec3dArray*>(g.getVertexArray()))
            for (const osg::Vec3d& p : *v)
                for (int k = 0; k < 3; ++k)
                    if (std::isfinite(p[k]) && std::fabs(p[k]) >= kFloatExactLimit) too_far = true;
    }
    std::vector<osg::ref_ptr<osg::Geometry>> geometries;
    bool too_far = false;
};

}  // namespace

bool narrow_double_arrays(osg::Node& node) {
    DoubleArrays d;
    node.accept(d);
    if (d.too_far) return false;
    for (auto& g : d.geometries) {
        if (auto a = float_copy(g->getVertexArray())) g->setVertexArray(a.get());
        if (auto a = float_copy(g->getNormalArray())) g->setNormalArray(a.get());
        if (auto a = float_copy(g->getColorArray())) g->setColorArray(a.get());
        if (auto a = float_copy(g->getSecondaryColorArray())) g->setSecondaryColorArray(a.get());
        for (unsigned u = 0; u < g->getNumTexCoordArrays(); ++u)
            if (auto a = float_copy(g->getTexCoordArray(u))) g->setTexCoordArray(u, a.get());
    }
    return true;
}

std::string far_tiles_note(size_t count) {
    if (count == 0) return {};
    return "（跳过 " + std::to_string(count) + " 个坐标过大的双精度瓦片：转为单精度将损失 1 毫米以上）";
}

bool model_has_geometry(const char* utf8_path) {
    if (!utf8_path) return false;
    osg::ref_ptr<osg::Node> n = read_node_with_options(utf8_path);
    return n && node_has_geometry(*n);
}

int32_t tile_lod_level(const std::string& path) {
    size_t p = path.find_last_of("/\\");
    std::string name = p == std::string::npos ? path : path.substr(p + 1);
    int32_t best = -1;
    for (size_t i = 0; i + 2 < name.size(); ++i) {
        if (name[i] != '_' || (name[i + 1] != 'L' && name[i + 1] != 'l') ||
            !std::isdigit(static_cast<unsigned char>(name[i + 2])))
            continue;
        long long v = 0;
        for (size_t k = i + 2; k < name.size() && std::isdigit(static_cast<unsigned char>(name[k])); ++k) {
            v = v * 10 + (name[k] - '0');
            if (v > 0x7fffffff) v = 0x7fffffff;
        }
        best = std::max(best, static_cast<int32_t>(v));
    }
    return best;
}

}  // namespace lq
