// Processing manifests: a small JSON record of where a derived product came
// from, with content fingerprints of the files involved.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace lq {

// The values are written as given; write_manifest_json doesn't check them against the disk.
struct ManifestFileEntry {
    std::string path;
    int64_t size = 0;
    int64_t mtime = 0;
    // An empty hash is still written, as an empty string.
    std::string hash;
};

struct ManifestStep {
    std::string name;
    std::string params;
    // Free text, neither parsed nor put in any order.
    std::string ts;
    std::string status;
};

// A null breakline is written as JSON null. Steps and outputs keep the order of their vectors.
bool write_manifest_json(const ManifestFileEntry& source, const ManifestFileEntry* breakline,
                         const std::vector<ManifestStep>& steps,
                         const std::vector<ManifestFileEntry>& outputs, const std::string& extra,
                         std::string& json, std::string& error);
void manifest_file_entry_json(std::string& out, const ManifestFileEntry& entry);
std::string manifest_now_text();
bool write_manifest_file(const std::string& path, const std::string& json, std::string& error);
// An empty result means failure; an empty file still gets 16 digits.
std::string file_fingerprint(const std::string& path);
// The caller supplies the starting hash and a buffer that isn't empty.
void file_hash_range(std::FILE* f, uint64_t& hash, std::vector<uint8_t>& buffer, int64_t offset,
                     int64_t length);
std::string json_escape(const std::string& text);

}  // namespace lq
