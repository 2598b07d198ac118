// The tiles of a split go into their folder as one set: written in a folder
// of the run inside it, made safe with one sync, then given their names; the
// tiles of the previous split of the same image that the new set does not
// have are taken away, and only those.
#pragma once
#include "core/platform/platform.h"

#include <string>

namespace lq {

class SplitFolder {
public:
    SplitFolder(std::string folder, std::string stem);
    // A set never committed leaves the folder as it found it (a folder the
    // run made stays, empty).
    ~SplitFolder();
    SplitFolder(const SplitFolder&) = delete;
    SplitFolder& operator=(const SplitFolder&) = delete;
    // Makes the folder (and those above it), takes its lock against a second
    // run and makes the run's own folder inside it.
    bool open(std::string& msg);
    // Where the file of that name is written before the commit.
    std::string staged(const std::string& name) const;
    // Gives every staged file its name, replaces the set's list, and removes
    // the files of the previous list that the new set does not have and that
    // are still as the tool wrote them. `kept` counts the files named like
    // tiles of this image that stay because no list of the tool knows them
    // as they are (an older build's tiles, a tile changed since).
    bool commit(int& kept, std::string& msg);
    // The list of the set in its folder: ".<stem>.tiles".
    static std::string list_name(const std::string& stem);

private:
    std::string folder_, stem_, stage_;
    FolderLock lock_;
};

}  // namespace lq
