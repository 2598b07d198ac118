// Everything the toolbox takes from the operating system lives behind this
// header, so that tool code never calls dlopen, getenv or fork itself.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace lq {

// ---- run-time libraries -------------------------------------------------
// Loads a shared library from the executable's folder only; null when absent.
void* load_library_beside_exe(const char* name);
// Loads through the system's default search.
void* load_library_system(const char* name);
// Loads a library by an explicit path (relative paths resolve from the cwd).
void* load_library_path(const std::string& path);
void* library_symbol(void* lib, const char* name);
void free_library(void* lib);

// ---- paths --------------------------------------------------------------
// Full path of the running executable ("" when unknown).
std::string exe_path();
// Folder of the executable with a trailing '/', "./" when unknown.
std::string exe_dir();
// Override used by tests that pretend the executable lives elsewhere.
void set_exe_dir_for_tests(const std::string& dir);
// Absolute, lexically normalised path (resolves "." and ".."); "" on failure.
std::string full_path(const std::string& p);
bool path_is_dir(const std::string& p);
bool path_is_file(const std::string& p);
bool path_exists(const std::string& p);
// Ends the claim of a temporary of that name too (below).
bool remove_file(const std::string& p);

// ---- environment --------------------------------------------------------
std::string get_env(const char* name);
bool has_env(const char* name);
void set_env(const char* name, const std::string& value);

// ---- diagnostics --------------------------------------------------------
// The debugger output of the original: one line on standard error.
void debug_output(const std::string& line);

// ---- processes ----------------------------------------------------------
// Runs a program with an argument vector (argv[0] is the program path), never
// through a shell, waits for it and returns its exit status; -1 when it could
// not be started, 128+N when killed by signal N.
int run_process(const std::vector<std::string>& argv);
// run_process with a time limit: a program still running after `seconds` is
// killed with everything it started, and `timed_out` is set (result -1).
// With `stderr_file`, the program's standard error is written into that
// file (created or emptied), to tell why it failed.
int run_process_limited(const std::vector<std::string>& argv, double seconds, bool& timed_out,
                        const std::string& stderr_file = std::string());
// Finds an executable: beside the exe, then each extra folder, then PATH.
std::string find_program(const std::vector<std::string>& names,
                         const std::vector<std::string>& extra_dirs = {});

// ---- memory -------------------------------------------------------------
// Zeroed pages of their own for a large temporary table, given back to the
// system by free_pages whatever the allocator would keep; large ones are
// asked for as huge pages. Null when the memory cannot be had.
void* alloc_pages(size_t bytes);
void free_pages(void* p, size_t bytes);

// ---- temporary folders --------------------------------------------------
// A private folder (mode 0700) under $TMPDIR or /tmp, removed with its
// content when the object dies; named like temp_path_beside, so the folders
// of killed runs are removed by the next one.
class TempDir {
public:
    explicit TempDir(const char* prefix = "lq");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    bool ok() const { return !path_.empty(); }
    const std::string& path() const { return path_; }  // no trailing '/'
private:
    std::string path_;
};

// ---- committing files ---------------------------------------------------
// fsyncs the file, renames it over the target and fsyncs the folder. The
// temporary's claim (below) ends with it, whether the rename succeeded or not.
bool commit_file(const std::string& tmp, const std::string& target);
// Starts writing the file's written pages to the disk without waiting, so a
// later fsync of a large output has less to wait for. A hint: no failure.
void start_file_writeback(std::FILE* f);
bool fsync_path(const std::string& p);
// Flushes everything written to the file system that holds path (a file or a
// folder) to the disk, in one call: an output of many files, written without
// a flush each, becomes durable as a whole before it is put in place.
bool sync_file_system(const std::string& path);

// A name in the target's own folder for writing before commit_file, so the
// rename never crosses file systems: "<dir>/.<name>.lq<pid>-<n><tail>", pid in
// lower-case hexadecimal, n counting per process. Hidden, and with the tail
// ".tmp" no reader takes it for a result; give another tail only where a
// library picks its writer by the name's extension. The name is claimed
// (below) until commit_file, remove_file or release_temp_path ends it.
std::string temp_path_beside(const std::string& target, const std::string& tail = ".tmp");
// The same with a fixed tag for n ([0-9a-z]+), for names that must be found
// again from the target alone (the members of a multi-file set). Only a name:
// a writer claims it with TempClaim.
std::string temp_path_tagged(const std::string& target, const std::string& tag, const std::string& tail);

// A run's temporaries are its own while it holds a shared lock on the file
// "<dir>/.lq<pid>.lock" of their folder: taken when the folder's first name
// is claimed, let go (and the file removed) when its last claim ends, and
// dropped by the system whenever the run ends, however it ends. The sweep
// below goes by that lock rather than by the process id, which for a run in
// another pid namespace or on another host sharing the folder names no
// process here, or another one. Claims count: each claim_temp_path needs one
// release_temp_path. remove_file ends the claim of the name it is given,
// whether a file was there or not.
void claim_temp_path(const std::string& tmp);
void release_temp_path(const std::string& tmp);
// A claim for the life of the object.
class TempClaim {
public:
    explicit TempClaim(std::string tmp) : tmp_(std::move(tmp)) { claim_temp_path(tmp_); }
    ~TempClaim() { release_temp_path(tmp_); }
    TempClaim(const TempClaim&) = delete;
    TempClaim& operator=(const TempClaim&) = delete;
private:
    std::string tmp_;
};
// The process id written in a temporary name of the pattern above (file name
// only, side files such as "<temp>.aux.xml" included); false for other names.
bool temp_name_pid(const std::string& file_name, unsigned long& pid);
// The target a temporary name was made for (same folder), "" for other names.
std::string temp_name_target(const std::string& temp_path);
// Removes what killed runs left in a folder: names of the pattern above whose
// run holds no lock on them (a lock file of that process id that this call
// can lock, or, where a run left no lock file, a process id that no longer
// exists: kill(pid, 0) fails with ESRCH), owned by this user, regular files or
// real folders only (links are never followed). A
// lone ".bak" member whose target is missing is put back instead (a set
// commit killed between moving the old member aside and the new one in).
// Goes `depth` folder levels down. Returns the number of entries removed.
int remove_stale_temps(const std::string& folder, int depth = 0);
// remove_stale_temps over the folder of target, and inside target when it is
// a folder (tile sets, split outputs), a few levels deep.
void remove_stale_temps_beside(const std::string& target);

// Process id as used in temporary names.
unsigned long process_id();
// Test seam: names and locks are made as by the process `pid` (0: our own),
// so a test can be a live run whose id names no process.
void set_process_id_for_tests(unsigned long pid);

// What tells whether a file was changed or replaced since it was looked at:
// its identity (device and inode: a replacement by rename is another file)
// and its size, modification and change times to the nanosecond (a change in
// place moves them; the change time cannot be set back by any program).
struct FileIdentity {
    bool exists = false;
    unsigned long long dev = 0, ino = 0;
    long long size = 0, mtime_ns = 0, ctime_ns = 0;
    bool operator==(const FileIdentity&) const = default;
};
// The file the path names now, through links unless follow_links is false.
FileIdentity file_identity(const std::string& path, bool follow_links = true);

// Copies a whole file with its mode, as a clone sharing the blocks where the
// file system can (XFS, btrfs: no data is copied until one of them changes),
// else through the kernel. On failure nothing is left at `to`.
bool copy_file_whole(const std::string& from, const std::string& to);

// ---- failed writes --------------------------------------------------------
// Points every descriptor of this process that is open on the file `path`
// names at /dev/null, and returns how many there were. For a file that is
// being given up after a failed write (a full disk): a library still holding
// it then closes it without reading back what never reached the disk (libtiff
// otherwise loops for ever re-reading a half-written directory).
int detach_open_file(const std::string& path);
// Bytes the calling user may still write on the file system holding `path`
// (a file or a folder); -1 when unknown.
long long free_space_bytes(const std::string& path);

// ---- child processes on a socket ----------------------------------------
// A program started with an argument vector (posix_spawn, never a shell)
// whose file descriptor 3 is one end of a local stream socket; the other end
// stays here. Safe to start from any thread: nothing of this process but
// that socket and the standard streams reaches the child.
struct ChildProcess {
    int pid = -1;
    int fd = -1;  // our end
};
bool start_child_on_socket(const std::vector<std::string>& argv, ChildProcess& child);
// Sends all bytes; false when the child has gone (no SIGPIPE is raised).
bool child_send(const ChildProcess& child, const void* data, size_t n);
// Reads exactly n bytes; false at the end of the stream or on an error.
bool child_recv(const ChildProcess& child, void* data, size_t n);
// The same, but also false (with timed_out set) when the bytes have not all
// come by the deadline, in milliseconds of monotonic_ms().
bool child_recv_by(const ChildProcess& child, void* data, size_t n, int64_t deadline_ms, bool& timed_out);
// Milliseconds of a clock that only moves forward.
int64_t monotonic_ms();
// Ends a child that no longer answers at once, and reaps it unless it
// cannot even die (a read stuck in a file system); our end is closed.
void kill_child(ChildProcess& child);
// Closes our end, ends the child when it is still running, and reaps it.
void stop_child(ChildProcess& child);
// Called by such a child as it starts: the system ends it (SIGKILL) when
// the thread that started it ends, so a child stuck in its work never
// outlives the program. False when the starter has already gone; the child
// then leaves at once. A parent keeps each child on the thread that started
// it, since another thread's end would end the child too.
bool end_with_parent(int socket_fd);

// ---- output folders ----------------------------------------------------------
// Why no file can be made in an output folder.
enum class FolderProblem { none, missing, not_writable };
// Checks, before a run writes anything, that files can be made in `folder`:
// it is a folder and a probe file can be created in it (no permission, a
// read-only mount). With may_create a missing folder is fine when the nearest
// folder above it that exists takes new entries. A failure that is no
// refusal of the folder (a full disk) is left to the writer to report.
// `where` names the folder found wanting.
FolderProblem output_folder_problem(const std::string& folder, bool may_create, std::string* where = nullptr);
// "输出文件夹不存在：<folder>" or "输出目录不可写（权限或只读）：<folder>"; "" when
// the folder can take files.
std::string output_folder_message(const std::string& folder, bool may_create);

// ---- one run per folder ---------------------------------------------------
// An exclusive lock on a folder for the life of the object, held through a
// lock file in it (an advisory flock; the file is taken away on release). A
// second holder, in this process or another, is refused at once.
class FolderLock {
public:
    FolderLock() = default;
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    // False when another run holds the folder or the file cannot be made;
    // busy() tells which.
    bool acquire(const std::string& folder);
    void release();
    bool held() const { return fd_ >= 0; }
    // The last acquire was refused because another holder has the lock.
    bool busy() const { return busy_; }
    static const char* file_name();  // "._lq_run.lock"
private:
    friend class FileEditLock;
    bool acquire_file(const std::string& lock_path);
    int fd_ = -1;
    bool busy_ = false;
    std::string path_;
};

// One run at a time changes a file in place: the same lock, on the file
// ".<name>.lqedit" beside it, held from the first read of the file to its
// replacement.
class FileEditLock {
public:
    bool acquire(const std::string& file);
    void release() { lock_.release(); }
    bool held() const { return lock_.held(); }
    bool busy() const { return lock_.busy(); }
    static std::string lock_path(const std::string& file);
private:
    FolderLock lock_;
};

}  // namespace lq
