// Model files for the model input tests, written through OpenSceneGraph or
// as plain text.
#pragma once
#include <string>

namespace lqtest {

// A 1 x 2 PNG whose top row (as a viewer shows the file) is red and whose
// bottom row is green.
bool mi_write_two_row_png(const std::string& path);
// A unit square of two triangles as OBJ, with an MTL naming texture_file
// (empty: no material).
bool mi_write_obj_square(const std::string& path, const std::string& texture_file = "");
// One OSGB tile (a small triangle) at path.
bool mi_write_osgb_triangle(const std::string& path);
// A textured glTF square: glTF uv (0,0) at vertex 0, the top-left corner of
// the image, uv (0,1) at vertex 3.
std::string mi_textured_square_gltf(const std::string& png_file_name);

}  // namespace lqtest
