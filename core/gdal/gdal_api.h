// The process-wide table of GDAL, OGR, OSR and CPL entry points, bound at run
// time from libgdal. The program is never linked against GDAL: every entry is
// typed from GDAL's own headers and may be null when the library lacks it.
#pragma once
#include <gdal.h>
#include <ogr_api.h>
#include <ogr_srs_api.h>
#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_string.h>
#include <cpl_vsi.h>
#include <gdal_utils.h>

#include <string>

namespace lq {

// X(name, required)
#define LQ_GDAL_CORE_ENTRIES(X)                                  \
    X(GDALOpen, 1) X(GDALClose, 1) X(GDALAllRegister, 1)         \
    X(GDALGetRasterXSize, 1) X(GDALGetRasterYSize, 1)            \
    X(GDALGetRasterCount, 1) X(GDALGetGeoTransform, 1)           \
    X(GDALGetProjectionRef, 1) X(GDALGetDatasetDriver, 1)        \
    X(GDALGetDriverShortName, 1) X(GDALGetMetadataItem, 1)       \
    X(GDALGetRasterBand, 1) X(GDALGetRasterBandXSize, 1)         \
    X(GDALGetRasterBandYSize, 1) X(GDALGetRasterDataType, 1)     \
    X(GDALGetOverviewCount, 1) X(GDALGetOverview, 1)             \
    X(GDALRasterIO, 1) X(GDALGetRasterNoDataValue, 0)            \
    X(GDALGetRasterColorTable, 0) X(GDALGetColorEntryCount, 0)   \
    X(GDALGetColorEntryAsRGB, 0) X(GDALCreateMaskBand, 0)        \
    X(GDALGetMaskBand, 0) X(GDALGetMaskFlags, 0)                 \
    X(GDALGetRasterColorInterpretation, 0)                       \
    X(GDALSetRasterColorInterpretation, 0)                       \
    X(GDALGetRasterScale, 0) X(GDALSetRasterScale, 0)           \
    X(GDALGetRasterOffset, 0) X(GDALSetRasterOffset, 0)         \
    X(GDALGetRasterUnitType, 0) X(GDALSetRasterUnitType, 0)     \
    X(GDALSetDescription, 0)                                     \
    X(GDALDatasetRasterIO, 1) X(GDALGetDriverByName, 0)          \
    X(GDALBuildOverviews, 0) X(GDALVersionInfo, 0)               \
    X(GDALSetCacheMax, 0) X(GDALCreate, 0)                       \
    X(GDALSetGeoTransform, 0) X(GDALSetProjection, 0)            \
    X(GDALSetRasterNoDataValue, 0) X(GDALOpenEx, 0)              \
    X(GDALDatasetGetLayerCount, 0) X(GDALDatasetGetLayer, 0)     \
    X(GDALDatasetGetLayerByName, 0) X(OGR_L_GetName, 0)          \
    X(OGR_L_GetFeatureCount, 0) X(OGR_L_GetSpatialRef, 0)        \
    X(OGR_L_ResetReading, 0) X(OGR_L_GetNextFeature, 0)          \
    X(OGR_F_GetGeometryRef, 0) X(OGR_F_GetFieldCount, 0)         \
    X(OGR_F_GetFieldDefnRef, 0) X(OGR_Fld_GetNameRef, 0)         \
    X(OGR_F_GetFieldAsString, 0) X(GDALCreateCopy, 0)            \
    X(CPLGetLastErrorMsg, 0) X(OGR_G_DestroyGeometry, 0)         \
    X(OGR_F_GetFieldAsDouble, 0) X(OGR_F_Destroy, 0)             \
    X(OGR_G_GetGeometryType, 0) X(OGR_G_GetPointCount, 0)        \
    X(OGR_G_GetPoint, 0) X(OGR_G_GetGeometryCount, 0)            \
    X(OGR_G_GetGeometryRef, 0) X(OSRExportToWkt, 0)              \
    X(OSRDestroySpatialReference, 0)                             \
    X(OSRNewSpatialReference, 0) X(OSRImportFromWkt, 0)          \
    X(OSRSetFromUserInput, 0) X(OSRGetName, 0)                   \
    X(OSRGetAttrValue, 0) X(OSRGetAuthorityCode, 0)              \
    X(OSRGetAuthorityName, 0) X(OCTNewCoordinateTransformation, 0) \
    X(OCTTransform, 0) X(OCTDestroyCoordinateTransformation, 0)

// Entries beyond the original table that the tools need (sizes of 64-bit
// types, axis order, freeing exported text, writing vectors, warping).
// All optional. Append new entries here; the slot is named like the function.
#define LQ_GDAL_EXTRA_ENTRIES(X)                                 \
    X(GDALGetDataTypeSizeBytes, 0) X(VSIFree, 0)                 \
    X(OSRSetAxisMappingStrategy, 0) X(CPLErrorReset, 0)          \
    X(GDALRasterIOEx, 0) X(GDALDatasetRasterIOEx, 0)             \
    X(CPLSetThreadLocalConfigOption, 0) X(CPLGetLastErrorType, 0) \
    X(OSRIsSame, 0) X(OSRImportFromEPSG, 0) X(GDALFlushCache, 0) \
    X(GDALSetRasterColorTable, 0)                                \
    X(GDALGetRasterNoDataValueAsInt64, 0)                        \
    X(GDALGetRasterNoDataValueAsUInt64, 0)                       \
    X(GDALSetRasterNoDataValueAsInt64, 0)                        \
    X(GDALSetRasterNoDataValueAsUInt64, 0)                       \
    X(GDALGetDescription, 0) X(GDALGetBandNumber, 0)             \
    X(CPLGetLastErrorNo, 0) X(CPLSetErrorHandler, 0)             \
    X(CPLQuietErrorHandler, 0) X(OSRIsProjected, 0)              \
    X(OSRIsGeographic, 0) X(OSRIsGeocentric, 0)                  \
    X(OSRGetAxesCount, 0) X(OSRAutoIdentifyEPSG, 0)              \
    X(OSRFindMatches, 0) X(OSRFreeSRSArray, 0)                   \
    X(GDALTranslate, 0) X(GDALTranslateOptionsNew, 0)            \
    X(GDALTranslateOptionsFree, 0) X(OSRIsCompound, 0)          \
    X(OSRIsLocal, 0) X(OGR_G_GetLinearGeometry, 0)             \
    X(OSRGetLinearUnits, 0)

struct GdalApi {
    void* module = nullptr;
#define LQ_GDAL_SLOT(name, req) decltype(&::name) name = nullptr;
    LQ_GDAL_CORE_ENTRIES(LQ_GDAL_SLOT)
    LQ_GDAL_EXTRA_ENTRIES(LQ_GDAL_SLOT)
#undef LQ_GDAL_SLOT
};

// The one table of the process.
GdalApi& gdal();

bool load_gdal();
bool gdal_loaded();
void unload_gdal();
std::string gdal_version_num();
bool bind_gdal_symbol(const char* name, void** slot);

// The binding checks of every operation over the table: GDAL is loaded and
// each entry the operation cannot do without is bound, named as members
// (gdal_bound(&GdalApi::GDALOpen, &GdalApi::GDALClose)). An entry that only
// serves an optional step is tested where the step is taken.
// gdal_bound never loads GDAL, for code that may run on a worker thread
// (loading sets PROJ_DATA, which races with readers of the environment);
// gdal_ready loads it first.
template <class... Entry>
bool gdal_bound(Entry GdalApi::*... entries) {
    if (!gdal_loaded()) return false;
    const GdalApi& g = gdal();
    return ((g.*entries != nullptr) && ...);
}
template <class... Entry>
bool gdal_ready(Entry GdalApi::*... entries) {
    return load_gdal() && gdal_bound(entries...);
}

// Where load_gdal looks for the library; tests point it at a fake or at
// nothing to exercise the "GDAL missing" paths.
void set_gdal_library_candidates_for_tests(const char* const* names, int count);

// GDAL's last error text, or "" when not bound or empty.
std::string gdal_last_error();
// The first failure GDAL reported on this thread since the last clear (GDAL
// prints nothing: its errors are recorded for the tools' messages).
std::string gdal_first_failure();
void clear_gdal_first_failure();

}  // namespace lq
