/* The reference of the topology benchmark: the overlap part of the check
 * done as a plain GEOS pairwise loop. Every polygon part of the layer (read
 * through OGR), every pair whose envelopes meet, intersected by GEOS; the
 * pairs with a common area above the tolerance are counted.
 * usage: geos_topology layer.shp [tolerance] */
#include <gdal/ogr_api.h>
#include <gdal/ogr_srs_api.h>
#include <gdal/gdal.h>
#include <geos_c.h>
#include <stdio.h>
#include <stdlib.h>

typedef struct {
    GEOSGeometry* g;
    double x0, y0, x1, y1;
} Part;

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: geos_topology layer.shp [tolerance]\n");
        return 2;
    }
    double tol = argc > 2 ? atof(argv[2]) : 0.01;
    GDALAllRegister();
    GEOSContextHandle_t h = GEOS_init_r();
    OGRDataSourceH ds = OGROpen(argv[1], 0, NULL);
    if (!ds) return 1;
    OGRLayerH layer = OGR_DS_GetLayer(ds, 0);
    size_t n = 0, cap = 1024;
    Part* parts = malloc(cap * sizeof(Part));
    OGRFeatureH f;
    while ((f = OGR_L_GetNextFeature(layer)) != NULL) {
        OGRGeometryH g = OGR_F_GetGeometryRef(f);
        int multi = g && wkbFlatten(OGR_G_GetGeometryType(g)) == wkbMultiPolygon;
        int count = !g ? 0 : multi ? OGR_G_GetGeometryCount(g) : 1;
        for (int i = 0; i < count; ++i) {
            OGRGeometryH p = multi ? OGR_G_GetGeometryRef(g, i) : g;
            int size = OGR_G_WkbSize(p);
            unsigned char* wkb = malloc((size_t)size);
            OGR_G_ExportToWkb(p, wkbNDR, wkb);
            if (n == cap) parts = realloc(parts, (cap *= 2) * sizeof(Part));
            parts[n].g = GEOSGeomFromWKB_buf_r(h, wkb, (size_t)size);
            free(wkb);
            OGREnvelope e;
            OGR_G_GetEnvelope(p, &e);
            parts[n].x0 = e.MinX;
            parts[n].y0 = e.MinY;
            parts[n].x1 = e.MaxX;
            parts[n].y1 = e.MaxY;
            ++n;
        }
        OGR_F_Destroy(f);
    }
    long pairs = 0, overlaps = 0;
    for (size_t a = 0; a < n; ++a)
        for (size_t b = a + 1; b < n; ++b) {
            if (parts[b].x0 > parts[a].x1 || parts[a].x0 > parts[b].x1 || parts[b].y0 > parts[a].y1 ||
                parts[a].y0 > parts[b].y1)
                continue;
            ++pairs;
            GEOSGeometry* x = GEOSIntersection_r(h, parts[a].g, parts[b].g);
            double area = 0;
            if (x) {
                GEOSArea_r(h, x, &area);
                GEOSGeom_destroy_r(h, x);
            }
            if (area > tol) ++overlaps;
        }
    printf("parts %zu, pairs with meeting envelopes %ld, overlaps %ld\n", n, pairs, overlaps);
    for (size_t i = 0; i < n; ++i) GEOSGeom_destroy_r(h, parts[i].g);
    free(parts);
    OGR_DS_Destroy(ds);
    GEOS_finish_r(h);
    return 0;
}
