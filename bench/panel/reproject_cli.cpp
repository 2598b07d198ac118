// Runs the panel's Shapefile reprojection once from the command line, for
// the benchmark: lq-panel-reproject <in.shp> <out.shp> <src EPSG> <dst EPSG>
#include "core/proj/proj_binding.h"
#include "panel/geoproc_panel.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s in.shp out.shp src dst\n", argv[0]);
        return 2;
    }
    std::string message;
    lq::load_proj(message);
    int32_t vertices = 0;
    std::string error;
    bool ok = lq::reproject_shapefile(argv[1], argv[2], std::atoi(argv[3]), std::atoi(argv[4]), vertices, error);
    std::printf("%s\n", ok ? ("投影变换完成：" + std::to_string(vertices) + " 个顶点").c_str() : error.c_str());
    return ok ? 0 : 1;
}
