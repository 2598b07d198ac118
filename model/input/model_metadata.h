// metadata.xml: where a model stands. A tile set carries it beside its
// tile folder or a few folders above; an export of one model file writes it
// beside that file as "<stem>.metadata.xml"; the input layer writes it into
// every project it normalises. Every reader of the model subsystem (the
// tile-set tools, the exports, the input layer) reads it here, with an XML
// parser, so that all of them agree on what a file says.
#pragma once
#include <string>
#include <string_view>

namespace lq {

struct ModelMetadata {
    enum class Origin {
        None,     // no SRSOrigin, or one without text: the model stands at 0,0,0
        Valid,    // three finite coordinates
        Invalid,  // anything else: a field missing, "nan", out of range
    };
    // The file read, "" when there was none.
    std::string file;
    // The file is there but is no whole XML document (cut short, not XML at
    // all, too large to be a sidecar): neither its system nor its origin
    // can be trusted.
    bool damaged = false;
    // The text of the SRS element, blanks at both ends removed; "" for none.
    std::string srs;
    Origin origin_state = Origin::None;
    // x, y, z of a valid origin, else zeros.
    double origin[3] = {0, 0, 0};
    // The SRSOrigin text as written (blanks at both ends removed), for the
    // messages that refuse it.
    std::string origin_text;
};

// The items of a metadata document. The first SRS and the first SRSOrigin
// element in document order count, whatever their parent or namespace
// prefix. SRSOrigin is "x,y,z", blanks allowed around each field. UTF-8
// with or without a byte-order mark and UTF-16 with one are read; an empty
// document says nothing and is not damaged.
ModelMetadata parse_model_metadata(std::string_view bytes);
// The file at path; false (and m empty) when it cannot be opened.
bool read_model_metadata(const std::string& path, ModelMetadata& m);

// The sidecar of a tool's input (a folder of tiles or one tile file):
// "metadata.xml" in the input folder (the file's folder), else in one of
// its three parents. found is cleared first.
bool find_metadata_xml(const char* input, std::string* found);
// That sidecar read; false when there is none.
bool read_input_metadata(const std::string& input, ModelMetadata& m);
// Its SRS text; "" when there is none (or the file is damaged).
std::string input_metadata_srs(const std::string& input);

// The placement file beside one model file, which its export writes and
// the input layer reads back: "<stem>.metadata.xml" in the file's folder.
std::string placement_metadata_path(const std::string& file);

// The refusal of a file that is no XML document.
std::string metadata_damaged_text(const std::string& file);

// The origin as a metadata file and the project summary write it: "%.9f"
// each, separated by commas.
std::string metadata_origin_text(const double origin[3]);
// A whole metadata document: the declaration, ModelMetadata version 1, SRS
// (only when srs is not empty), SRSOrigin and the texture colour source.
std::string metadata_xml_text(const std::string& srs, const double origin[3]);

}  // namespace lq
