// Running a tool as the panel runs it, and reading a file back whole: the
// two steps every end-to-end raster test takes.
#pragma once
#include "tools/runner/run_tool.h"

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

inline std::string slurp(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

}  // namespace lqtest
