// Data for the model input benchmark: one large glTF mesh written as GLB and
// as OBJ (the same grid), and a 3D Tiles set of b3dm tiles.
// usage: mi_bench_helper glb OUT.glb OUT.obj N     (N x N grid)
//        mi_bench_helper tiles FOLDER TILES N      (TILES b3dm tiles of N x N)
//        mi_bench_helper points OUT.txt TILES N    (their vertices in ECEF, one "x y z" a line)
//        mi_bench_helper fanout FOLDER LEVELS X    (a glTF and a tile set listing one child twice per level)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Writes the low byte first, as GLB and b3dm require, whatever the byte order of the host:
// 0x12345678 becomes 78 56 34 12.
void put_u32(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

// Copies the elements' raw bytes, so T must be trivially copyable and the host little-endian for
// the result to be valid glTF. The padding starts the next array on a multiple of 4; callers read
// bin.size() around each call to learn offset and length.
template <class T>
void append(std::vector<uint8_t>& bin, const std::vector<T>& data) {
    size_t at = bin.size();
    bin.resize(at + data.size() * sizeof(T));
    std::memcpy(bin.data() + at, data.data(), data.size() * sizeof(T));
    while (bin.size() % 4) bin.push_back(0);
}

// Vertex k owns three floats in pos and nrm and two in uv, so the arrays must grow together; idx
// holds three entries per triangle.
struct Grid {
    std::vector<float> pos, nrm, uv;
    std::vector<uint32_t> idx;
};

// n counts vertices per side, not squares, and must be at least 2: the texture coordinates divide
// by n - 1. The grid lies in the XZ plane with Y up and is (n - 1) * 0.5 units wide.
Grid make_grid(int n, double x0, double z0) {
    Grid g;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            double x = x0 + i * 0.5, z = z0 + j * 0.5;
            g.pos.insert(g.pos.end(), {float(x), float(0.1 * ((i * 7 + j * 3) % 11)), float(z)});
            g.nrm.insert(g.nrm.end(), {0.f, 1.f, 0.f});
            g.uv.insert(g.uv.end(), {float(i) / float(n - 1), float(j) / float(n - 1)});
        }
    for (int j = 0; j + 1 < n; ++j)
        for (int i = 0; i + 1 < n; ++i) {
            // With n = 4, i = 1, j = 2 this gives a = 9, b = 10, c = 13, d = 14. The order a c b
            // turns counter-clockwise seen from +Y, so the faces agree with the normals.
            uint32_t a = uint32_t(j * n + i), b = a + 1, c = a + uint32_t(n), d = c + 1;
            g.idx.insert(g.idx.end(), {a, c, b, b, c, d});
        }
    return g;
}

// Packs the binary data first, because the JSON has to state its offsets and lengths, then joins
// both behind the GLB header.
std::vector<uint8_t> make_glb(const Grid& g) {
    std::vector<uint8_t> bin;
    // Each view starts where the one before it ends. A 2 x 2 grid gives the offsets 0, 48, 96 and
    // 128 and 152 bytes in total.
    size_t o0 = bin.size();
    append(bin, g.pos);
    size_t o1 = bin.size();
    append(bin, g.nrm);
    size_t o2 = bin.size();
    append(bin, g.uv);
    size_t o3 = bin.size();
    append(bin, g.idx);
    size_t nv = g.pos.size() / 3;
    char json[4096];
    // Views and accessors are listed in the order of the append calls; changing one order means
    // changing the other and the attribute numbers.
    std::snprintf(json, sizeof json,
                  "{\"asset\":{\"version\":\"2.0\"},\"scene\":0,\"scenes\":[{\"nodes\":[0]}],\"nodes\":[{\"mesh\":0,\"name\":\"grid\"}],"
                  "\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":0,\"NORMAL\":1,\"TEXCOORD_0\":2},\"indices\":3}]}],"
                  "\"buffers\":[{\"byteLength\":%zu}],\"bufferViews\":["
                  "{\"buffer\":0,\"byteOffset\":%zu,\"byteLength\":%zu},{\"buffer\":0,\"byteOffset\":%zu,\"byteLength\":%zu},"
                  "{\"buffer\":0,\"byteOffset\":%zu,\"byteLength\":%zu},{\"buffer\":0,\"byteOffset\":%zu,\"byteLength\":%zu}],"
                  "\"accessors\":[{\"bufferView\":0,\"componentType\":5126,\"count\":%zu,\"type\":\"VEC3\"},"
                  "{\"bufferView\":1,\"componentType\":5126,\"count\":%zu,\"type\":\"VEC3\"},"
                  "{\"bufferView\":2,\"componentType\":5126,\"count\":%zu,\"type\":\"VEC2\"},"
                  "{\"bufferView\":3,\"componentType\":5125,\"count\":%zu,\"type\":\"SCALAR\"}]}",
                  bin.size(), o0, o1 - o0, o1, o2 - o1, o2, o3 - o2, o3, bin.size() - o3, nv, nv, nv, g.idx.size());
    // The JSON chunk must end on a multiple of 4, and trailing blanks leave it valid JSON.
    std::string js = json;
    while (js.size() % 4) js.push_back(' ');
    std::vector<uint8_t> out;
    put_u32(out, 0x46546C67u);
    put_u32(out, 2);
    // The total length counts the 12-byte file header and the 8-byte header of each chunk, besides
    // the padded contents.
    put_u32(out, uint32_t(12 + 8 + js.size() + 8 + bin.size()));
    put_u32(out, uint32_t(js.size()));
    put_u32(out, 0x4E4F534Au);
    out.insert(out.end(), js.begin(), js.end());
    // Already a multiple of 4, thanks to the padding in append.
    put_u32(out, uint32_t(bin.size()));
    put_u32(out, 0x004E4942u);
    out.insert(out.end(), bin.begin(), bin.end());
    return out;
}

bool write_file(const std::string& p, const void* d, size_t n) {
    FILE* f = std::fopen(p.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(d, 1, n, f) == n;
    // fclose stands first so that the file is closed even after a short write. Its result matters
    // too, since buffered bytes may reach the disk only then.
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) return 2;
    std::string mode = argv[1];
    if (mode == "glb") {
        int n = std::atoi(argv[4]);
        Grid g = make_grid(n, 0, 0);
        std::vector<uint8_t> glb = make_glb(g);
        if (!write_file(argv[2], glb.data(), glb.size())) return 1;
        // The same grid as OBJ, already in the Z-up frame the glTF lands in.
        FILE* f = std::fopen(argv[3], "w");
        if (!f) return 1;
        // Turns Y-up into Z-up: x, y, z becomes x, -z, y, so 1, 0.3, 0.5 is written as 1 -0.5 0.3.
        for (size_t i = 0; i < g.pos.size(); i += 3) std::fprintf(f, "v %g %g %g\n", g.pos[i], -g.pos[i + 2], g.pos[i + 1]);
        // glTF counts v from the top of the image and OBJ from the bottom, hence 1 - v.
        for (size_t i = 0; i < g.uv.size(); i += 2) std::fprintf(f, "vt %g %g\n", g.uv[i], 1 - g.uv[i + 1]);
        // One normal per vertex, though all are equal, lets a face use the same number for
        // position, texture and normal.
        for (size_t i = 0; i < g.nrm.size(); i += 3) std::fprintf(f, "vn 0 0 1\n");
        // OBJ numbers its vertices from 1, glTF from 0.
        for (size_t i = 0; i < g.idx.size(); i += 3)
            std::fprintf(f, "f %u/%u/%u %u/%u/%u %u/%u/%u\n", g.idx[i] + 1, g.idx[i] + 1, g.idx[i] + 1, g.idx[i + 1] + 1,
                         g.idx[i + 1] + 1, g.idx[i + 1] + 1, g.idx[i + 2] + 1, g.idx[i + 2] + 1, g.idx[i + 2] + 1);
        return std::fclose(f) == 0 ? 0 : 1;
    }
    if (mode == "tiles") {
        std::string folder = argv[2];
        int tiles = std::atoi(argv[3]), n = std::atoi(argv[4]);
        std::string children;
        for (int t = 0; t < tiles; ++t) {
            // 32 tiles to a row, each shifted by n * 0.5 units, half a unit more than its width.
            // With n = 100, t = 33 starts at 50, 50 and ends at 99.5, 99.5.
            Grid g = make_grid(n, (t % 32) * n * 0.5, (t / 32) * n * 0.5);
            std::vector<uint8_t> glb = make_glb(g);
            // The vertices stay small numbers relative to RTC_CENTER. The blanks align the GLB to
            // 8 bytes behind the 28-byte header: 28 + 58 = 86 needs two, so the table becomes 60
            // bytes long.
            std::string ft = "{\"BATCH_LENGTH\":0,\"RTC_CENTER\":[-2148000,4426000,4045000]}";
            while ((28 + ft.size()) % 8) ft.push_back(' ');
            std::vector<uint8_t> b = {'b', '3', 'd', 'm'};
            put_u32(b, 1);
            // The length covers the whole tile, header included. The three zeros after the table's
            // length declare its binary part and both batch table parts empty.
            put_u32(b, uint32_t(28 + ft.size() + glb.size()));
            put_u32(b, uint32_t(ft.size()));
            put_u32(b, 0);
            put_u32(b, 0);
            put_u32(b, 0);
            b.insert(b.end(), ft.begin(), ft.end());
            b.insert(b.end(), glb.begin(), glb.end());
            std::string name = "t" + std::to_string(t) + ".b3dm";
            if (!write_file(folder + "/" + name, b.data(), b.size())) return 1;
            children += std::string(t ? "," : "") + "{\"geometricError\":0,\"content\":{\"uri\":\"" + name + "\"}}";
        }
        std::string ts = "{\"asset\":{\"version\":\"1.0\"},\"geometricError\":10,\"root\":{\"geometricError\":10,\"children\":[" +
                         children + "]}}";
        // Written last, so the tile set is listed only after every tile it names has been written.
        return write_file(folder + "/tileset.json", ts.data(), ts.size()) ? 0 : 1;
    }
    if (mode == "points") {
        int tiles = std::atoi(argv[3]), n = std::atoi(argv[4]);
        FILE* f = std::fopen(argv[2], "w");
        if (!f) return 1;
        for (int t = 0; t < tiles; ++t) {
            // Repeats the layout of the tiles mode, so both runs need the same TILES and N to
            // describe the same grids.
            Grid g = make_grid(n, (t % 32) * n * 0.5, (t / 32) * n * 0.5);
            // RTC_CENTER plus the glTF position turned to Z-up.
            for (size_t i = 0; i < g.pos.size(); i += 3)
                std::fprintf(f, "%.4f %.4f %.4f\n", -2148000 + g.pos[i], 4426000 - g.pos[i + 2], 4045000 + g.pos[i + 1]);
        }
        return std::fclose(f) == 0 ? 0 : 1;
    }
    if (mode == "fanout") {
        std::string folder = argv[2];
        int levels = std::atoi(argv[3]);
        Grid g = make_grid(2, 0, 0);
        std::vector<uint8_t> glb = make_glb(g);
        // Node i names node i + 1 twice, and the mesh sits in the node numbered levels. The file
        // grows by one node a level while the paths double: 3 levels make 4 nodes, but 8 paths to
        // the mesh.
        std::string nodes;
        for (int i = 0; i < levels; ++i)
            nodes += "{\"children\":[" + std::to_string(i + 1) + "," + std::to_string(i + 1) + "]},";
        if (!write_file(folder + "/leaf.glb", glb.data(), glb.size())) return 1;
        std::string gltf = "{\"asset\":{\"version\":\"2.0\"},\"scenes\":[{\"nodes\":[0]}],\"nodes\":[" + nodes +
                           "{\"mesh\":0}],\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":0}}]}],"
                           "\"accessors\":[{\"bufferView\":0,\"componentType\":5126,\"count\":3,\"type\":\"VEC3\"}],"
                           "\"bufferViews\":[{\"buffer\":0,\"byteLength\":36}],\"buffers\":[{\"byteLength\":36,"
                           "\"uri\":\"data:application/octet-stream;base64,AAAAAAAAAAAAAAAAAACAPwAAAAAAAAAAAAAAAAAAgD8AAAAA\"}]}";
        if (!write_file(folder + "/fan.gltf", gltf.data(), gltf.size())) return 1;
        // The same doubling across files: with 2 levels, tileset.json names t1.json twice, t1.json
        // names t2.json twice, and t2.json holds leaf.glb, reached by 4 paths. With 0 levels
        // tileset.json names the leaf directly.
        for (int i = 0; i <= levels; ++i) {
            std::string name = i == 0 ? "tileset.json" : "t" + std::to_string(i) + ".json";
            std::string next = "t" + std::to_string(i + 1) + ".json";
            std::string t = i == levels ? "{\"root\":{\"content\":{\"uri\":\"leaf.glb\"}}}"
                                        : "{\"root\":{\"children\":[{\"content\":{\"uri\":\"" + next +
                                              "\"}},{\"content\":{\"uri\":\"" + next + "\"}}]}}";
            if (!write_file(folder + "/" + name, t.data(), t.size())) return 1;
        }
        return 0;
    }
    return 2;
}
