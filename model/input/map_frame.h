// Geocentric coordinates (EPSG:4978) are no frame the model tools can work
// in: they take z for the height and x, y for a map plane. A scene placed in
// ECEF near the Earth's surface is therefore taken vertex by vertex into the
// WGS 84 / UTM zone of its centre, with the ellipsoidal height as z.
#pragma once
#include "model/input/model_scene.h"

#include <string>

namespace lq {

// WGS 84: geocentric x, y, z in metres to latitude and longitude in degrees
// and the ellipsoidal height in metres.
void ecef_to_geodetic(const double ecef[3], double& lat_deg, double& lon_deg, double& height);
// WGS 84 / UTM (Krueger's series to the sixth order, accurate to well below
// a millimetre inside a zone): easting and northing in metres.
void geodetic_to_utm(double lat_deg, double lon_deg, int zone, bool south, double& easting, double& northing);
// The zone (1..60) whose central meridian is nearest the longitude.
int utm_zone_of(double lon_deg);

// True when a geocentric point lies near enough to the Earth's surface to be
// a place (between 150 km below and 150 km above the ellipsoid).
bool near_earth_surface(const double ecef[3]);

// How the positions a reader produced become the positions of the project.
// A reader gives positions as anchor + position; `shift` was taken out of
// them for precision (the box centre of large coordinates) and the scene's
// origin holds it back. For a geocentric scene the ECEF point is the
// position less the shift plus `ecef_offset` (the origin in ECEF).
struct MapFrame {
    double shift[3] = {0, 0, 0};
    bool geocentric = false;
    int zone = 0;
    bool south = false;
    double ecef_offset[3] = {0, 0, 0};
    // The project's origin: UTM easting, northing and height of the centre,
    // rounded to whole metres.
    double origin[3] = {0, 0, 0};
    // ECEF directions to map directions (east, north, up turned onto grid
    // north) at the centre, for normals.
    double rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
};

// Decides the frame once the georeference of the scene is known. `box_min`
// and `box_max` bound the reader's positions (anchor + position); `shift` is
// what the scene's origin already holds of them. A scene whose coordinate
// system is EPSG:4978 and whose centre lies near the surface becomes a UTM
// scene: srs, epsg and origin are replaced (map_frame_note tells the user).
// A 3D Tiles set that named no coordinate system is taken as geocentric only
// when it lies near the surface; otherwise it stays in local coordinates.
void choose_map_frame(ModelScene& scene, const double box_min[3], const double box_max[3], const double shift[3],
                      bool tiles_default, MapFrame& frame);
std::string map_frame_note(const MapFrame& frame);
// Moves one mesh into the frame: positions (and, for geocentric scenes,
// normals) in double precision, then stored as floats; the anchor becomes 0.
// False when a position leaves the range of a coordinate.
bool apply_map_frame(const MapFrame& frame, ModelMesh& mesh);

}  // namespace lq
