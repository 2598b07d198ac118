// Small helpers shared by the export writers: checked output files written
// beside their target and renamed over it, and locale-free number text.
#pragma once
#include "core/text/write_failed.h"
#include "model/input/image_write.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace lq::mx {

// A file written under a temporary name in the target's folder; commit()
// renames it over the target, the destructor removes an uncommitted one.
class OutFile {
public:
    explicit OutFile(const std::string& target);
    ~OutFile();
    OutFile(const OutFile&) = delete;
    OutFile& operator=(const OutFile&) = delete;
    bool is_open() const { return f_ != nullptr; }
    void write(const void* data, size_t n);
    void text(const std::string& s) { write(s.data(), s.size()); }
    void u8(uint8_t v) { write(&v, 1); }
    void u16(uint16_t v);
    void u32(uint32_t v);
    void i32(int32_t v) { u32(static_cast<uint32_t>(v)); }
    void f32(float v);
    void f64(double v);
    bool failed() const { return failed_; }
    // Flushes, closes and renames; false (file removed) on any write error.
    // Without sync the file is not flushed to the disk on its own: for a
    // member of an output made durable as a whole (sync_file_system).
    bool commit(bool sync = true);
private:
    std::string target_, tmp_;
    std::FILE* f_ = nullptr;
    bool failed_ = false;
    std::vector<char> buf_;
};

// A new output folder written as a whole: work is a fresh folder beside the
// target (same file system), filled without a flush per file. commit()
// flushes the file system once and puts it in place: as target when there
// is none; over an earlier export there (a folder with a tileset.json),
// which is replaced as a set; else its files are moved in beside what the
// folder holds, tileset.json last. The destructor removes work unless it
// was committed.
class OutFolder {
public:
    explicit OutFolder(const std::string& target);
    ~OutFolder();
    OutFolder(const OutFolder&) = delete;
    OutFolder& operator=(const OutFolder&) = delete;
    bool ok() const { return made_; }
    const std::string& work() const { return work_; }
    const std::string& target() const { return target_; }
    // A path inside work told as the path it will have in target.
    std::string as_target(const std::string& text) const;
    bool commit();
    // Removes work and all in it now.
    void discard();

private:
    std::string target_, work_;
    bool made_ = false, committed_ = false;
};

std::string fixed(double v, int decimals);   // like "%.*f" in the C locale
std::string shortest(float v);               // round-trips the float exactly
std::string json_escape(const std::string& text);  // for a JSON string body
std::string base_name(const std::string& path);   // after the last '/' or '\'
std::string strip_last_ext(const std::string& name);  // before the last '.'
std::string join(const std::string& folder, const std::string& name);
std::string folder_of(const std::string& path);  // "." when there is no separator
void remove_files(const std::vector<std::string>& files);
// True when writing files into folder would mix them with the input: the
// folder is the input's base folder, lies inside it, or directly holds one of
// the input tiles (after links and "..").
bool folder_touches_input(const std::string& folder, const std::string& base,
                          const std::vector<std::string>& tiles);

}  // namespace lq::mx
