// Helper of shp_write_read.sh: writes a generated polygon layer with the
// toolbox's Shapefile writer, or reads one back with its reader, and prints
// how many bytes of records it held.
#include "core/vector/shp_reader.h"
#include "core/vector/shp_writer.h"

#include <cmath>
#include <malloc.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace lq;

// Heap bytes in use: the records as they really sit in memory, with the
// containers' own overhead.
static double held_mb() { return double(mallinfo2().uordblks) / 1048576.0; }

// Any mode word other than "write" reads the layer back. The exit code is 0 for a layer written or
// read with at least one feature, and 1 for a failure or an empty layer.
int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const std::string mode = argv[1];
    if (mode == "write") {
        const long count = std::atol(argv[3]);
        std::vector<DbfFieldDef> fields;
        const char* names[] = {"NAME", "CODE", "OWNER", "LANDUSE", "NOTE", "AREA", "PERIM", "HEIGHT", "ZONE", "YEAR"};
        // Five text fields, three numbers with 3 decimals and two whole numbers; the row loops
        // below must append their values in this same order.
        for (int i = 0; i < 10; ++i) {
            DbfFieldDef f;
            std::strcpy(f.name, names[i]);
            f.type = i < 5 ? 'C' : 'N';
            f.length = i < 5 ? 24 : 14;
            f.decimals = (i >= 5 && i < 8) ? 3 : 0;
            fields.push_back(f);
        }
        std::vector<OutputGeometry> geoms(static_cast<size_t>(count));
        std::vector<DbfRow> rows(static_cast<size_t>(count));
        char buf[64];
        for (long i = 0; i < count; ++i) {
            // Rows of 1000 polygons, 20 units apart: i = 1234 is centred on 504680, 3000020. The
            // radius of 8 keeps neighbours from touching.
            const double x0 = 500000 + (i % 1000) * 20.0, y0 = 3000000 + (i / 1000) * 20.0;
            Ring r;
            for (int k = 0; k < 9; ++k) {
                // The negative angle runs the ring clockwise, the direction Shapefile uses for
                // outer rings.
                const double a = -k * 2 * 3.14159265358979 / 9;
                r.push_back({x0 + 8 * std::cos(a), y0 + 8 * std::sin(a)});
            }
            // Repeats the first vertex, so the nine-sided ring is closed with ten points.
            r.push_back(r.front());
            geoms[size_t(i)].parts.push_back(std::move(r));
            DbfRow& row = rows[size_t(i)];
            for (int j = 0; j < 5; ++j) {
                std::snprintf(buf, sizeof buf, "feature-%ld-%d", i, j);
                row.emplace_back(buf);
            }
            for (int j = 0; j < 5; ++j) {
                std::snprintf(buf, sizeof buf, "%.3f", i * 0.5 + j);
                row.emplace_back(j < 3 ? buf : std::to_string(i % 100000));
            }
        }
        // Taken before the writer runs, so its own buffers do not count towards the records' size.
        const double held = held_mb();
        std::string err;
        if (!write_shp_layer(argv[2], 5, geoms, fields, rows, "", err, "UTF-8")) {
            std::fprintf(stderr, "%s\n", err.c_str());
            return 1;
        }
        std::fprintf(stderr, "held %.1f MB\n", held);
        return 0;
    }
    std::vector<VectorFeature> features;
    std::vector<DbfFieldDef> fields;
    std::vector<DbfRow> rows;
    std::string prj, err;
    if (!read_shp_layer(argv[2], features, fields, rows, prj, err, true)) {
        std::fprintf(stderr, "%s\n", err.c_str());
        return 1;
    }
    // The features and rows are still alive here, so the figure includes them.
    std::fprintf(stderr, "read %zu features, held %.1f MB\n", features.size(), held_mb());
    return features.empty() ? 1 : 0;
}
