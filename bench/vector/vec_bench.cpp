// Helper of the vector benchmark: writes a layer of n squares in a grid
// (each overlapping its neighbours slightly, so the overlays and the
// topology check have real work), writes a made-up national boundary of
// one record with many parts, and runs one vector tool by its op code.
#include "core/vector/shp_writer.h"
#include "tests/vector/country_shape.h"
#include "vector/vector_tool.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc >= 4 && std::string(argv[1]) == "gen") {
        long n = std::atol(argv[3]);
        double shift = argc >= 5 ? std::atof(argv[4]) : 0.0;
        long side = static_cast<long>(std::ceil(std::sqrt(static_cast<double>(n))));
        std::vector<lq::OutputGeometry> g;
        std::vector<lq::DbfRow> rows;
        for (long i = 0; i < n; ++i) {
            double x = 500000 + (i % side) * 10.0 + shift, y = 3000000 + (i / side) * 10.0 + shift;
            lq::OutputGeometry o;
            o.parts.push_back({{x, y}, {x + 10.5, y}, {x + 10.5, y + 10.5}, {x, y + 10.5}});
            g.push_back(o);
            rows.push_back({std::to_string(i), i % 3 ? "A" : "B"});
        }
        std::vector<lq::DbfFieldDef> f{lq::make_field("ID", 'N', 10, 0), lq::make_field("K", 'C', 4, 0)};
        std::string err;
        if (!lq::write_shp_layer(argv[2], 5, g, f, rows, "", err, "65001")) {
            std::fprintf(stderr, "%s\n", err.c_str());
            return 1;
        }
        return 0;
    }
    if (argc >= 5 && std::string(argv[1]) == "country") {
        lqtest::CountryShape c = lqtest::make_country(std::atoi(argv[3]), std::atoi(argv[4]));
        lq::OutputGeometry o;
        o.parts = c.rings;
        std::vector<lq::DbfFieldDef> f{lq::make_field("NAME", 'C', 20, 0)};
        std::string err;
        if (!lq::write_shp_layer(argv[2], 5, {o}, f, {{"全国"}}, "", err, "UTF-8")) {
            std::fprintf(stderr, "%s\n", err.c_str());
            return 1;
        }
        return 0;
    }
    if (argc >= 5 && std::string(argv[1]) == "op") {
        std::string msg;
        bool ok = lq::run_vector_op(std::atoi(argv[2]), argv[3], argv[4], argc > 5 ? std::atof(argv[5]) : 0, 0, 0,
                                    argc > 6 ? argv[6] : "", msg);
        std::fprintf(stderr, "%s %s\n", ok ? "OK" : "FAIL", msg.c_str());
        return ok ? 0 : 1;
    }
    std::fprintf(stderr, "usage: vec_bench gen out.shp n [shift] | country out.shp islands coast-vertices | op code in out [n1] [text]\n");
    return 2;
}
