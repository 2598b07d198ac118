// The two places where the layer meets OpenSceneGraph: reading meshes
// through its plug-ins, and writing the normalised project's tiles.
#include "model/input/image_write.h"
#include "model/input/mi_files.h"
#include "model/input/model_input.h"
#include "model/input/mesh_shift.h"
#include "model/input/model_metadata.h"
#include "model/input/ply_check.h"

#include "core/platform/platform.h"
#include "core/text/write_failed.h"
#include "model/tileset.h"

#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Group>
#include <osg/NodeVisitor>
#include <osg/Texture2D>
#include <osg/TriangleIndexFunctor>
#include <osgDB/ReadFile>
#include <osgDB/Registry>
#include <osgDB/WriteFile>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <unistd.h>

namespace lq {

namespace {

struct TriangleCollect {
    std::vector<uint32_t>* out = nullptr;
    void operator()(unsigned int a, unsigned int b, unsigned int c) {
        out->push_back(a);
        out->push_back(b);
        out->push_back(c);
    }
};

std::string mesh_file_stem(const std::string& name) {
    // Mesh names come from the model file (glTF node names): "../x" or a
    // name with separators must not leave the project folder.
    std::string s = cut_utf8_text(name, 120);
    for (char& c : s) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' ||
            c == '>' || c == '|')
            c = '_';
    }
    if (s.empty()) s = "mesh";
    if (s[0] == '.') s[0] = '_';
    return s;
}

osg::Texture::WrapMode to_osg_wrap(int32_t gl) {
    switch (gl) {
        case 0x2901: return osg::Texture::REPEAT;
        case 0x8370: return osg::Texture::MIRROR;
        case 0x812F: return osg::Texture::CLAMP_TO_EDGE;
        case 0x812D: return osg::Texture::CLAMP_TO_BORDER;
        default: return osg::Texture::CLAMP;
    }
}

// An array of a geometry in single or double precision, as the file keeps
// it (double arrays hold map coordinates exactly); elements come out in
// double either way.
template <class Float, class Double>
class EitherArray {
public:
    explicit EitherArray(osg::Array* a)
        : f_(dynamic_cast<const Float*>(a)), d_(f_ ? nullptr : dynamic_cast<const Double*>(a)) {}
    size_t size() const { return f_ ? f_->size() : d_ ? d_->size() : 0; }
    explicit operator bool() const { return f_ || d_; }
    void drop() { f_ = nullptr, d_ = nullptr; }
    typename Double::ElementDataType operator[](size_t j) const {
        return f_ ? typename Double::ElementDataType((*f_)[j]) : (*d_)[j];
    }

private:
    const Float* f_;
    const Double* d_;
};

// The names an OBJ file and its material libraries give to other files
// ("mtllib", "map_Kd" and the other maps): the cache watches them too.
void log_obj_references(const std::string& path, ModelReadLog* log) {
    if (!log) return;
    const std::string folder = path_parent_folder(path);
    auto scan = [&](const std::string& file, bool obj) {
        std::string text;
        if (!read_file_text(file, text)) return std::vector<std::string>{};
        std::vector<std::string> libs;
        size_t pos = 0;
        while (pos < text.size()) {
            size_t end = text.find('\n', pos);
            if (end == std::string::npos) end = text.size();
            std::string line = text.substr(pos, end - pos);
            pos = end + 1;
            while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
            size_t a = line.find_first_not_of(" \t");
            if (a == std::string::npos) continue;
            line.erase(0, a);
            const bool lib = obj && line.compare(0, 7, "mtllib ") == 0;
            const bool map = !obj && line.compare(0, 4, "map_") == 0;
            if (!lib && !map) continue;
            size_t sp = line.find_last_of(" \t");
            std::string name = line.substr(sp + 1);
            if (name.empty()) continue;
            for (char& c : name)
                if (c == '\\') c = '/';
            std::string full = name[0] == '/' ? name : join_folder_path(folder, name);
            log_file(log, full);
            if (lib) libs.push_back(full);
        }
        return libs;
    };
    for (const std::string& lib : scan(path, true)) scan(lib, false);
}

}  // namespace

// Overrides apply(osg::Geometry&) rather than apply(osg::Geode&): since
// OpenSceneGraph 3.4 a geometry may hang directly below a group, and it is
// then reached only this way; one below a geode arrives here as well.
class MeshVisitor : public osg::NodeVisitor {
public:
    // `shift` was taken out of the positions the plug-in read (map
    // coordinates, see shift_text_mesh); the meshes hold it as their anchor.
    MeshVisitor(ModelScene& scene, const std::string& work_folder, const std::string& input_path, ModelReadLog* log,
                const double shift[3])
        : osg::NodeVisitor(osg::NodeVisitor::TRAVERSE_ALL_CHILDREN),
          scene_(scene),
          work_folder_(work_folder),
          input_path_(input_path),
          log_(log),
          shift_(shift[0], shift[1], shift[2]) {}

    void apply(osg::Geometry& geom) override {
        add_geometry(geom);
        traverse(geom);
    }

private:
    void add_geometry(osg::Geometry& geom) {
        osg::Matrixd world = osg::computeLocalToWorld(getNodePath(), true);
        EitherArray<osg::Vec3Array, osg::Vec3dArray> verts(geom.getVertexArray());
        if (!verts.size()) return;
        const size_t n = verts.size();
        std::vector<uint32_t> tri;
        // Strips, fans and quads become real triangles; lines and points add
        // nothing. Every index width and DrawArrayLengths go through here.
        osg::TriangleIndexFunctor<TriangleCollect> f;
        f.out = &tri;
        geom.accept(f);
        ModelMesh mesh;
        mesh.indices = std::move(tri);
        mesh.vertices.resize(n);
        if (!drop_bad_triangles(mesh) || mesh.indices.empty()) return;
        char name[32];
        std::snprintf(name, sizeof name, "mesh_%03d", counter_);
        ++counter_;
        mesh.name = name;

        // An attribute array shorter than the vertex array does not describe
        // these vertices; it counts as absent. An overall colour covers all.
        EitherArray<osg::Vec3Array, osg::Vec3dArray> normals(geom.getNormalArray());
        if (normals.size() < n) normals.drop();
        EitherArray<osg::Vec2Array, osg::Vec2dArray> uvs(geom.getTexCoordArray(0));
        if (uvs.size() < n) uvs.drop();
        EitherArray<osg::Vec4Array, osg::Vec4dArray> c4(geom.getColorArray());
        EitherArray<osg::Vec3Array, osg::Vec3dArray> c3(geom.getColorArray());
        bool overall = geom.getColorBinding() == osg::Geometry::BIND_OVERALL;
        auto colour_ok = [&](size_t size) { return overall ? size >= 1 : size >= n; };
        if (!colour_ok(c4.size())) c4.drop();
        if (!colour_ok(c3.size())) c3.drop();
        // Normals turn with the positions: through the inverse transpose of
        // the node path's matrix, keeping their length.
        // The shift goes through the node path's turn and scale, not its move.
        osg::Vec3d anchor = osg::Matrixd::transform3x3(shift_, world);
        // Positions in map coordinates (double arrays, or a node translation
        // that places the mesh) are kept relative to the first vertex, where
        // floats still hold millimetres; the rest goes into the anchor.
        osg::Vec3d base = world.preMult(verts[0]);
        if (!(std::fabs(base.x()) >= kFloatExactLimit || std::fabs(base.y()) >= kFloatExactLimit ||
              std::fabs(base.z()) >= kFloatExactLimit) ||
            !base.valid())
            base = osg::Vec3d(0, 0, 0);
        anchor += base;
        for (int k = 0; k < 3; ++k) mesh.anchor[k] = anchor[k];
        osg::Matrixd inverse = osg::Matrixd::inverse(world);
        const bool turn = !world.isIdentity() && inverse.valid();
        for (size_t j = 0; j < n; ++j) {
            MeshVertex& v = mesh.vertices[j];
            osg::Vec3d p = world.preMult(verts[j]) - base;
            for (int k = 0; k < 3; ++k) v.position[k] = static_cast<float>(p[k]);
            if (normals) {
                osg::Vec3d nv = normals[j];
                if (turn) {
                    const double len = nv.length();
                    nv = osg::Matrixd::transform3x3(inverse, nv);
                    const double nl = nv.length();
                    if (nl > 0 && std::isfinite(nl)) nv *= len / nl;
                    else nv = normals[j];
                }
                for (int k = 0; k < 3; ++k) v.normal[k] = static_cast<float>(nv[k]);
            }
            if (uvs)
                for (int k = 0; k < 2; ++k) v.uv[k] = static_cast<float>(uvs[j][k]);
            size_t cj = overall ? 0 : j;
            if (c4)
                for (int k = 0; k < 3; ++k) v.colour[k] = static_cast<float>(c4[cj][k]);
            else if (c3)
                for (int k = 0; k < 3; ++k) v.colour[k] = static_cast<float>(c3[cj][k]);
        }
        read_texture(geom, mesh);
        scene_.meshes.push_back(std::move(mesh));
    }

    void read_texture(osg::Geometry& geom, ModelMesh& mesh) {
        osg::StateSet* ss = geom.getStateSet();
        if (!ss) return;
        auto* tex = dynamic_cast<osg::Texture2D*>(ss->getTextureAttribute(0, osg::StateAttribute::TEXTURE));
        if (!tex || !tex->getImage()) return;
        osg::Image* image = tex->getImage();
        mesh.texture_wrap[0] = static_cast<int32_t>(tex->getWrap(osg::Texture::WRAP_S));
        mesh.texture_wrap[1] = static_cast<int32_t>(tex->getWrap(osg::Texture::WRAP_T));
        const std::string file = image->getFileName();
        if (!file.empty()) {
            std::string p = file;
            if (!path_exists(p)) p = join_folder_path(path_parent_folder(input_path_), file);
            log_file(log_, p);
            std::string ext = file_extension_lower_2(p);
            // Only PNG and JPEG files are taken as they are; any other image
            // format is re-encoded below, so the bytes decode as their label.
            if ((ext == ".png" || ext == ".jpg" || ext == ".jpeg") && path_exists(p) &&
                read_file_bytes(p, mesh.texture_bytes) && !mesh.texture_bytes.empty()) {
                mesh.texture_type = ext;
            } else {
                mesh.texture_bytes.clear();
            }
        }
        // Encoded in memory: no file to write, and no codec that can end
        // the process on a full disk.
        if (mesh.texture_bytes.empty() && !work_folder_.empty()) {
            if (encode_png(*image, mesh.texture_bytes) && !mesh.texture_bytes.empty())
                mesh.texture_type = ".png";
            else
                mesh.texture_bytes.clear();
        }
        if (mesh.texture_bytes.empty()) log_dropped_texture(log_, "图像读不到或无法转成 PNG");
    }

    ModelScene& scene_;
    std::string work_folder_;
    std::string input_path_;
    ModelReadLog* log_ = nullptr;
    int32_t counter_ = 0;
    osg::Vec3d shift_;
};

bool read_osg_plugin_model(const std::string& path, const std::string& work_folder, ModelScene& scene,
                           std::string& message) {
    return read_osg_plugin_model_logged(path, work_folder, scene, message, nullptr);
}

bool read_osg_plugin_model_logged(const std::string& path, const std::string& work_folder, ModelScene& scene,
                                  std::string& message, ModelReadLog* log) {
    const std::string ext = file_extension_lower_2(path);
    log_file(log, path);
    // What the plug-in reads: the file, or a copy removed after the read (a
    // text PLY without the lists the plug-in would mishandle, a text mesh
    // in map coordinates moved near its centre).
    std::string plugin_path = path;
    struct Remove {
        std::string path;
        ~Remove() {
            if (!path.empty()) ::unlink(path.c_str());
        }
    } copy_file;
    auto write_copy = [&](const std::string& copy) {
        std::string folder = work_folder, err;
        if (folder.empty() && !ensure_adapt_temp_root(folder, err)) {
            message = err;
            return false;
        }
        std::string tmpl = join_folder_path(folder, "plugin_copy_XXXXXX" + ext);
        std::vector<char> name(tmpl.begin(), tmpl.end());
        name.push_back('\0');
        int fd = ::mkstemps(name.data(), static_cast<int>(ext.size()));
        if (fd < 0) {
            message = write_failed_text(tmpl);
            return false;
        }
        ::close(fd);
        copy_file.path = name.data();
        if (!write_file_text(copy_file.path, copy)) {
            message = write_failed_text(copy_file.path);
            return false;
        }
        plugin_path = copy_file.path;
        return true;
    };
    double shift[3] = {0, 0, 0};
    if (ext == ".ply" || ext == ".obj" || ext == ".stl") {
        std::vector<uint8_t> bytes;
        std::string copy;
        if (!read_file_bytes(path, bytes)) {
            message = "OSG 插件读不到该模型（检查随包 osgPlugins 是否有对应格式）：" + path;
            return false;
        }
        if (ext == ".ply") {
            // The plug-in crashes on a damaged header; it only sees what
            // this check passed.
            std::string reason, shifted;
            if (!check_ply_mesh(bytes, reason, &copy)) {
                message = "PLY 文件头或数据损坏，已拒绝（" + reason + "）：" + path;
                return false;
            }
            const std::string_view read = copy.empty() ? std::string_view(reinterpret_cast<const char*>(bytes.data()),
                                                                          bytes.size())
                                                       : std::string_view(copy);
            if (shift_ply_mesh(read, shifted, shift)) copy = std::move(shifted);
        } else if (ext == ".obj" || !is_binary_stl(bytes)) {
            shift_text_mesh(bytes, ext == ".obj" ? "v" : "vertex", copy, shift);
        }
        std::vector<uint8_t>().swap(bytes);
        if (!copy.empty() && !write_copy(copy)) return false;
    }
    if (ext == ".obj") log_obj_references(path, log);
    osg::ref_ptr<osg::Node> node;
    {
        // The same lock as every node read of the model tools.
        std::lock_guard<std::mutex> lock(osg_read_mutex);
        const osgDB::Options* reg = osgDB::Registry::instance()->getOptions();
        osg::ref_ptr<osgDB::Options> opt =
            reg ? static_cast<osgDB::Options*>(reg->clone(osg::CopyOp::SHALLOW_COPY)) : new osgDB::Options;
        // Survey meshes are Z-up, as STL and PLY are read: the OBJ plug-in's
        // own Y-up turn would stand a flat survey OBJ on its side.
        if (ext == ".obj") opt->setOptionString(opt->getOptionString() + " noRotation");
        // Files the model names are looked for beside the model, also when
        // the plug-in reads a copy.
        opt->getDatabasePathList().push_front(path_parent_folder(path));
        try {
            node = osgDB::readRefNodeFile(utf8_to_acp_path_3(plugin_path), opt.get());
        } catch (...) {
            node = nullptr;
        }
    }
    if (!node) {
        message = "OSG 插件读不到该模型（检查随包 osgPlugins 是否有对应格式）：" + path;
        return false;
    }
    MeshVisitor v(scene, work_folder, path, log, shift);
    node->accept(v);
    if (scene.meshes.empty()) {
        message = "模型里没有可用的三角网格：" + path;
        return false;
    }
    scene.layered = false;
    scene.kind = kModelInputOsgPlugin;
    return true;
}

bool write_mesh_tile(const ModelMesh& m, size_t k, const std::string& folder, bool* texture_dropped,
                     std::string* write_error) {
    if (texture_dropped) *texture_dropped = false;
    if (write_error) write_error->clear();
    // A file that does not fit is no mesh left out: the project is refused,
    // naming the file (a full disk, or a cache folder made read-only).
    auto failed_write = [&](const std::string& path) {
        if (write_error) *write_error = write_failed_text(path);
        return false;
    };
    if (m.vertices.empty()) return false;
    // Triangles naming missing vertices are left out here too, for scenes
    // that were not built by this layer's readers.
    ModelMesh tri;
    tri.vertices.resize(m.vertices.size());
    tri.indices = m.indices;
    if (tri.indices.empty()) {
        tri.indices.resize(m.vertices.size() - m.vertices.size() % 3);
        for (size_t i = 0; i < tri.indices.size(); ++i) tri.indices[i] = static_cast<uint32_t>(i);
    }
    if (!drop_bad_triangles(tri) || tri.indices.empty()) return false;

    auto* options = osgDB::Registry::instance()->getOptions();
    osg::ref_ptr<osg::Geometry> geom = new osg::Geometry;
    osg::ref_ptr<osg::Vec3Array> v = new osg::Vec3Array;
    osg::ref_ptr<osg::Vec3Array> nrm = new osg::Vec3Array;
    osg::ref_ptr<osg::Vec2Array> uv = new osg::Vec2Array;
    osg::ref_ptr<osg::Vec4Array> col = new osg::Vec4Array;
    v->reserve(m.vertices.size());
    nrm->reserve(m.vertices.size());
    uv->reserve(m.vertices.size());
    col->reserve(m.vertices.size());
    for (const MeshVertex& x : m.vertices) {
        v->push_back(osg::Vec3f(x.position[0], x.position[1], x.position[2]));
        nrm->push_back(osg::Vec3f(x.normal[0], x.normal[1], x.normal[2]));
        uv->push_back(osg::Vec2f(x.uv[0], x.uv[1]));
        col->push_back(osg::Vec4f(x.colour[0], x.colour[1], x.colour[2], 1.0f));
    }
    geom->setVertexArray(v.get());
    geom->setNormalArray(nrm.get(), osg::Array::BIND_PER_VERTEX);
    geom->setTexCoordArray(0, uv.get(), osg::Array::BIND_PER_VERTEX);
    geom->setColorArray(col.get(), osg::Array::BIND_PER_VERTEX);
    osg::ref_ptr<osg::DrawElementsUInt> de = new osg::DrawElementsUInt(GL_TRIANGLES);
    de->reserve(tri.indices.size());
    for (uint32_t i : tri.indices) de->push_back(i);
    std::vector<uint32_t>().swap(tri.indices);
    geom->addPrimitiveSet(de.get());

    if (!m.texture_bytes.empty()) {
        std::string ext = (m.texture_type == ".jpg" || m.texture_type == ".jpeg") ? ".jpg" : ".png";
        std::string tex_path = join_folder_path(folder, mesh_file_stem(m.name) + "_tex" + ext);
        if (!write_file_bytes(tex_path, m.texture_bytes.data(), m.texture_bytes.size())) {
            ::unlink(tex_path.c_str());
            return failed_write(tex_path);
        }
        osg::ref_ptr<osg::Image> image = osgDB::readImageFile(utf8_to_acp_path_3(tex_path), options);
        if (image) {
            osg::ref_ptr<osg::Texture2D> t = new osg::Texture2D(image.get());
            // The source's wrap modes: a tiled texture (REPEAT) clamped
            // would smear its edge over most of the surface.
            t->setWrap(osg::Texture::WRAP_S, to_osg_wrap(m.texture_wrap[0]));
            t->setWrap(osg::Texture::WRAP_T, to_osg_wrap(m.texture_wrap[1]));
            geom->getOrCreateStateSet()->setTextureAttributeAndModes(0, t.get(), osg::StateAttribute::ON);
        }
        if (texture_dropped && !geom->getStateSet()) *texture_dropped = true;
    }
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(geom.get());
    osg::ref_ptr<osg::Group> group = new osg::Group;
    group->addChild(geode.get());
    char name[48];
    std::snprintf(name, sizeof name, "tile_%03zu.osgb", k);
    const std::string out = join_folder_path(folder, name);
    // Written through a checked stream and a temporary name, so that a tile
    // cut short by a full disk is a failed write, never a tile.
    if (write_node_with_options(*group, utf8_to_acp_path_3(out))) return true;
    std::snprintf(name, sizeof name, "tile_%03zu.osgt", k);
    const std::string text_out = join_folder_path(folder, name);
    if (write_node_with_options(*group, utf8_to_acp_path_3(text_out))) return true;
    // Without the plug-ins no tile can be written at all: that is said by the
    // project's own message; anything else is the disk.
    auto* registry = osgDB::Registry::instance();
    if (!registry->getReaderWriterForExtension("osgb") && !registry->getReaderWriterForExtension("osgt")) return false;
    return failed_write(out);
}

bool write_project_sidecars(const ModelScene& scene, const ProjectCounts& counts, const std::string& folder,
                            std::string& message) {
    if (counts.tiles == 0) {
        message = "无法写出 OSGB 分块（检查随包 osgdb_osg 插件）";
        return false;
    }
    const std::string origin = metadata_origin_text(scene.origin);
    const std::string xml = metadata_xml_text(scene.srs, scene.origin);
    const std::string meta_path = join_folder_path(folder, "metadata.xml");
    if (!write_file_text(meta_path, xml)) {
        message = write_failed_text(meta_path);
        return false;
    }
    std::string info = std::string("来源格式: ") + model_input_kind_name(scene.kind) + "\n";
    info += "分块数: " + std::to_string(counts.tiles) + "\n";
    info += "顶点数: " + std::to_string(counts.vertices) + "\n";
    info += "三角面数: " + std::to_string(counts.triangles) + "\n";
    info += "纹理数: " + std::to_string(counts.textures) + "\n";
    info += "SRS: " + (scene.srs.empty() ? std::string("(无)") : scene.srs) + "\n";
    info += "SRSOrigin: " + origin + "\n";
    info += "提示: " + project_hint(scene, counts) + "\n";
    // The summary is what a reuse shows; a disk that cannot take it cannot
    // take the stamp after it either.
    const std::string info_path = join_folder_path(folder, "lq_adapt_info.txt");
    if (!write_file_text(info_path, info)) {
        message = write_failed_text(info_path);
        return false;
    }
    message = "归一完成：" + std::to_string(counts.tiles) + " 个分块 → " + folder;
    return true;
}

std::string project_hint(const ModelScene& scene, const ProjectCounts& counts) {
    if (counts.dropped_textures == 0) return scene.hint;
    return scene.hint + std::to_string(counts.dropped_textures) + " 个纹理无法解码，已按无纹理写出；";
}

void count_project_mesh(const ModelMesh& m, ProjectCounts& counts) {
    counts.meshes += 1;
    counts.vertices += m.vertices.size();
    counts.triangles += (m.indices.empty() ? m.vertices.size() : m.indices.size()) / 3;
    counts.textures += m.texture_bytes.empty() ? 0 : 1;
}

bool write_adapted_project(const ModelScene& scene, const std::string& folder, std::string& message) {
    ProjectCounts counts;
    return write_adapted_project_counted(scene, folder, message, counts);
}

bool write_adapted_project_counted(const ModelScene& scene, const std::string& folder, std::string& message,
                                   ProjectCounts& counts) {
    counts = ProjectCounts{};
    if (scene.meshes.empty()) {
        message = "归一场景为空";
        return false;
    }
    make_folder_path(folder);
    for (size_t k = 0; k < scene.meshes.size(); ++k) {
        count_project_mesh(scene.meshes[k], counts);
        bool dropped = false;
        std::string write_error;
        if (write_mesh_tile(scene.meshes[k], k, folder, &dropped, &write_error)) ++counts.tiles;
        if (!write_error.empty()) {
            message = write_error;
            return false;
        }
        if (dropped) ++counts.dropped_textures;
    }
    return write_project_sidecars(scene, counts, folder, message);
}

}  // namespace lq
