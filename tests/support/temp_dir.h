#pragma once
#include <filesystem>
#include <string>

namespace lqtest {
// A fresh folder per test, removed afterwards.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
private:
    std::string path_;
};

// The id of a process that has ended (a child that exited at once, reaped),
// and the temporary name such a process gives target: what a killed run
// leaves behind.
unsigned long ended_process_id();
std::string temp_name_of_process(const std::string& target, unsigned long pid, const std::string& tail = ".tmp");
}  // namespace lqtest
