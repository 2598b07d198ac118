// Geotagged photos: the GPS position of JPEG photos as WGS 84 points, and
// photo points attached to the features of a target layer.
#pragma once
#include "vector/vector_tool.h"

#include <cstddef>
#include <cstdint>

namespace lq {

struct ExifGps {
    double lon = 0, lat = 0;
    bool has_alt = false;
    double alt = 0;
    std::string time;
};

// The EXIF block of one APP1 segment (the bytes after "Exif\0\0").
bool parse_exif_gps(const uint8_t* tiff, size_t size, ExifGps& out, std::string& message);
// Reads the segments of a JPEG file up to its EXIF block; never the image.
bool read_exif_gps(const std::string& path, double& lon, double& lat, bool& has_alt, double& alt,
                   std::string& time, std::string& message);
void add_field_def(std::vector<DbfFieldDef>& fields, const char* name, char type, int length,
                   int decimals);
bool tool_photos_to_points(const std::string& folder, const std::string& out, std::string& message);
bool tool_match_photos(const std::string& photos, const std::string& target, const std::string& out,
                       double radius, std::string& message);

extern const char* const kWgs84Prj;

}  // namespace lq
