// The two layers of every Shapefile tool: a file-level entry that reads the
// input set, runs an op core over the features in memory and writes the
// output set; and the op core, a pure function from features and fields to
// output geometries, fields, rows and a shape type.
#pragma once
#include "core/progress.h"
#include "core/vector/vector_records.h"

#include <cstdint>
#include <string>
#include <vector>

namespace lq {

struct PolygonWithHoles;

struct OpResult {
    std::vector<OutputGeometry> geometries;
    std::vector<DbfFieldDef> fields;
    std::vector<DbfRow> rows;
    int32_t shape_type = 3;
};

// core(features, fields, p1, p2, p3, text (may be null), out geometries,
// out fields, out rows, out shape type, message) -> bool
using OpCoreFn = bool (*)(const std::vector<VectorFeature>& features,
                          const std::vector<DbfFieldDef>& fields, double p1, double p2, double p3,
                          const char* text, std::vector<OutputGeometry>& out_geoms,
                          std::vector<DbfFieldDef>& out_fields, std::vector<DbfRow>& out_rows,
                          int32_t& shape_type, std::string& message);

// A run of consecutive features read from one Shapefile record (a record
// with several parts or with holes arrives as several features); a feature
// built in memory is a record of its own. The per-feature tools write one
// output record for each.
struct RecordSpan {
    size_t first = 0, end = 0;
};
std::vector<RecordSpan> record_spans(const std::vector<VectorFeature>& features);
// Every ring of the span (feature_rings of each feature, in order).
std::vector<Ring> record_rings(const std::vector<VectorFeature>& features, const RecordSpan& span);
// The geometry of one record: a point, or every ring or line part of the
// span; no parts for a record without geometry.
OutputGeometry record_geometry(const std::vector<VectorFeature>& features, const RecordSpan& span);
// A feature that stands for a record without geometry (a null shape), so
// that its row is not lost.
bool is_null_record(const VectorFeature& f);

int32_t layer_kind_of(const std::vector<VectorFeature>& features);
// 5 with any polygon, else 1 with any point, else 3.
int32_t shape_type_of(const std::vector<VectorFeature>& features);
void append_polygon_geometry(std::vector<OutputGeometry>& out, const PolygonWithHoles& p);
OutputGeometry rings_geometry(const std::vector<Ring>& rings);
// Polygons as one output record, every ring stored closed.
OutputGeometry closed_polygon_geometry(const std::vector<PolygonWithHoles>& polygons);
// B's fields after A's; a B name that clashes with one already there (as a
// DBF stores it: 10 bytes, any case) is renamed so that it stays distinct
// after the writer's 10-byte cut: its first 8 bytes + "_B", then "_B2"...
void merge_field_defs(const std::vector<DbfFieldDef>& a, const std::vector<DbfFieldDef>& b,
                      std::vector<DbfFieldDef>& out);
void pad_row(DbfRow& row, size_t n);
DbfFieldDef make_field(const char* name, char type, int length, int decimals);
// Integer parameters travel as doubles: truncated towards zero, and a value
// outside int32 (or NaN) becomes `fallback`.
int32_t param_int(double v, int32_t fallback);
// Cuts a UTF-8 text to at most n bytes without splitting a character.
std::string utf8_cut(const std::string& s, size_t n);
// A fixed-point number as text, the same in every locale.
std::string fixed_text(double v, int decimals);

// Reads a Shapefile set with polygon holes nested into their outer rings,
// so a hole never turns into a filled polygon of its own. Records it passes
// over (damaged, cut off) and features without attributes are told to the
// ReadWarnings of the run; on success the message is empty.
bool read_layer(const std::string& path, VectorLayer& layer, std::string& message);
// While alive, gathers on this thread what the layer reads of a run passed
// over, so that the run's summary says it: a damaged input is never a plain
// success.
class ReadWarnings {
public:
    ReadWarnings();
    ~ReadWarnings();
    ReadWarnings(const ReadWarnings&) = delete;
    ReadWarnings& operator=(const ReadWarnings&) = delete;
    // "" when nothing was passed over, else "；" before each warning.
    std::string text() const;

private:
    std::vector<std::string> list_;
    std::vector<std::string>* outer_;
};
// Whether a .prj text describes longitude/latitude (a geographic system).
bool is_geographic_prj(const std::string& prj);
// True, with the message, when the layer at `shp_path` is in longitude and
// latitude: `what`, given in metres by the form, means nothing in degrees.
bool refuse_metres_on_degrees(const std::string& shp_path, const std::string& what, std::string& message);
// True when both paths name the same existing file.
bool same_file(const std::string& a, const std::string& b);
// The refusal of an output that would overwrite one of the inputs.
bool refuse_output_over_input(const std::string& out, const std::vector<std::string>& inputs,
                              std::string& message);
// Writes an op result beside the input's code page and .prj; `codepage`,
// when given, is the output's code page instead.
bool write_op_result(const std::string& input_path, const std::string& output_path,
                     const OpResult& r, const std::string& prj, std::string& message,
                     const char* codepage = nullptr);

// The code page a layer's texts are in: its .cpg, or what its texts look like.
std::string layer_codepage(const std::string& path, const std::vector<VectorFeature>& features);
// Brings the texts of features and fields (values and field names) from one
// code page into another; false, changing nothing, when some text has no
// form in the target.
bool recode_texts(std::vector<VectorFeature>& features, std::vector<DbfFieldDef>& fields,
                  const std::string& from, const std::string& to);
// Several layers into one output: each layer's texts are decoded through
// its own code page and written in the first layer's, or, where some text
// has no form there, all in UTF-8. Returns the output's code page.
// A layer with texts its page does not decode (a .cpg saying UTF-8 over GBK
// bytes) is read text by text by what each text is (UTF-8 or GBK); bytes
// neither decodes become U+FFFD. `note` then says so for each such layer,
// named by `names` (its file), in the form the tools append to their summary.
std::string unify_codepages(std::vector<std::vector<VectorFeature>*> layers,
                            std::vector<std::vector<DbfFieldDef>*> fields,
                            const std::vector<std::string>& codepages, const std::vector<std::string>& names,
                            std::string& note);
// Writes a whole text output under a temporary name beside the target and
// moves it over the target when every byte is on disk. A file that cannot be
// created gives `create_fail`; a failed write or close gives
// "写入输出文件失败（磁盘已满或无写权限）：" + path. The old target stays.
bool write_file_committed(const std::string& path, const std::string& bytes,
                          const std::string& create_fail, std::string& message);
// The common body: read, core, code page, write.
bool run_op_tool(const std::string& input, const std::string& output, OpCoreFn core, double p1,
                 double p2, double p3, const char* text, std::string& message);

// ---- op-code dispatch of the panel's vector tool table ----
// Runs one vector tool by its op code on the caller's thread. `text` is the
// row's option text: the second layer, the value, or further inputs.
bool run_vector_op(int32_t op, const std::string& input, const std::string& output, double n1,
                   double n2, double n3, const std::string& text, std::string& message,
                   ProgressFn progress = nullptr, void* user = nullptr);

// Where a run started from the panel reports to: progress percentages and,
// once, the final result with its UTF-8 message. Called from the worker.
struct VectorRunSink {
    void (*progress)(void* user, int percent) = nullptr;
    void (*done)(void* user, bool ok, const std::string& message) = nullptr;
    void* user = nullptr;
};
// The panel's vector execution callback: starts the run on a worker thread
// and returns at once (false only when the worker cannot start; the sink
// then hears nothing). Every exception is caught and reported through done.
bool vector_tool_callback(int32_t op, const char* input, const char* output, double n1, double n2,
                          double n3, const char* text, const VectorRunSink& sink);
// Waits until no run started by vector_tool_callback is active (exit path).
void wait_vector_runs();

}  // namespace lq
