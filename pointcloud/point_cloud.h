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

// A variable length record of a LAS file, as stored (the coordinate-system
// records are carried from a LAS input to a LAS output).
struct LasVlr {
    std::string user_id;
    uint16_t record_id = 0;
    std::string description;
    std::string data;
    bool extended = false;  // read from the extended records of LAS 1.4
};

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
    // Where the point records end: the first extended record (LAS 1.4) or
    // the internal waveform data (LAS 1.3) when the file has them, else 0.
    int64_t point_data_end = 0;
    uint16_t file_source_id = 0;
    uint16_t global_encoding = 0;
    std::string project_guid;  // the 16 bytes at offset 8
    // The coordinate-system records (GeoTIFF keys 34735/34736/34737 and the
    // WKT record 2112), in file order.
    std::vector<LasVlr> crs_records;
    // Bytes each record holds past the fields of its format, and the record
    // that describes them (record 4 of "LASF_Spec"), when the file has one.
    int32_t extra_bytes = 0;
    std::vector<LasVlr> extra_records;
    // The records of the file that are not kept (a COPC index, waveform
    // descriptions, a class table...), by name, for the messages of the
    // outputs that do not hold them.
    std::vector<std::string> other_records;
    // Set by the point loader: every colour value of the file was at most 255,
    // so the values themselves are the 8-bit colour (not the high bytes).
    bool colour_8bit = false;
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
    // The low bytes of 16-bit LAS colour (3 a point, beside rgb's high
    // bytes), so that a LAS written again holds the input's colour values.
    PcArray<uint8_t> rgb_low;
    PcArray<double> gps_time;
    // Fields of LAS records that no other format carries, kept so that a LAS
    // written from a LAS holds what the input held.
    PcArray<uint8_t> returns;          // return number | number of returns << 4
    PcArray<uint8_t> point_flags;      // synthetic, key-point, withheld, overlap (bits 0-3),
                                       // scanner channel (4-5), scan direction (6), edge of flight line (7)
    PcArray<int16_t> scan_angle;       // in steps of 0.006 degrees
    PcArray<uint8_t> user_data;
    PcArray<uint16_t> point_source_id;
    PcArray<uint16_t> nir;             // near infrared (LAS formats 8 and 10)
    PcArray<uint8_t> extra;            // header.extra_bytes a point, as the records hold them
    std::string source_path;
    int32_t source_type = 0;
    // Points of a text or PLY file that the reader passed over: coordinates
    // that are no numbers or lie beyond anything on the Earth.
    int64_t unusable_points = 0;
    LasHeaderInfo header;
    double min_x = 0, min_y = 0, min_z = 0, max_x = 0, max_y = 0, max_z = 0;
    bool bounds_valid = false;

    int64_t size() const { return static_cast<int64_t>(xyz.size() / 3); }
};

// Values a point has in the extra-bytes array.
template <class Cloud>
int pc_extra_stride(const Cloud& c) {
    return c.header.extra_bytes > 0 ? c.header.extra_bytes : 1;
}

// Calls f(array, values_per_point) for every attribute array of a cloud,
// coordinates first: the one list of the arrays, for every operation that
// must treat them all alike (copy a point, size, merge, clear).
template <class Cloud, class F>
void pc_for_each_array(Cloud& c, F&& f) {
    f(c.xyz, 3);
    f(c.intensity, 1);
    f(c.classification, 1);
    f(c.rgb, 3);
    f(c.rgb_low, 3);
    f(c.gps_time, 1);
    f(c.returns, 1);
    f(c.point_flags, 1);
    f(c.scan_angle, 1);
    f(c.user_data, 1);
    f(c.point_source_id, 1);
    f(c.nir, 1);
    f(c.extra, pc_extra_stride(c));
}

// The same over two clouds side by side: f(array of a, same array of b, values_per_point).
template <class A, class B, class F>
void pc_for_each_array_pair(A& a, B& b, F&& f) {
    f(a.xyz, b.xyz, 3);
    f(a.intensity, b.intensity, 1);
    f(a.classification, b.classification, 1);
    f(a.rgb, b.rgb, 3);
    f(a.rgb_low, b.rgb_low, 3);
    f(a.gps_time, b.gps_time, 1);
    f(a.returns, b.returns, 1);
    f(a.point_flags, b.point_flags, 1);
    f(a.scan_angle, b.scan_angle, 1);
    f(a.user_data, b.user_data, 1);
    f(a.point_source_id, b.point_source_id, 1);
    f(a.nir, b.nir, 1);
    f(a.extra, b.extra, pc_extra_stride(a));
}

// Bytes the attribute arrays of the cloud hold.
size_t pc_array_bytes(const PointCloud& c);
// Whether every point has the extra bytes of the records it came from.
bool pc_has_extra_bytes(const PointCloud& c);

PointCloud& pc_copy_assign(PointCloud& dst, const PointCloud& src);
void pc_move_assign(PointCloud& dst, PointCloud& src);
LasHeaderInfo& las_header_copy_assign(LasHeaderInfo& dst, const LasHeaderInfo& src);
void las_header_move_assign(LasHeaderInfo& dst, LasHeaderInfo& src);
// Frees the storage of all arrays and resets everything but source_path.
void pc_clear(PointCloud& cloud);
// What a tool's message adds for points its reader passed over: "" for none,
// else "（另有 N 个点的坐标无效或超出范围，未读入）".
std::string pc_unusable_note(int64_t unusable_points);
void pc_compute_bounds(PointCloud& cloud);
// The cached bounds when valid, else a scan of the coordinates; the cloud is
// not changed. Without points: min 1e300, max -1e300 on every axis.
void pc_bounds_of(const PointCloud& cloud, double mn[3], double mx[3]);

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
