// Owners of what GDAL, OGR and OSR hand out: datasets, features, geometries,
// spatial references and coordinate transformations, each released through
// the bound table, and the one spatial-reference type of the toolbox.
#pragma once
#include "core/gdal/gdal_api.h"

#include <cstdint>
#include <string>
#include <utility>

namespace lq {

// Text GDAL allocated for the caller (an exported WKT): copied, then freed
// with VSIFree. "" for null.
std::string take_gdal_text(char* text);
// Memory GDAL allocated for the caller (OSRFindMatches' confidences).
void free_gdal_memory(void* p);

template <class H, void (*Release)(H)>
class GdalOwner {
public:
    GdalOwner() = default;
    explicit GdalOwner(H h) : h_(h) {}
    ~GdalOwner() { reset(); }
    GdalOwner(const GdalOwner&) = delete;
    GdalOwner& operator=(const GdalOwner&) = delete;
    GdalOwner(GdalOwner&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
    GdalOwner& operator=(GdalOwner&& o) noexcept {
        if (this != &o) reset(std::exchange(o.h_, nullptr));
        return *this;
    }
    void reset(H h = nullptr) {
        if (h_) Release(h_);
        h_ = h;
    }
    H get() const { return h_; }
    H release() { return std::exchange(h_, nullptr); }
    explicit operator bool() const { return h_ != nullptr; }

private:
    H h_ = nullptr;
};

namespace gdal_release {
void dataset(GDALDatasetH h);
void feature(OGRFeatureH h);
void geometry(OGRGeometryH h);
void spatial_ref(OGRSpatialReferenceH h);
void transform(OGRCoordinateTransformationH h);
}  // namespace gdal_release

// A dataset opened for reading or update. A dataset that was written is
// handed to close_written_dataset (release()) instead, which tells whether
// everything reached the file.
class GdalDataset : public GdalOwner<GDALDatasetH, gdal_release::dataset> {
public:
    using GdalOwner::GdalOwner;
};
// A geometry made for the caller (a curve's linear approximation).
using OgrGeometry = GdalOwner<OGRGeometryH, gdal_release::geometry>;

// A geometry GDAL owns (a feature's, a member of another): read, never
// freed, valid while its owner lives. False when there is none or GDAL lacks
// what reading a geometry takes (its type, its points).
class OgrGeometryRef {
public:
    explicit OgrGeometryRef(OGRGeometryH h = nullptr);
    explicit operator bool() const { return h_ != nullptr; }
    OGRGeometryH get() const { return h_; }
    // OGR's type as it reports it, 2.5D flag and ISO thousands included.
    int32_t type() const;
    int point_count() const;
    void point(int i, double& x, double& y) const;
    // The rings of a polygon, the parts of a collection; 0 without the API.
    int member_count() const;
    OgrGeometryRef member(int i) const;
    // A curve as line strings; empty when GDAL lacks the entry or fails.
    OgrGeometry linear() const;

private:
    OGRGeometryH h_ = nullptr;
};

// A feature read from a layer. The texts are "" for what it does not have
// or the API that GDAL lacks.
class OgrFeature : public GdalOwner<OGRFeatureH, gdal_release::feature> {
public:
    using GdalOwner::GdalOwner;
    OgrGeometryRef geometry() const;
    int field_count() const;
    std::string field_name(int i) const;
    std::string field_text(int i) const;
};

// A vector dataset (GDAL_OF_VECTOR); empty when GDAL cannot open it.
GdalDataset open_vector_dataset(const std::string& path);
// The next feature of a layer, empty at its end.
OgrFeature next_feature(OGRLayerH layer);

// The WKT (1, GDAL's flavour) of a reference, also of one GDAL owns (a
// layer's); "" when it has none or OSR is missing.
std::string srs_export_wkt(OGRSpatialReferenceH h);

// One OSR spatial reference. Every reference the toolbox makes takes
// coordinates x first (longitude or easting), whatever axis order its
// definition declares: GDAL 3 otherwise follows the authority and puts
// latitude, or the northing of the CGCS2000 zones, first.
class SpatialRef {
public:
    // An empty reference; null (false) when OSR is not bound.
    SpatialRef();
    // False when the text does not parse (wkt_from_file_text takes off
    // what editors put around a ".prj"'s definition).
    bool import_wkt(const std::string& text);
    // Any definition OSR reads: "EPSG:4547", a WKT, a PROJ string.
    bool import_definition(const std::string& definition);
    explicit operator bool() const { return static_cast<bool>(h_); }
    OGRSpatialReferenceH get() const { return h_.get(); }

    std::string wkt() const { return srs_export_wkt(h_.get()); }
    std::string name() const;
    // The authority and code of a node ("PROJCS", "GEOGCS"; null: the
    // root), "" when it has none.
    std::string authority_name(const char* node = nullptr) const;
    std::string authority_code(const char* node = nullptr) const;
    // OSRGetAttrValue(path, 0), "" when there is none.
    std::string attribute(const char* path) const;
    bool is(int (*test)(OGRSpatialReferenceH)) const { return test && h_ && test(h_.get()) != 0; }

private:
    void traditional_axes();
    GdalOwner<OGRSpatialReferenceH, gdal_release::spatial_ref> h_;
};

// A transformation between two references, x first on both sides.
class CoordTransform {
public:
    // Null (false) when OSR lacks the entries or GDAL cannot transform
    // between the two.
    CoordTransform(const SpatialRef& from, const SpatialRef& to);
    explicit operator bool() const { return static_cast<bool>(h_); }
    // n points in place, in one call; false when GDAL fails any of them.
    bool transform(int n, double* x, double* y, double* z) const;

private:
    GdalOwner<OGRCoordinateTransformationH, gdal_release::transform> h_;
};

}  // namespace lq
