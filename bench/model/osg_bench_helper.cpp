// Data generator and reference of the tile-set benchmarks.
//   gen DIR N      writes N textured tiles under DIR/Data (PagedLOD trees of two levels)
//   many DIR N     writes N blocks of small tiles under DIR/Data, each a coarse
//                  tile whose PagedLOD names four fine quarters (5 tiles a
//                  block, 512 textured triangles and a 64 x 64 texture a fine tile)
//   copy IN OUT    reads every .osgb under IN and writes it under OUT, on all cores
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/PagedLOD>
#include <osg/Texture2D>
#include <osgDB/ReadFile>
#include <osgDB/Registry>
#include <osgDB/WriteFile>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

// A textured grid of `cells` x `cells` squares over `size` units; `seed`
// varies the texture from tile to tile.
static osg::ref_ptr<osg::Node> tile(double x0, double y0, double size, int cells, int tex, unsigned seed = 0) {
    // Builds the vertices row by row, then the triangles that index them, then the texture. The
    // ref_ptr holders keep each object alive until the geometry, the state set or the geode has
    // taken its own reference.
    osg::ref_ptr<osg::Geometry> g = new osg::Geometry;
    osg::ref_ptr<osg::Vec3Array> v = new osg::Vec3Array;
    osg::ref_ptr<osg::Vec2Array> uv = new osg::Vec2Array;
    const double step = size / cells;
    for (int j = 0; j <= cells; ++j)
        for (int i = 0; i <= cells; ++i) {
            // The height steps through 10.0 to 11.0 in tenths, so the surface is uneven yet the
            // same on every run.
            v->push_back(osg::Vec3(float(x0 + i * step), float(y0 + j * step), 10 + 0.1f * float((i * 7 + j * 3) % 11)));
            uv->push_back(osg::Vec2(float(i) / cells, float(j) / cells));
        }
    // The 16-bit indices limit a tile to 65536 vertices, that is 255 cells a side; the largest
    // grid asked for here, 128 cells, has 129 x 129 = 16641.
    osg::ref_ptr<osg::DrawElementsUShort> de = new osg::DrawElementsUShort(GL_TRIANGLES);
    for (int j = 0; j < cells; ++j)
        for (int i = 0; i < cells; ++i) {
            // The corners run counter-clockwise seen from above. With 16 cells a row holds 17
            // vertices, so i = 2, j = 1 gives a = 19, b = 20, c = 37, d = 36 and the triangles 19
            // 20 37 and 19 37 36.
            unsigned short a = j * (cells + 1) + i, b = a + 1, c = a + cells + 2, d = a + cells + 1;
            for (unsigned short k : {a, b, c, a, c, d}) de->push_back(k);
        }
    g->setVertexArray(v.get());
    g->setTexCoordArray(0, uv.get(), osg::Array::BIND_PER_VERTEX);
    g->addPrimitiveSet(de.get());
    osg::ref_ptr<osg::Image> img = new osg::Image;
    img->allocateImage(tex, tex, 1, GL_RGB, GL_UNSIGNED_BYTE);
    // Rows are packed without padding, so one flat loop fills the whole image. The cast keeps the
    // low byte: k = 300 with seed 0 gives 9300 ^ 2 = 9302, stored as 86. Seeds 256 apart therefore
    // give the same picture.
    for (int k = 0; k < tex * tex * 3; ++k) img->data()[k] = static_cast<unsigned char>((k * 31 + seed) ^ (k >> 7));
    img->setFileName("t.jpg");
    osg::ref_ptr<osg::StateSet> ss = new osg::StateSet;
    ss->setTextureAttributeAndModes(0, new osg::Texture2D(img.get()));
    g->setStateSet(ss.get());
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(g.get());
    return geode;
}

// IncludeData stores the pixels inside the .osgb, so a tile needs no t.jpg beside it. The returned
// holder lives until the end of the calling expression, which keeps the pointer from get() valid
// during the write.
static osg::ref_ptr<osgDB::Options> write_options() {
    return new osgDB::Options("WriteImageHint=IncludeData");
}

int main(int argc, char** argv) {
    // Each mode needs two operands after its name. Exit code 2 stands for a wrong call, here and
    // for an unknown mode at the end.
    if (argc < 4) return 2;
    std::string mode = argv[1];
    // plug-ins are loaded once before the threads start
    for (const char* ext : {"osgb", "jpg"}) osgDB::Registry::instance()->getReaderWriterForExtension(ext);
    if (mode == "gen") {
        std::string root = argv[2];
        int n = std::atoi(argv[3]);
        // Smallest square layout that holds all tiles: n = 10 gives side = 4, with the last places
        // left empty.
        int side = 1;
        while (side * side < n) ++side;
        // DIR must exist beforehand, because std::ofstream creates the file but no folders.
        std::ofstream(root + "/metadata.xml")
            << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<ModelMetadata version=\"1\">\n"
               "    <SRS>EPSG:4547</SRS>\n    <SRSOrigin>500000,3000000,0</SRSOrigin>\n</ModelMetadata>\n";
        // The shared counter hands each index to exactly one thread, and a thread ends when it
        // draws n or more. No lock is needed, since every index has a folder of its own.
        std::atomic<int> next{0};
        auto work = [&]() {
            for (int k = next++; k < n; k = next++) {
                // With side = 4, k = 6 falls in row 1, column 2: the folder is Tile_+002_+001 and
                // the tile's origin is 256, 128.
                int r = k / side, c = k % side;
                char name[64];
                std::snprintf(name, sizeof name, "Tile_+%03d_+%03d", c, r);
                std::string dir = root + "/Data/" + name;
                fs::create_directories(dir);
                // Half the tiles are the organisational top level of a tile,
                // half carry the geometry of its finest level.
                if (k % 2 == 0) {
                    osg::ref_ptr<osg::PagedLOD> lod = new osg::PagedLOD;
                    lod->addChild(tile(c * 128, r * 128, 16, 16, 32).get(), 0, 50);
                    lod->setFileName(1, std::string(name) + "_L21_0.osgb");
                    lod->setRange(1, 50, 1e30f);
                    osgDB::writeNodeFile(*lod, dir + "/" + name + ".osgb", write_options().get());
                } else {
                    // One square per unit: 128 x 128 squares make 32768 triangles, with a 256 x
                    // 256 texture.
                    osgDB::writeNodeFile(*tile(c * 128, r * 128, 128, 128, 256), dir + "/" + name + "_L21_0.osgb",
                                         write_options().get());
                }
            }
        };
        std::vector<std::thread> t;
        // hardware_concurrency() may return 0 when the count is unknown; max keeps at least one
        // worker.
        for (unsigned k = 0; k < std::max(1u, std::thread::hardware_concurrency()); ++k) t.emplace_back(work);
        // The workers use locals of this block by reference, so they must all have ended before it
        // is left.
        for (auto& th : t) th.join();
        return 0;
    }
    if (mode == "many") {
        const std::string root = argv[2];
        const int blocks = std::atoi(argv[3]);
        int side = 1;
        while (side * side < blocks) ++side;
        std::ofstream(root + "/metadata.xml")
            << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<ModelMetadata version=\"1\">\n"
               "    <SRS>EPSG:4547</SRS>\n    <SRSOrigin>500000,3000000,0</SRSOrigin>\n</ModelMetadata>\n";
        // A failed write is counted and the remaining files are still written; the count then
        // decides the exit code.
        std::atomic<int> next{0}, failed{0};
        auto work = [&]() {
            for (int k = next++; k < blocks; k = next++) {
                const int r = k / side, c = k % side;
                char name[64];
                std::snprintf(name, sizeof name, "Tile_+%03d_+%03d", c, r);
                const std::string dir = root + "/Data/" + name;
                fs::create_directories(dir);
                const double x = c * 64.0, y = r * 64.0;
                osg::ref_ptr<osg::PagedLOD> lod = new osg::PagedLOD;
                // Child 0 is the coarse tile held in the file itself, 8 squares over 64 units. The
                // four quarters follow as children 1 to 4, hence q + 1 below.
                lod->addChild(tile(x, y, 64, 8, 32, unsigned(k)), 0, 400);
                for (int q = 0; q < 4; ++q) {
                    // A bare file name is enough, as the five files of a block share one folder.
                    const std::string child = std::string(name) + "_L18_" + std::to_string(q) + ".osgb";
                    lod->setFileName(q + 1, child);
                    lod->setRange(q + 1, 0, 200);
                    // q % 2 picks the column and q / 2 the row: q = 2 starts at x, y + 32 and q =
                    // 3 at x + 32, y + 32.
                    auto fine = tile(x + 32 * (q % 2), y + 32 * (q / 2), 32, 16, 64, unsigned(k * 4 + q));
                    if (!osgDB::writeNodeFile(*fine, dir + "/" + child, write_options().get())) ++failed;
                }
                if (!osgDB::writeNodeFile(*lod, dir + "/" + name + "_L17_0.osgb", write_options().get())) ++failed;
            }
        };
        std::vector<std::thread> t;
        for (unsigned k = 0; k < std::max(1u, std::thread::hardware_concurrency()); ++k) t.emplace_back(work);
        for (auto& th : t) th.join();
        return failed ? 1 : 0;
    }
    if (mode == "copy") {
        std::string in = argv[2], out = argv[3];
        std::vector<fs::path> files;
        // The list is complete before the first thread starts and does not change afterwards, so
        // the workers read it without a lock and files written under OUT are not picked up.
        for (auto& e : fs::recursive_directory_iterator(in))
            if (e.path().extension() == ".osgb") files.push_back(e.path());
        std::atomic<size_t> next{0};
        std::atomic<int> failed{0};
        auto work = [&]() {
            for (size_t k = next++; k < files.size(); k = next++) {
                // Keeps the folder structure: IN/Data/A/x.osgb becomes OUT/Data/A/x.osgb.
                fs::path target = fs::path(out) / fs::relative(files[k], in);
                // Several workers may ask for the same folder; one that already exists is no
                // error.
                fs::create_directories(target.parent_path());
                osg::ref_ptr<osg::Node> node = osgDB::readRefNodeFile(files[k].string());
                // An unreadable file gives a null node, which is counted like a failed write and
                // never dereferenced.
                if (!node || !osgDB::writeNodeFile(*node, target.string(), write_options().get())) ++failed;
            }
        };
        std::vector<std::thread> t;
        for (unsigned k = 0; k < std::max(1u, std::thread::hardware_concurrency()); ++k) t.emplace_back(work);
        for (auto& th : t) th.join();
        return failed ? 1 : 0;
    }
    return 2;
}
