// The one in-memory point cloud of the toolbox: parallel arrays, one per
// attribute, so that what a file does not carry costs nothing.
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <type_traits>
#include <utility>
#include <string>
#include <vector>

namespace lq {

struct LasHeaderInfo {
    int32_t version_major = 0;
    int32_t version_minor = 0;
    int32_t point_format = 0;
    int32_t record_length = 0;
    int64_t point_count = 0;
    double scale_x = 0.001, scale_y = 0.001, scale_z = 0.001;
    double offset_x = 0, offset_y = 0, offset_z = 0;
    double min_x = 0, min_y = 0, min_z = 0, max_x = 0, max_y = 0, max_z = 0;
    int64_t vlr_count = 0;
    bool compressed = false;
    bool has_64bit_count = false;
    bool header_bounds_valid = false;
    bool has_rgb = false;
    bool format_valid = false;
    bool format_supported = false;
    bool has_gps_time = false;
    std::string system_id;
    std::string generating_software;
    std::string wkt;
    // Where the header ends and the records start, as the file states them.
    int32_t header_size = 0;
    int64_t point_data_offset = 0;
};

enum PointSourceType : int32_t {
    PST_UNKNOWN = 0,
    PST_LAS = 1,
    PST_LAZ = 2,
    PST_XYZ = 3,
    PST_PLY_POINTS = 4,
    PST_PLY_MESH = 5,
    PST_PTS = 6,
};

// Allocator whose resize leaves new elements of plain types uninitialised:
// a loader overwrites every element anyway, and zero-filling the arrays of a
// large cloud first would cost more than reading the file.
template <class T>
struct DefaultInitAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = DefaultInitAllocator<U>;
    };
    DefaultInitAllocator() = default;
    template <class U>
    DefaultInitAllocator(const DefaultInitAllocator<U>&) noexcept {}
    template <class U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

// One attribute array of a cloud.
template <class T>
using PcArray = std::vector<T, DefaultInitAllocator<T>>;

// Every attribute array is either empty (absent) or complete: n entries, 3n
// for rgb. Consumers test presence by emptiness and then index freely.
struct PointCloud {
    PcArray<double> xyz;
    PcArray<uint16_t> intensity;
    PcArray<uint8_t> classification;
    PcArray<uint8_t> rgb;
    PcArray<double> gps_time;
    std::string source_path;
    int32_t source_type = 0;
    LasHeaderInfo header;
    double min_x = 0, min_y = 0, min_z = 0, max_x = 0, max_y = 0, max_z = 0;
    bool bounds_valid = false;

    int64_t size() const { return static_cast<int64_t>(xyz.size() / 3); }
};

PointCloud& pc_copy_assign(PointCloud& dst, const PointCloud& src);
void pc_move_assign(PointCloud& dst, PointCloud& src);
LasHeaderInfo& las_header_copy_assign(LasHeaderInfo& dst, const LasHeaderInfo& src);
void las_header_move_assign(LasHeaderInfo& dst, LasHeaderInfo& src);
// Frees the storage of all arrays and resets everything but source_path.
void pc_clear(PointCloud& cloud);
void pc_compute_bounds(PointCloud& cloud);

const char* pc_source_type_name(int32_t type);
std::string format_point_count(int64_t n);
std::string format_byte_size(int64_t bytes);
std::FILE* fopen_utf8(const std::string& path, const char* mode);
std::string file_extension_lower(const std::string& path);
std::string acp_to_utf8(const std::string& text);
bool utf8_to_wstring(const std::string& text, std::wstring& out);
bool pc_project_to_window(double x, double y, double z, const double model_view[16],
                          const double projection[16], int width, int height, double& win_x,
                          double& win_y, double& depth);

// Cuts a UTF-8 text to at most max_bytes without splitting a character.
std::string utf8_truncate(const std::string& text, size_t max_bytes);
// printf into a std::string in the C locale's number format.
std::string pc_format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace lq
