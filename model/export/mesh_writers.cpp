// The texture atlas and the single-file writers (OBJ with MTL, binary PLY,
// binary STL, and the scene-graph plug-in formats).
#include "core/platform/platform.h"
#include "model/export/export_util.h"
#include "model/export/model_export.h"
#include "model/input/image_write.h"
#include "model/input/model_metadata.h"
#include "model/tile_batch.h"
#include "model/tileset.h"

#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Group>
#include <osg/Image>
#include <osg/Texture2D>
#include <osgDB/FileNameUtils>
#include <osgDB/ReadFile>
#include <osgDB/Registry>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>

namespace lq {

namespace {

// Side of a square page in pixels. It bounds the packing and also divides the rewritten texture
// coordinates, so both must use the same value. The largest texture admitted is 4092 on a side,
// because 4 pixels are added for the margin.
constexpr int kPage = 4096;

// State one export carries from gathering to finish. writer_prologue fills it, build_texture_atlas
// rewrites the meshes and adds its pages to the written list, and fail_export uses that list to
// clean up.
struct Prologue {
    std::string folder, stem;
    std::vector<CollectedMesh> meshes;
    std::vector<std::string> written;  // files to take away when the export fails
    size_t far_tiles = 0;              // double-precision tiles left out
    std::vector<std::string> unreadable;  // tiles the reader could not read, as named to the user
};

// Shared first step of the writers. When it returns false it has already removed what was written,
// so callers return at once without going through fail_export.
bool writer_prologue(const char* input, const char* output, Prologue* p, std::string* err,
                     ProgressFn progress, void* user) {
    if (!output || !*output) {
        *err = "输出路径为空";
        return false;
    }
    p->folder = mx::folder_of(output);
    p->stem = export_file_stem(input, output);
    std::vector<std::string> tiles;
    std::string base, e;
    // Checked before any folder is made or file written, since textures land in the output folder
    // and could replace the tiles being read. A failed listing is not reported here: its text in e
    // is dropped and collection below runs with the caller's err.
    if (collect_model_files(input, &tiles, &base, &e) &&
        (mx::folder_touches_input(p->folder, base, tiles) || output_file_is_input(output, tiles))) {
        *err = kOutputIsInput;
        return false;
    }
    make_dirs(p->folder);
    if (!collect_osgb_meshes(input, &p->meshes, p->folder, p->stem, err, progress, user, &p->written, &p->far_tiles,
                             &p->unreadable)) {
        // Collection may have written some textures before it failed, so those go too.
        mx::remove_files(p->written);
        return false;
    }
    return true;
}

// Collected meshes hold only whole, in-range triangles; records built
// elsewhere are held to the same rule here, so no writer reads past xyz.
bool tri_ok(const CollectedMesh& m, size_t k) {
    // The bound on k comes first, so the three index reads stay inside the array even for a
    // trailing partial triple. Repeated indices pass: with 3 vertices, 0 0 0 is accepted.
    const size_t nv = m.vertex_count();
    return k + 2 < m.indices.size() && m.indices[k] < nv && m.indices[k + 1] < nv && m.indices[k + 2] < nv;
}

// PLY and STL state their face count ahead of the records, so this count must apply the same test
// as the loops that write them. A skipped triangle adds 0, a kept one adds 1.
uint64_t triangle_count(const CollectedMesh& m) {
    uint64_t n = 0;
    for (size_t k = 0; k + 2 < m.indices.size(); k += 3) n += tri_ok(m, k);
    return n;
}

// Returns false so that a caller can undo and leave in one statement. Only files in the written
// list are removed; the export's own file is not handled here.
bool fail_export(Prologue& p, std::string* err, const std::string& text) {
    mx::remove_files(p.written);
    *err = text;
    return false;
}

// Textures and atlas pages are written without a flush each: before the
// export's own file is put in place, they are made durable in one flush.
bool side_files_durable(const Prologue& p) {
    // With no side files there is nothing to flush, and the export goes straight on.
    return p.written.empty() || sync_file_system(p.folder);
}

// The placement of a single-file export (its set's metadata.xml) goes beside
// it under its own name, as a reader finds it from the file: two exports into
// one folder keep one each. Written in full before the export's file and
// put in place after it; null when the set has none.
std::unique_ptr<mx::OutFile> placement_beside(const char* input, const char* output, std::string* path,
                                              std::string* err) {
    std::string src;
    // A missing, unopenable or unreadable metadata file gives null with err untouched, so the
    // export simply goes on without a placement.
    if (!find_metadata_xml(input, &src)) return nullptr;
    std::ifstream in(src, std::ios::binary);
    if (!in) return nullptr;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return nullptr;
    *path = placement_metadata_path(output);
    auto f = std::make_unique<mx::OutFile>(*path);
    f->text(text);
    // The file is returned even after a failure, and null is an ordinary result, so callers must
    // test the error text and not the pointer. Committing is left to them.
    if (!f->is_open() || f->failed()) *err = write_failed_text(*path);
    return f;
}

}  // namespace

// ---- texture atlas ----

namespace {
// The name is relative to the texture folder and is also the key in the placed and copied sets.
struct AtlasSource {
    std::string name;
    int32_t width = 0, height = 0;
};
// Here w and h include a margin of 2 pixels on each side: the image itself starts at x + 2, y + 2
// and measures w - 4 by h - 4. The source field indexes the sorted source list, which must not be
// reordered once packing has begun.
struct AtlasSlot {
    int32_t x = 0, y = 0, w = 0, h = 0, source = 0;
};
// Packing state of one page, filled in horizontal shelves: cursor_x is where the next slot starts,
// shelf_y the edge of the current shelf, and shelf_height its tallest slot so far.
struct AtlasPage {
    int32_t cursor_x = 2, shelf_y = 2, shelf_height = 0;
    std::vector<AtlasSlot> slots;
};
osg::ref_ptr<osg::Image> read_image(const std::string& path) {
    return osgDB::readRefImageFile(path, osgDB::Registry::instance()->getOptions());
}
}  // namespace

// Packs textures into shared pages, then rewrites the meshes' coordinates and texture names to
// match. Textures left out keep their own file and are no error; false means a page could not be
// written, with the reason in msg. The written list may be null.
bool build_texture_atlas(std::vector<CollectedMesh>* meshes, const std::string& folder,
                         const std::string& stem, std::string* msg, std::vector<std::string>* written) {
    std::vector<AtlasSource> sources;
    std::set<std::string> listed;
    for (const auto& m : *meshes) {
        // Oversized textures are listed as well as packable ones, so meshes sharing one do not
        // load it again.
        if (m.texture.empty() || listed.count(m.texture)) continue;
        // Only the size is kept: a tile set has tens of thousands of
        // textures, and each is read again when its page is composed.
        osg::ref_ptr<osg::Image> img = read_image(mx::join(folder, m.texture));
        if (!img || img->s() <= 0 || img->t() <= 0) continue;
        listed.insert(m.texture);
        // A texture that does not fit a page keeps its own file: cut to the
        // page, its coordinates would run into its neighbours.
        if (img->s() + 4 > kPage || img->t() + 4 > kPage) continue;
        sources.push_back({m.texture, img->s(), img->t()});
    }
    // With nothing to pack, the meshes keep their names and coordinates and the call still
    // succeeds.
    if (sources.empty()) return true;
    // Tallest first, so the first slot on a shelf fixes its height and later ones waste little.
    // The stable sort keeps equal sizes in mesh order, which makes the page layout repeatable.
    std::stable_sort(sources.begin(), sources.end(), [](const AtlasSource& a, const AtlasSource& b) {
        if (a.height != b.height) return a.height > b.height;
        return a.width > b.width;
    });
    std::vector<AtlasPage> pages;
    // Texture name to page index and slot, needed again when the coordinates are rewritten.
    std::map<std::string, std::pair<int32_t, AtlasSlot>> placed;
    for (size_t s = 0; s < sources.size(); ++s) {
        const int32_t w = sources[s].width, h = sources[s].height;
        bool done = false;
        // Earlier pages are tried first, so a small texture can still fill a gap left at the end
        // of an older page.
        for (size_t pi = 0; pi < pages.size() && !done; ++pi) {
            AtlasPage& pg = pages[pi];
            // The shelf is full, so a new one opens above it. With 1000 by 500 textures the slots
            // start at x = 2, 1006, 2010 and 3014; a fifth would need 4018 + 1004 pixels, so it
            // moves to x = 2 on the shelf at y = 2 + 504 + 2 = 508.
            if (pg.cursor_x + w + 4 > kPage) {
                pg.cursor_x = 2;
                pg.shelf_y += pg.shelf_height + 2;
                pg.shelf_height = 0;
            }
            // The width is tested again because a texture 4091 or 4092 wide fails even on an empty
            // shelf. Such a texture falls through to a page of its own below.
            if (pg.cursor_x + w + 4 <= kPage && pg.shelf_y + h + 4 <= kPage) {
                AtlasSlot sl{pg.cursor_x, pg.shelf_y, w + 4, h + 4, int32_t(s)};
                pg.slots.push_back(sl);
                pg.cursor_x += w + 4;
                pg.shelf_height = std::max(pg.shelf_height, h + 4);
                placed[sources[s].name] = {int32_t(pi), sl};
                done = true;
            }
        }
        // No fit test is needed here, as the size was limited when the sources were listed. A
        // 4092-pixel texture occupies pixels 4 to 4095 and so ends exactly at the page edge.
        if (!done) {
            AtlasPage pg;
            AtlasSlot sl{2, 2, w + 4, h + 4, int32_t(s)};
            pg.slots.push_back(sl);
            pg.cursor_x = w + 6;
            pg.shelf_y = 2;
            pg.shelf_height = h + 4;
            placed[sources[s].name] = {int32_t(pages.size()), sl};
            pages.push_back(std::move(pg));
        }
    }
    // Used both for the files written and for the names put into the meshes, so the two cannot
    // drift apart.
    auto page_name = [&](size_t i) { return stem + "_atlas_" + std::to_string(i) + ".jpg"; };
    // Textures whose pixels really reached a page. Rewriting coordinates and deleting source files
    // both depend on this set, not on the planned placement.
    std::set<std::string> copied;
    for (size_t pi = 0; pi < pages.size(); ++pi) {
        osg::ref_ptr<osg::Image> page = new osg::Image;
        page->allocateImage(kPage, kPage, 1, GL_RGB, GL_UNSIGNED_BYTE);
        // Rows without padding, so the page is exactly 4096 * 4096 * 3 bytes, the size cleared
        // next. Margins and unused areas stay black.
        page->setPacking(1);
        std::memset(page->data(), 0, size_t(kPage) * kPage * 3);
        for (const AtlasSlot& sl : pages[pi].slots) {
            const AtlasSource& src = sources[size_t(sl.source)];
            osg::ref_ptr<osg::Image> img = read_image(mx::join(folder, src.name));
            osg::ref_ptr<osg::Image> rgb = img ? rgb_copy_for_jpeg(*img) : nullptr;
            // The image is read a second time here. If that fails or its size has changed, its
            // slot stays black and its meshes keep their own texture file.
            if (!rgb || rgb->s() != src.width || rgb->t() != src.height) continue;
            // Rows are copied in the toolkit's own order (row 0 at v = 0), so
            // that v maps to slot row height * v as the coordinates say.
            for (int i = 0; i < src.height; ++i)
                std::memcpy(page->data(sl.x + 2, sl.y + 2 + i), rgb->data(0, i), size_t(src.width) * 3);
            copied.insert(src.name);
        }
        const std::string name = page_name(pi);
        const std::string path = mx::join(folder, name);
        std::string e;
        const ImageWriteResult r = write_image_file(*page, path, false, &e);
        if (r != ImageWriteResult::Written) {
            *msg = r == ImageWriteResult::WriteFailed ? e : "图集 " + name + " 写入失败";
            return false;
        }
        if (written) written->push_back(path);
    }
    // Runs only after all pages are written, so a failed page leaves the meshes unchanged.
    for (auto& m : *meshes) {
        if (m.texture.empty() || !m.has_uv) continue;
        auto it = placed.find(m.texture);
        if (it == placed.end() || !copied.count(m.texture)) continue;
        const AtlasSlot& sl = it->second.second;
        // Removes the margin to get back the image size. For a 1024 by 512 texture in the slot at
        // 2, 2, u = 0.5 becomes (4 + 512) / 4096 = 0.126, and v = 1 gives the same value.
        const float w = float(sl.w - 4), h = float(sl.h - 4);
        for (size_t k = 0; k + 1 < m.uv.size(); k += 2) {
            m.uv[k] = (float(sl.x + 2) + w * m.uv[k]) / float(kPage);
            m.uv[k + 1] = (float(sl.y + 2) + h * m.uv[k + 1]) / float(kPage);
        }
        m.texture = page_name(size_t(it->second.first));
    }
    // A packed file is taken away only when no mesh still names it (a mesh
    // without coordinates keeps its own texture file).
    std::set<std::string> still_named;
    for (const auto& m : *meshes)
        if (!m.texture.empty()) still_named.insert(m.texture);
    for (const auto& src : sources) {
        // A source with such a name could be the very page just written, so it is left in place.
        if (src.name.find("_atlas_") != std::string::npos) continue;
        if (!copied.count(src.name) || still_named.count(src.name)) continue;
        std::remove(mx::join(folder, src.name).c_str());
    }
    return true;
}

// ---- OBJ ----

bool write_obj_file(const std::vector<CollectedMesh>& meshes, const std::string& path,
                    const std::string& mtl_path, const std::string& mtl_name, std::string* err) {
    mx::OutFile f(path);
    if (!f.is_open()) {
        *err = "无法创建 OBJ 文件";
        return false;
    }
    // The library is named without a folder, so it has to lie beside the OBJ file.
    f.text("mtllib " + mtl_name + "\n");
    std::string line;
    for (const auto& m : meshes) {
        for (size_t k = 0; k + 2 < m.xyz.size(); k += 3) {
            line = "v " + mx::fixed(m.xyz[k], 6) + " " + mx::fixed(m.xyz[k + 1], 6) + " " +
                   mx::fixed(m.xyz[k + 2], 6) + "\n";
            f.text(line);
        }
        if (m.has_uv)
            for (size_t k = 0; k + 1 < m.uv.size(); k += 2) {
                line = "vt " + mx::fixed(m.uv[k], 6) + " " + mx::fixed(m.uv[k + 1], 6) + "\n";
                f.text(line);
            }
    }
    // OBJ numbers vertices from 1 across the whole file, not per mesh. Texture coordinates have
    // their own count, since meshes without them write no vt lines: after a plain mesh of 4
    // vertices, index 0 of a textured second mesh is written as 5/1.
    uint32_t vbase = 1;
    uint64_t tbase = 1;
    for (size_t j = 0; j < meshes.size(); ++j) {
        const auto& m = meshes[j];
        // Materials are named by mesh position, so this loop and the newmtl loop below must number
        // the meshes alike.
        f.text("usemtl " + std::to_string(j) + "\n");
        const bool uv = m.has_uv && !m.uv.empty();
        for (size_t k = 0; k + 2 < m.indices.size(); k += 3) {
            if (!tri_ok(m, k)) continue;
            line = "f";
            for (int c = 0; c < 3; ++c) {
                uint32_t a = m.indices[k + size_t(c)];
                line += " " + std::to_string(vbase + a);
                if (uv) line += "/" + std::to_string(tbase + a);
            }
            line += "\n";
            f.text(line);
        }
        // Advances by all vertices of the mesh, used by a face or not, because a v line was
        // written for each.
        vbase += uint32_t(m.vertex_count());
        if (uv) tbase += m.uv.size() / 2;
    }
    mx::OutFile mtl(mtl_path);
    if (mtl.is_open()) {
        for (size_t j = 0; j < meshes.size(); ++j) {
            // White leaves a texture's colours as they are, since the map is multiplied by Kd;
            // untextured meshes get a plain grey.
            const bool t = !meshes[j].texture.empty();
            mtl.text("newmtl " + std::to_string(j) + "\nKa 1 1 1\nKd " + (t ? "1 1 1" : "0.7 0.7 0.7") +
                     "\nd 1\nillum 1\nNs 0\n");
            if (t) mtl.text("map_Kd " + meshes[j].texture + "\n");
        }
        // The library is put in place before the OBJ that names it. A failure here returns with
        // the OBJ still uncommitted.
        if (!mtl.commit()) {
            *err = write_failed_text(mtl_path);
            return false;
        }
    }
    if (!f.commit()) {
        // The library is already in place by now, so it is taken away again rather than left
        // without its OBJ.
        std::remove(mtl_path.c_str());
        *err = write_failed_text(path);
        return false;
    }
    return true;
}

bool write_obj_model(const char* input, const char* output, std::string* err, ProgressFn progress,
                     void* user) {
    Prologue p;
    if (!writer_prologue(input, output, &p, err, progress, user)) return false;
    std::string msg;
    // The atlas comes first because it changes the texture names and coordinates written below,
    // and its pages join the files flushed together.
    if (!build_texture_atlas(&p.meshes, p.folder, p.stem, &msg, &p.written)) return fail_export(p, err, msg);
    const std::string mtl_name = p.stem + ".mtl";
    std::string side_path;
    std::unique_ptr<mx::OutFile> side = placement_beside(input, output, &side_path, &msg);
    // Covers a placement that could not be written; a set without one leaves msg empty.
    if (!msg.empty()) return fail_export(p, err, msg);
    if (!side_files_durable(p)) return fail_export(p, err, write_failed_text(output));
    if (!write_obj_file(p.meshes, output, mx::join(p.folder, mtl_name), mtl_name, &msg))
        return fail_export(p, err, msg);
    if (side && !side->commit()) return fail_export(p, err, write_failed_text(side_path));
    if (progress) progress(100, user);
    // Counts meshes that have a texture, not distinct image files. On success err carries the
    // summary text, so callers must judge by the return value.
    uint32_t textured = 0;
    for (const auto& m : p.meshes) textured += m.texture.empty() ? 0 : 1;
    *err = fmt("OBJ 导出完成: %zu 个几何、%u 个纹理", p.meshes.size(), textured) + far_tiles_note(p.far_tiles) + unreadable_tiles_note(p.unreadable);
    return true;
}

// ---- PLY ----

bool write_ply_file(const std::vector<CollectedMesh>& meshes, const std::string& path,
                    size_t* texture_count, std::string* err) {
    uint64_t V = 0, F = 0;
    std::vector<std::string> textures;
    std::map<std::string, int32_t> tex_index;
    for (const auto& m : meshes) {
        V += m.vertex_count();
        F += triangle_count(m);
        // Textures are numbered by first appearance. The TextureFile comments in the header follow
        // the same order, which is what gives a face's texnumber its meaning.
        if (!m.texture.empty() && !tex_index.count(m.texture)) {
            tex_index[m.texture] = int32_t(textures.size());
            textures.push_back(m.texture);
        }
    }
    // Vertex indices are stored as 32-bit unsigned values, so this limit also keeps the running
    // base of each mesh from wrapping.
    if (V > 0xFFFFFFFFull) {
        *err = "顶点数超过 PLY 索引范围";
        return false;
    }
    mx::OutFile f(path);
    if (!f.is_open()) {
        *err = "无法创建 PLY 文件";
        return false;
    }
    std::string h = "ply\nformat binary_little_endian 1.0\n";
    for (const auto& t : textures) h += "comment TextureFile " + t + "\n";
    h += "element vertex " + std::to_string(V) + "\nproperty float x\nproperty float y\nproperty float z\n";
    h += "element face " + std::to_string(F) +
         "\nproperty list uchar uint vertex_indices\nproperty list uchar float texcoord\nproperty int "
         "texnumber\nend_header\n";
    f.text(h);
    // Binary PLY has no markers between elements: the vertices must come first and match the
    // declared count, or the faces would be read from the wrong offset.
    for (const auto& m : meshes)
        for (float x : m.xyz) f.f32(x);
    uint32_t base = 0;
    for (const auto& m : meshes) {
        int32_t texnumber = m.texture.empty() ? 0 : tex_index[m.texture];
        for (size_t k = 0; k + 2 < m.indices.size(); k += 3) {
            if (!tri_ok(m, k)) continue;
            f.u8(3);
            for (int c = 0; c < 3; ++c) f.u32(m.indices[k + size_t(c)] + base);
            // Three u, v pairs, stored per corner. A face record is 1 + 12 + 1 + 24 + 4 = 42
            // bytes.
            f.u8(6);
            for (int c = 0; c < 3; ++c) {
                size_t i = m.indices[k + size_t(c)];
                // A corner without coordinates still writes two zeros, so that the list keeps its
                // declared six values.
                bool have = m.has_uv && 2 * i + 1 < m.uv.size();
                f.f32(have ? m.uv[2 * i] : 0.0f);
                f.f32(have ? m.uv[2 * i + 1] : 0.0f);
            }
            f.i32(texnumber);
        }
        base += uint32_t(m.vertex_count());
    }
    if (!f.commit()) {
        *err = write_failed_text(path);
        return false;
    }
    *texture_count = textures.size();
    return true;
}

bool write_ply_model(const char* input, const char* output, std::string* err, ProgressFn progress,
                     void* user) {
    Prologue p;
    if (!writer_prologue(input, output, &p, err, progress, user)) return false;
    std::string msg;
    if (!build_texture_atlas(&p.meshes, p.folder, p.stem, &msg, &p.written)) return fail_export(p, err, msg);
    size_t ntex = 0;
    std::string side_path;
    std::unique_ptr<mx::OutFile> side = placement_beside(input, output, &side_path, &msg);
    if (!msg.empty()) return fail_export(p, err, msg);
    // Atlas pages must be durable before the PLY that names them appears under its final name.
    if (!side_files_durable(p)) return fail_export(p, err, write_failed_text(output));
    if (!write_ply_file(p.meshes, output, &ntex, &msg)) return fail_export(p, err, msg);
    if (side && !side->commit()) return fail_export(p, err, write_failed_text(side_path));
    if (progress) progress(100, user);
    size_t V = 0, F = 0;
    for (const auto& m : p.meshes) V += m.vertex_count(), F += triangle_count(m);
    *err = fmt("PLY 导出完成: %zu 顶点、%zu 面、%zu 纹理（binary 带纹理）", V, F, ntex) + far_tiles_note(p.far_tiles) + unreadable_tiles_note(p.unreadable);
    return true;
}

// ---- STL ----

bool write_stl_file(const std::vector<CollectedMesh>& meshes, const std::string& path,
                    uint64_t* triangles, std::string* err) {
    uint64_t T = 0;
    for (const auto& m : meshes) T += triangle_count(m);
    // The triangle count field of binary STL has 32 bits.
    if (T > 0xFFFFFFFFull) {
        *err = "三角形数超过 STL 上限";
        return false;
    }
    mx::OutFile f(path);
    if (!f.is_open()) {
        *err = "无法创建 STL 文件";
        return false;
    }
    // The header is a fixed 80 bytes, zero-filled after the title, whose terminator is not copied.
    // Many readers take a file beginning with "solid" for the text form, so the title must not
    // start with that word.
    char header[80] = {0};
    static const char kTitle[] = "Tavro3D Viewer OSGB->STL export";
    std::memcpy(header, kTitle, sizeof kTitle - 1);
    f.write(header, 80);
    f.u32(uint32_t(T));
    for (const auto& m : meshes) {
        for (size_t k = 0; k + 2 < m.indices.size(); k += 3) {
            if (!tri_ok(m, k)) continue;
            const float* p[3];
            // These point straight into xyz, three floats per vertex; tri_ok above is what makes
            // the offsets valid.
            for (int c = 0; c < 3; ++c) p[c] = &m.xyz[size_t(m.indices[k + size_t(c)]) * 3];
            float e1[3], e2[3], n[3];
            for (int a = 0; a < 3; ++a) e1[a] = p[1][a] - p[0][a], e2[a] = p[2][a] - p[0][a];
            // The cross product of two edges, so the normal follows the winding: corners (0,0,0),
            // (1,0,0), (0,1,0) give (0,0,1).
            n[0] = e1[1] * e2[2] - e1[2] * e2[1];
            n[1] = e1[2] * e2[0] - e1[0] * e2[2];
            n[2] = e1[0] * e2[1] - e1[1] * e2[0];
            float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
            // A triangle with almost no area gets a zero normal instead of a division by nearly
            // zero, and is still written because it was counted in the header.
            for (int a = 0; a < 3; ++a) f.f32(len > 1e-12f ? n[a] / len : 0.0f);
            for (int c = 0; c < 3; ++c)
                for (int a = 0; a < 3; ++a) f.f32(p[c][a]);
            // The attribute byte count, which closes a record of 12 + 36 + 2 = 50 bytes. The whole
            // file is 84 + 50 * T bytes.
            f.u16(0);
        }
    }
    if (!f.commit()) {
        *err = write_failed_text(path);
        return false;
    }
    *triangles = T;
    return true;
}

bool write_stl_model(const char* input, const char* output, std::string* err, ProgressFn progress,
                     void* user) {
    Prologue p;
    if (!writer_prologue(input, output, &p, err, progress, user)) return false;
    uint64_t T = 0;
    std::string msg;
    // STL holds neither textures nor coordinates, so no atlas is built here and no placement file
    // is written.
    if (!side_files_durable(p)) return fail_export(p, err, write_failed_text(output));
    if (!write_stl_file(p.meshes, output, &T, &msg)) return fail_export(p, err, msg);
    if (progress) progress(100, user);
    *err = fmt("STL 导出完成: %zu 个三角形（二进制，无纹理）", size_t(T)) + far_tiles_note(p.far_tiles) + unreadable_tiles_note(p.unreadable);
    return true;
}

// ---- plug-in formats ----

osg::ref_ptr<osg::Group> build_export_geode(const std::vector<CollectedMesh>& meshes,
                                            const std::string& texture_folder) {
    osg::ref_ptr<osg::Group> group = new osg::Group;
    for (const auto& m : meshes) {
        // Meshes without a whole triangle add no child, which is how the caller recognises a set
        // with nothing to export.
        if (m.indices.size() < 3) continue;
        osg::ref_ptr<osg::Geometry> g = new osg::Geometry;
        osg::ref_ptr<osg::Vec3Array> v = new osg::Vec3Array;
        v->reserve(m.vertex_count());
        for (size_t k = 0; k + 2 < m.xyz.size(); k += 3) v->push_back({m.xyz[k], m.xyz[k + 1], m.xyz[k + 2]});
        g->setVertexArray(v.get());
        // Per-vertex binding needs exactly one pair per vertex; with any other count the geometry
        // goes out without coordinates.
        if (m.has_uv && m.uv.size() == 2 * m.vertex_count()) {
            osg::ref_ptr<osg::Vec2Array> t = new osg::Vec2Array;
            for (size_t k = 0; k + 1 < m.uv.size(); k += 2) t->push_back({m.uv[k], m.uv[k + 1]});
            g->setTexCoordArray(0, t.get(), osg::Array::BIND_PER_VERTEX);
        }
        osg::ref_ptr<osg::DrawElementsUInt> de = new osg::DrawElementsUInt(GL_TRIANGLES);
        de->reserve(m.indices.size());
        for (uint32_t i : m.indices) de->push_back(i);
        g->addPrimitiveSet(de.get());
        // An untextured mesh gets one colour for the whole geometry, while a textured one gets no
        // colour array. If its image cannot be read, the mesh is still exported, just without a
        // texture.
        if (m.texture.empty()) {
            osg::ref_ptr<osg::Vec4Array> c = new osg::Vec4Array;
            c->push_back({m.colour[0], m.colour[1], m.colour[2], 1.0f});
            g->setColorArray(c.get(), osg::Array::BIND_OVERALL);
        } else {
            osg::ref_ptr<osg::Image> img = read_image(mx::join(texture_folder, m.texture));
            if (img) {
                // The texture file lies beside the output: a format that
                // names its images names it relative to the output.
                img->setFileName(m.texture);
                osg::ref_ptr<osg::Texture2D> tex = new osg::Texture2D(img.get());
                // No atlas is built for these formats, so each mesh has its own image and
                // coordinates outside 0 to 1 can tile.
                tex->setWrap(osg::Texture::WRAP_S, osg::Texture::REPEAT);
                tex->setWrap(osg::Texture::WRAP_T, osg::Texture::REPEAT);
                tex->setFilter(osg::Texture::MIN_FILTER, osg::Texture::LINEAR_MIPMAP_LINEAR);
                tex->setFilter(osg::Texture::MAG_FILTER, osg::Texture::LINEAR);
                g->getOrCreateStateSet()->setTextureAttributeAndModes(0, tex.get(), osg::StateAttribute::ON);
            }
        }
        osg::ref_ptr<osg::Geode> geode = new osg::Geode;
        geode->addDrawable(g.get());
        group->addChild(geode.get());
    }
    return group;
}

bool export_via_osg_plugin(const char* input, const char* output, const char* extension,
                           std::string* err, ProgressFn progress, void* user) {
    Prologue p;
    if (!writer_prologue(input, output, &p, err, progress, user)) return false;
    osg::ref_ptr<osg::Group> group = build_export_geode(p.meshes, p.folder);
    // Tested before the output is touched, so an empty scene never replaces an existing file.
    if (group->getNumChildren() == 0) return fail_export(p, err, "无可用几何可导出");
    if (!side_files_durable(p)) return fail_export(p, err, write_failed_text(output));
    // Written beside the target and renamed, so a refused or failed write
    // leaves an existing file as it was.
    if (!write_model_file(*group, output, std::string())) {
        // With its plug-in there, the file was refused by the disk, not by
        // the format.
        const std::string ext = osgDB::getLowerCaseFileExtension(output);
        if (!ext.empty() && osgDB::Registry::instance()->getReaderWriterForExtension(ext))
            return fail_export(p, err, write_failed_text(output));
        return fail_export(p, err, fmt("写入失败（%s 插件不可用或格式不支持）", extension));
    }
    if (progress) progress(100, user);
    *err = fmt("%s 导出完成: %zu 个几何", extension, p.meshes.size()) + far_tiles_note(p.far_tiles) + unreadable_tiles_note(p.unreadable);
    return true;
}

}  // namespace lq
