/*
 * Supplies two projected systems as WKT text whose PROJCS root carries no AUTHORITY, while nested
 * elements do. Code that identifies a system therefore has to look at the parameters, and mustn't
 * mistake a nested code for that of the whole system.
 */
#include "tests/support/wkt_samples.h"

namespace lqtest {

std::string local_tm_wkt() {
    // The code 4490 belongs to the geographic base only; the meridian 114.5 and scale factor 1 are
    // stated as parameters.
    return "PROJCS[\"CGCS2000 local TM 114.5\",GEOGCS[\"China Geodetic Coordinate System 2000\","
           "DATUM[\"China_2000\",SPHEROID[\"CGCS2000\",6378137,298.257222101,AUTHORITY[\"EPSG\",\"1024\"]],"
           "AUTHORITY[\"EPSG\",\"1043\"]],PRIMEM[\"Greenwich\",0,AUTHORITY[\"EPSG\",\"8901\"]],"
           "UNIT[\"degree\",0.0174532925199433,AUTHORITY[\"EPSG\",\"9122\"]],AUTHORITY[\"EPSG\",\"4490\"]],"
           "PROJECTION[\"Transverse_Mercator\"],PARAMETER[\"latitude_of_origin\",0],"
           "PARAMETER[\"central_meridian\",114.5],PARAMETER[\"scale_factor\",1],"
           "PARAMETER[\"false_easting\",500000],PARAMETER[\"false_northing\",0],"
           "UNIT[\"metre\",1,AUTHORITY[\"EPSG\",\"9001\"]],AXIS[\"Easting\",EAST],AXIS[\"Northing\",NORTH]]";
}

std::string unnamed_utm50_wkt() {
    // Zone 50 follows from the numbers: 50 * 6 - 183 = 117, with scale factor 0.9996 and false
    // easting 500000.
    return "PROJCS[\"site grid\",GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563,"
           "AUTHORITY[\"EPSG\",\"7030\"]],AUTHORITY[\"EPSG\",\"6326\"]],PRIMEM[\"Greenwich\",0],"
           "UNIT[\"degree\",0.0174532925199433],AUTHORITY[\"EPSG\",\"4326\"]],"
           "PROJECTION[\"Transverse_Mercator\"],PARAMETER[\"latitude_of_origin\",0],"
           "PARAMETER[\"central_meridian\",117],PARAMETER[\"scale_factor\",0.9996],"
           "PARAMETER[\"false_easting\",500000],PARAMETER[\"false_northing\",0],"
           "UNIT[\"metre\",1,AUTHORITY[\"EPSG\",\"9001\"]]]";
}

}  // namespace lqtest
