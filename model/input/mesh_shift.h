// Text meshes in map coordinates: the scene-graph plug-ins read vertex
// positions as floats, which step by 0.25 m at a northing of 3,000,000 and
// by 4 m at an easting that carries its zone number. Such a mesh is handed
// to the plug-in as a copy whose positions are taken, in double precision,
// relative to their box centre; the centre comes back as the meshes' anchor.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lq {

// For the lines of a text mesh that begin with `keyword` ("v" in OBJ,
// "vertex" in ASCII STL) followed by x, y and z: when their box centre is
// large (large_coordinate_centre), true with `shift` the centre rounded to
// whole metres and `copy` the text with those three numbers less the shift
// (the rest of every line kept as it is). False, with `copy` empty, when the
// coordinates are small or no such line is there.
bool shift_text_mesh(const std::vector<uint8_t>& text, const std::string& keyword, std::string& copy,
                     double shift[3]);

// The same for a PLY mesh that check_ply_mesh passed: the x, y and z of its
// vertex element, in a text body or as doubles in a binary one (floats in
// the file hold no more than the plug-in reads). False, with `copy` empty,
// when the coordinates are small or the vertex element has lists or is
// preceded by elements of variable size.
bool shift_ply_mesh(std::string_view bytes, std::string& copy, double shift[3]);

// Whether STL bytes are the binary layout (an 80-byte header, a count and
// 50 bytes per triangle), whatever the header says.
bool is_binary_stl(const std::vector<uint8_t>& bytes);

}  // namespace lq
