/*
 * Reads vectors and spatial references through the bound GDAL table, turning a missing entry into
 * an empty handle, 0, false or "" rather than a call through a null pointer. Nothing here loads
 * GDAL, so load_gdal must have succeeded beforehand or everything comes back empty. Features flow
 * from open_vector_dataset through a layer and next_feature to OgrFeature, whose geometry is
 * walked down to points by OgrGeometryRef. Coordinates take a second path: two SpatialRef objects
 * are filled by an import, then joined in a CoordTransform. Owners free their handles through
 * gdal_release, while OgrGeometryRef only borrows.
 */
#include "core/gdal/gdal_handles.h"

#include "core/gdal/gdal_output.h"
#include "core/gdal/raster_dataset.h"

namespace lq {

// Without VSIFree the block is leaked on purpose of safety in allocation: GDAL's memory must not
// go to another allocator's free.
void free_gdal_memory(void* p) {
    if (p && gdal().VSIFree) gdal().VSIFree(p);
}

// The copy comes before the free, so the caller's pointer is dangling once this returns.
std::string take_gdal_text(char* text) {
    std::string s = text ? text : "";
    free_gdal_memory(text);
    return s;
}

namespace gdal_release {
// GdalOwner calls these with non-null handles only. The slot is tested because unload_gdal empties
// the table: an owner that outlives it drops its handle without a call.
void dataset(GDALDatasetH h) {
    if (gdal().GDALClose) gdal().GDALClose(h);
}
void feature(OGRFeatureH h) {
    if (gdal().OGR_F_Destroy) gdal().OGR_F_Destroy(h);
}
void geometry(OGRGeometryH h) {
    if (gdal().OGR_G_DestroyGeometry) gdal().OGR_G_DestroyGeometry(h);
}
void spatial_ref(OGRSpatialReferenceH h) {
    if (gdal().OSRDestroySpatialReference) gdal().OSRDestroySpatialReference(h);
}
void transform(OGRCoordinateTransformationH h) {
    if (gdal().OCTDestroyCoordinateTransformation) gdal().OCTDestroyCoordinateTransformation(h);
}
}  // namespace gdal_release

// Tries up to three spellings of the path: as given, in the ANSI code page, then the short form.
// The error state is reset once, before the first try, so with record_gdal_error installed the
// reason kept is that of the first failure, not of a retry.
GdalDataset open_vector_dataset(const std::string& path) {
    GdalDataset ds;
    if (!gdal_bound(&GdalApi::GDALOpenEx)) return ds;
    auto open = [](const std::string& p) {
        return gdal().GDALOpenEx(p.c_str(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr);
    };
    // What GDAL says of the open alone is what vector_open_failed_message
    // passes on.
    reset_gdal_error();
    ds.reset(open(path));
    if (ds) return ds;
    const std::string acp = utf8_to_acp_path(path);
    if (acp != path) ds.reset(open(acp));
    if (ds) return ds;
    const std::string shortp = utf8_to_short_path(path);
    // A spelling equal to an earlier one is skipped, as it would only repeat the same failed open.
    if (shortp != path && shortp != acp) ds.reset(open(shortp));
    return ds;
}

// The handle is kept only when all three entries are bound, which is why type, point_count and
// point test h_ alone before calling.
OgrGeometryRef::OgrGeometryRef(OGRGeometryH h) {
    if (h && gdal_bound(&GdalApi::OGR_G_GetGeometryType, &GdalApi::OGR_G_GetPointCount, &GdalApi::OGR_G_GetPoint))
        h_ = h;
}

int32_t OgrGeometryRef::type() const { return h_ ? int32_t(gdal().OGR_G_GetGeometryType(h_)) : 0; }

int OgrGeometryRef::point_count() const { return h_ ? gdal().OGR_G_GetPointCount(h_) : 0; }

// Both outputs are zeroed first, so a null reference yields (0, 0) instead of leaving the caller's
// values.
void OgrGeometryRef::point(int i, double& x, double& y) const {
    double z = 0;
    x = y = 0;
    if (h_) gdal().OGR_G_GetPoint(h_, i, &x, &y, &z);
}

// Asks for both entries, so that a positive count is not reported when member could fetch nothing.
int OgrGeometryRef::member_count() const {
    return h_ && gdal_bound(&GdalApi::OGR_G_GetGeometryCount, &GdalApi::OGR_G_GetGeometryRef)
               ? gdal().OGR_G_GetGeometryCount(h_)
               : 0;
}

OgrGeometryRef OgrGeometryRef::member(int i) const {
    return OgrGeometryRef(h_ && gdal().OGR_G_GetGeometryRef ? gdal().OGR_G_GetGeometryRef(h_, i) : nullptr);
}

// The new geometry belongs to the caller, hence the owning type; the step of 0.0 leaves the arc
// spacing to GDAL's default.
OgrGeometry OgrGeometryRef::linear() const {
    if (!h_ || !gdal().OGR_G_GetLinearGeometry) return OgrGeometry();
    return OgrGeometry(gdal().OGR_G_GetLinearGeometry(h_, 0.0, nullptr));
}

// The reference points into the feature, so the OgrFeature must outlive it.
OgrGeometryRef OgrFeature::geometry() const {
    return OgrGeometryRef(get() && gdal().OGR_F_GetGeometryRef ? gdal().OGR_F_GetGeometryRef(get()) : nullptr);
}

int OgrFeature::field_count() const {
    return get() && gdal().OGR_F_GetFieldCount ? gdal().OGR_F_GetFieldCount(get()) : 0;
}

std::string OgrFeature::field_name(int i) const {
    const GdalApi& g = gdal();
    OGRFieldDefnH d = get() && g.OGR_F_GetFieldDefnRef ? g.OGR_F_GetFieldDefnRef(get(), i) : nullptr;
    const char* n = d && g.OGR_Fld_GetNameRef ? g.OGR_Fld_GetNameRef(d) : nullptr;
    return n ? n : "";
}

// Copied at once, because GDAL keeps the returned text in storage that a later call may reuse.
std::string OgrFeature::field_text(int i) const {
    const char* v = get() && gdal().OGR_F_GetFieldAsString ? gdal().OGR_F_GetFieldAsString(get(), i) : nullptr;
    return v ? v : "";
}

OgrFeature next_feature(OGRLayerH layer) {
    if (!layer || !gdal_bound(&GdalApi::OGR_L_GetNextFeature)) return OgrFeature();
    return OgrFeature(gdal().OGR_L_GetNextFeature(layer));
}

std::string srs_export_wkt(OGRSpatialReferenceH h) {
    if (!h || !gdal_bound(&GdalApi::OSRExportToWkt)) return {};
    char* out = nullptr;
    const bool ok = gdal().OSRExportToWkt(h, &out) == OGRERR_NONE;
    // Taken before the result is checked, so text left by a failed export is freed too.
    std::string wkt = take_gdal_text(out);
    return ok ? wkt : std::string();
}

SpatialRef::SpatialRef() {
    if (gdal_bound(&GdalApi::OSRNewSpatialReference)) h_.reset(gdal().OSRNewSpatialReference(nullptr));
}

void SpatialRef::traditional_axes() {
    if (gdal().OSRSetAxisMappingStrategy) gdal().OSRSetAxisMappingStrategy(h_.get(), OAMS_TRADITIONAL_GIS_ORDER);
}

bool SpatialRef::import_wkt(const std::string& text) {
    if (!h_ || !gdal().OSRImportFromWkt || text.empty()) return false;
    std::string wkt = text;
    // OSRImportFromWkt moves the pointer it is given along the text, so it gets a separate one
    // over a private copy.
    char* p = wkt.data();
    if (gdal().OSRImportFromWkt(h_.get(), &p) != OGRERR_NONE) return false;
    traditional_axes();
    return true;
}

bool SpatialRef::import_definition(const std::string& definition) {
    if (!h_ || !gdal().OSRSetFromUserInput) return false;
    if (gdal().OSRSetFromUserInput(h_.get(), definition.c_str()) != OGRERR_NONE) return false;
    traditional_axes();
    return true;
}

std::string SpatialRef::name() const {
    const char* n = h_ && gdal().OSRGetName ? gdal().OSRGetName(h_.get()) : nullptr;
    return n ? n : "";
}

std::string SpatialRef::authority_name(const char* node) const {
    const char* n = h_ && gdal().OSRGetAuthorityName ? gdal().OSRGetAuthorityName(h_.get(), node) : nullptr;
    return n ? n : "";
}

std::string SpatialRef::authority_code(const char* node) const {
    const char* c = h_ && gdal().OSRGetAuthorityCode ? gdal().OSRGetAuthorityCode(h_.get(), node) : nullptr;
    return c ? c : "";
}

std::string SpatialRef::attribute(const char* path) const {
    const char* v = h_ && gdal().OSRGetAttrValue ? gdal().OSRGetAttrValue(h_.get(), path, 0) : nullptr;
    return v ? v : "";
}

// OCTTransform is checked here as well, so a non-null h_ lets transform call it without testing
// the slot.
CoordTransform::CoordTransform(const SpatialRef& from, const SpatialRef& to) {
    if (from && to && gdal_bound(&GdalApi::OCTNewCoordinateTransformation, &GdalApi::OCTTransform))
        h_.reset(gdal().OCTNewCoordinateTransformation(from.get(), to.get()));
}

// The arrays are overwritten even when this returns false; a caller that needs the original
// coordinates must keep a copy.
bool CoordTransform::transform(int n, double* x, double* y, double* z) const {
    return h_ && gdal().OCTTransform(h_.get(), n, x, y, z) != 0;
}

}  // namespace lq
