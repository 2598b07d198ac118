/*
 * Writes small fixed models to disk, the picture and the OSGB tile through osgDB and the OBJ as
 * plain text, and returns the textured glTF as a string for the caller to store. The textured
 * models name their picture without creating it, so a test has to write the image separately.
 */
#include "tests/support/mi_model_files.h"

#include "tests/support/file_bytes.h"
#include "tests/support/mi_gltf_builder.h"

#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Image>
#include <osgDB/WriteFile>

namespace lqtest {

bool mi_write_two_row_png(const std::string& path) {
    osg::ref_ptr<osg::Image> img = new osg::Image;
    img->allocateImage(1, 2, 1, GL_RGB, GL_UNSIGNED_BYTE);
    // OpenSceneGraph keeps the bottom row of the picture first in memory.
    unsigned char* bottom = img->data(0, 0);
    unsigned char* top = img->data(0, 1);
    bottom[0] = 0, bottom[1] = 255, bottom[2] = 0;
    top[0] = 255, top[1] = 0, top[2] = 0;
    // osgDB chooses the writer by the file extension, so the path has to end in .png to give a
    // PNG.
    return osgDB::writeImageFile(*img, path);
}

bool mi_write_obj_square(const std::string& path, const std::string& texture_file) {
    std::string obj;
    if (!texture_file.empty()) {
        // The material file lands beside the OBJ, which names it without a folder: "/t/sq.obj"
        // leads to "/t/sq.mtl" and the line "mtllib sq.mtl". A path without a slash also works,
        // since npos + 1 wraps to 0.
        std::string mtl = path.substr(0, path.rfind('.')) + ".mtl";
        std::string name = mtl.substr(mtl.find_last_of('/') + 1);
        write_bytes(mtl, mi_bytes("newmtl m\nKd 1 1 1\nmap_Kd " + texture_file + "\n"));
        obj += "mtllib " + name + "\nusemtl m\n";
    }
    // Faces pair position and uv numbers, both counted from 1.
    obj += "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
           "f 1/1 2/2 3/3\nf 1/1 3/3 4/4\n";
    return write_bytes(path, mi_bytes(obj));
}

bool mi_write_osgb_triangle(const std::string& path) {
    osg::ref_ptr<osg::Geometry> g = new osg::Geometry;
    osg::ref_ptr<osg::Vec3Array> v = new osg::Vec3Array;
    v->push_back({0, 0, 5});
    v->push_back({1, 0, 5});
    v->push_back({0, 1, 5});
    g->setVertexArray(v.get());
    g->addPrimitiveSet(new osg::DrawArrays(GL_TRIANGLES, 0, 3));
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(g.get());
    return osgDB::writeNodeFile(*geode, path);
}

std::string mi_textured_square_gltf(const std::string& png) {
    MiGltfBuilder b;
    int pa = b.add_floats({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, "VEC3");
    int ta = b.add_floats({0, 0, 1, 0, 1, 1, 0, 1}, "VEC2");
    int ia = b.add_u32({0, 1, 2, 0, 2, 3});
    // Geometry is embedded as a data URI, while the picture stays an external reference.
    return b.json_data_uri(
        "\"scenes\":[{\"nodes\":[0]}],\"nodes\":[{\"mesh\":0,\"name\":\"../roof:1\"}],\"meshes\":[{\"primitives\":[{"
        "\"attributes\":{\"POSITION\":" + std::to_string(pa) + ",\"TEXCOORD_0\":" + std::to_string(ta) +
        "},\"indices\":" + std::to_string(ia) + ",\"material\":0}]}],"
        "\"materials\":[{\"pbrMetallicRoughness\":{\"baseColorTexture\":{\"index\":0}}}],"
        "\"textures\":[{\"source\":0}],\"images\":[{\"uri\":\"" + png + "\"}]");
}

}  // namespace lqtest
