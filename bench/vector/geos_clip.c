/* The reference of the clip benchmark: a layer clipped by a polygon layer
 * the way GEOS does it through OGR's geometries: the clip polygons united
 * once (GEOSUnaryUnion), then one intersection per feature of the layer,
 * written through OGR as a Shapefile when an output is named. Prints the
 * number of features made and their total area.
 * usage: geos_clip layer.shp clip.shp [out.shp] */
#include <gdal/gdal.h>
#include <gdal/ogr_api.h>
#include <geos_c.h>
#include <stdio.h>
#include <stdlib.h>

/* Geometries pass between OGR and GEOS as WKB bytes, which this helper does in one direction and
   the main loop in the other. The clip layer is read completely and merged before the first
   feature of the other layer is intersected. Count and area are gathered with or without an output
   file. Every GEOS object depends on the one context handle, which is therefore released last. */
static GEOSGeometry* to_geos(GEOSContextHandle_t h, OGRGeometryH g) {
    int size = OGR_G_WkbSize(g);
    unsigned char* wkb = malloc((size_t)size);
    OGR_G_ExportToWkb(g, wkbNDR, wkb);
    GEOSGeometry* out = GEOSGeomFromWKB_buf_r(h, wkb, (size_t)size);
    free(wkb);
    return out;
}

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: geos_clip layer.shp clip.shp [out.shp]\n");
        return 2;
    }
    GDALAllRegister();
    GEOSContextHandle_t h = GEOS_init_r();
    OGRDataSourceH cds = OGROpen(argv[2], 0, NULL);
    OGRDataSourceH ads = OGROpen(argv[1], 0, NULL);
    if (!cds || !ads) return 1;
    OGRLayerH cl = OGR_DS_GetLayer(cds, 0);
    size_t n = 0, cap = 1024;
    GEOSGeometry** parts = malloc(cap * sizeof *parts);
    OGRFeatureH f;
    while ((f = OGR_L_GetNextFeature(cl)) != NULL) {
        OGRGeometryH g = OGR_F_GetGeometryRef(f);
        if (g) {
            /* Doubles the array when it is full, from 1024 to 2048 entries and so on, which keeps
               reallocations few. */
            if (n == cap) parts = realloc(parts, (cap *= 2) * sizeof *parts);
            parts[n++] = to_geos(h, g);
        }
        /* The geometry reference belongs to the feature, so the feature can go only after the
           conversion has made its own copy. */
        OGR_F_Destroy(f);
    }
    /* The collection takes ownership of the geometries in `parts`, so destroying `all` at the end
       frees them too. */
    GEOSGeometry* all = GEOSGeom_createCollection_r(h, GEOS_GEOMETRYCOLLECTION, parts, (unsigned)n);
    GEOSGeometry* clip = GEOSUnaryUnion_r(h, all);
    OGRLayerH al = OGR_DS_GetLayer(ads, 0);
    OGRDataSourceH ods = NULL;
    OGRLayerH ol = NULL;
    if (argc > 3) {
        OGRSFDriverH drv = OGRGetDriverByName("ESRI Shapefile");
        ods = drv ? OGR_Dr_CreateDataSource(drv, argv[3], NULL) : NULL;
        if (!ods) return 1;
        ol = OGR_DS_CreateLayer(ods, "out", OGR_L_GetSpatialRef(al), wkbMultiPolygon, NULL);
        OGRFeatureDefnH defn = OGR_L_GetLayerDefn(al);
        /* Copies the field definitions so that the attributes set later find fields of the same
           name. */
        for (int i = 0; i < OGR_FD_GetFieldCount(defn); ++i) OGR_L_CreateField(ol, OGR_FD_GetFieldDefn(defn, i), 0);
    }
    long written = 0;
    double area = 0;
    while ((f = OGR_L_GetNextFeature(al)) != NULL) {
        OGRGeometryH g = OGR_F_GetGeometryRef(f);
        if (g) {
            GEOSGeometry* a = to_geos(h, g);
            GEOSGeometry* r = GEOSIntersection_r(h, a, clip);
            /* A feature outside the clip area gives an empty intersection and is neither counted
               nor written. */
            if (r && !GEOSisEmpty_r(h, r)) {
                double v = 0;
                GEOSArea_r(h, r, &v);
                area += v;
                ++written;
            }
            if (ol && r && !GEOSisEmpty_r(h, r)) {
                size_t size = 0;
                unsigned char* wkb = GEOSGeomToWKB_buf_r(h, r, &size);
                OGRGeometryH og = NULL;
                OGR_G_CreateFromWkb(wkb, NULL, &og, (int)size);
                /* GEOS allocated this buffer, so it is released through GEOS and not with `free`. */
                GEOSFree_r(h, wkb);
                OGRFeatureH of = OGR_F_Create(OGR_L_GetLayerDefn(ol));
                /* This copies the attributes and also the unclipped geometry, so it has to come
                   before the next call, which puts the clipped one in its place. */
                OGR_F_SetFrom(of, f, 1);
                /* The feature takes ownership of `og`, so destroying the feature frees it. */
                OGR_F_SetGeometryDirectly(of, og);
                if (OGR_L_CreateFeature(ol, of) != OGRERR_NONE) fprintf(stderr, "feature not written\n");
                OGR_F_Destroy(of);
            }
            if (r) GEOSGeom_destroy_r(h, r);
            GEOSGeom_destroy_r(h, a);
        }
        OGR_F_Destroy(f);
    }
    printf("GEOS clip: %ld features, area %.1f\n", written, area);
    GEOSGeom_destroy_r(h, clip);
    GEOSGeom_destroy_r(h, all);
    /* Closing the data source also completes the Shapefile on disk. */
    if (ods) OGR_DS_Destroy(ods);
    OGR_DS_Destroy(ads);
    OGR_DS_Destroy(cds);
    GEOS_finish_r(h);
    return 0;
}
