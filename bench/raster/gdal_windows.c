/* The reference of the split benchmark: the windows of an R x C grid cut
 * from one raster by GDAL alone, the source opened once and each window
 * written as a GeoTIFF by GDALTranslate (-srcwin), as a loop of
 * gdal_translate would, without a program start per tile.
 * usage: gdal_windows in.tif out_folder rows cols */
#include <gdal/gdal.h>
#include <gdal/gdal_utils.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv) {
    if (argc < 5) {
        fprintf(stderr, "usage: gdal_windows in.tif out_folder rows cols\n");
        return 2;
    }
    GDALAllRegister();
    GDALDatasetH src = GDALOpen(argv[1], GA_ReadOnly);
    if (!src) return 1;
    const long long w = GDALGetRasterXSize(src), h = GDALGetRasterYSize(src);
    const long long rows = atoll(argv[3]), cols = atoll(argv[4]);
    const char* slash = strrchr(argv[1], '/');
    char stem[512];
    snprintf(stem, sizeof stem, "%s", slash ? slash + 1 : argv[1]);
    char* dot = strrchr(stem, '.');
    if (dot) *dot = 0;
    int k = 0;
    for (long long r = 0; r < rows; ++r)
        for (long long c = 0; c < cols; ++c) {
            char x[32], y[32], sx[32], sy[32], out[1024];
            const long long c0 = c * w / cols, c1 = (c + 1) * w / cols;
            const long long r0 = r * h / rows, r1 = (r + 1) * h / rows;
            snprintf(x, sizeof x, "%lld", c0);
            snprintf(y, sizeof y, "%lld", r0);
            snprintf(sx, sizeof sx, "%lld", c1 - c0);
            snprintf(sy, sizeof sy, "%lld", r1 - r0);
            snprintf(out, sizeof out, "%s/%s_%02d.tif", argv[2], stem, ++k);
            char* args[] = {"-q", "-of", "GTiff", "-srcwin", x, y, sx, sy, NULL};
            GDALTranslateOptions* o = GDALTranslateOptionsNew(args, NULL);
            int bad = 0;
            GDALDatasetH d = GDALTranslate(out, src, o, &bad);
            GDALTranslateOptionsFree(o);
            if (!d || bad) return 1;
            GDALClose(d);
        }
    GDALClose(src);
    return 0;
}
