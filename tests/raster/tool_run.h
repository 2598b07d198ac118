// Running a tool as the panel runs it, and reading a file back whole: the
// two steps every end-to-end raster test takes.
#pragma once
#include "tests/support/gdal_fixture.h"
#include "tools/runner/run_tool.h"
#include "tests/support/file_bytes.h"

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace lqtest {

struct ToolRun {
    bool ok;
    std::string msg;
};

inline ToolRun run(int id, const std::string& in, const std::string& out, std::vector<double> v = {},
                   const std::string& aux = "") {
    double vals[6] = {0, 0, 0, 0, 0, 0};
    for (size_t i = 0; i < v.size() && i < 6; ++i) vals[i] = v[i];
    std::string msg;
    bool ok = lq::run_tool(id, in.c_str(), out.c_str(), vals, &aux, &msg);
    return {ok, msg};
}

// A three-band Byte raster in EPSG:4547 whose samples differ from pixel to
// pixel and from band to band.
inline RasterSpec rgb(int w, int h) {
    RasterSpec s;
    s.width = w;
    s.height = h;
    s.bands = 3;
    s.value = [](int b, int c, int r) { return double((c * 5 + r * 3 + b * 40) % 250 + 1); };
    return s;
}

}  // namespace lqtest
