// Every form of the panel, catalogue and vector alike, filled through the
// panel and run to a recording callback: each field reaches the tool's
// named argument its record names (a number as typed, a choice as its
// index, a polygon or layer as its path, a coordinate system as its code,
// the bands in their order), and the input and output arrive as typed.
#include "panel/panel_internal.h"
#include "tests/support/gdal_fixture.h"
#include "tests/support/panel_fixture.h"
#include "tests/support/shp_bytes.h"
#include "tests/support/temp_dir.h"
#include "tools/runner/tool_spec.h"
#include "vector/vector_ops.h"

#include <cmath>

using namespace lq;
using lqtest::PanelFixture;

namespace {

// The options a form lists: every one but a format this build cannot write.
int32_t offered_count(const ToolField& f) {
    // A position in the form's list is not always the index in the record. With four options of
    // which the second is not offered, three are listed, and the last of them, position 2, is
    // option 3; offered_option makes that translation.
    int32_t n = 0;
    for (int32_t k = 0; k < option_count(f); ++k) n += option_offered(f, k) ? 1 : 0;
    return n;
}

struct ToolCall {
    int32_t id = -1;
    std::string input, output, aux;
    double values[6] = {};
    int calls = 0;
};
ToolCall g_tool;

// Null input and output are recorded as empty text, but aux and message are used unchecked, so the
// panel has to pass both. The values are copied because the array belongs to the caller, and the
// count goes up after the other members are stored.
bool recording_tool(int32_t id, const char* input, const char* output, const double values[6],
                    const std::string* aux, std::string* message) {
    g_tool.id = id;
    g_tool.input = input ? input : "";
    g_tool.output = output ? output : "";
    g_tool.aux = *aux;
    for (int i = 0; i < 6; ++i) g_tool.values[i] = values[i];
    ++g_tool.calls;
    *message = "记录";
    return true;
}

struct EngineCall {
    int32_t op = -1;
    std::string input, output, option;
    double n[3] = {};
    int calls = 0;
};
EngineCall g_engine;

bool recording_engine(int32_t op, const std::string& in, const std::string& out, double n1, double n2, double n3,
                      std::string& option, Hwnd notify) {
    // The old count is read before the assignment replaces the whole record, so it survives and
    // grows by one.
    g_engine = {op, in, out, option, {n1, n2, n3}, g_engine.calls + 1};
    // The engine reports its end by a message to the window it was handed. run_and_wait needs the
    // panel to leave its running state, which the callback's return alone does not stand for.
    post_message(notify, WM_GEOP_DONE_UTF8, 1, 0, std::make_unique<TextPayload>("记录"));
    return true;
}

// A distinct number per field, that every limit and window of the forms takes.
std::string typed_number(size_t j) { return std::to_string(10 * j + 1) + ".25"; }
// Field 0 gives 1.25 and field 3 gives 31.25, so swapped fields show up. Quarters are exact in
// binary, which lets the tests compare without a tolerance. It must stay in step with
// typed_number.
double typed_value(size_t j) { return 10.0 * j + 1.25; }

class FormsReachTools : public PanelFixture {
protected:
    void SetUp() override {
        PanelFixture::SetUp();
        // The recorders are globals. They start afresh for each test because the totals checked at
        // the end count from zero.
        g_tool = ToolCall{};
        g_engine = EngineCall{};
    }
    // Setting the value alone would leave the edit control with its old text; needs_refill asks
    // the next sync to put the new text there. Callers therefore settle before the form is run.
    void fill(GeoprocField& f, const std::string& text) {
        f.value = text;
        f.needs_refill = 1;
    }
    // Waits for both a new call and the end of the run. The call alone would let the next form
    // open during a run, and an idle panel alone would not prove that the tool was called. A
    // failed ASSERT leaves only this helper, so the calling test goes on.
    void run_and_wait(const std::function<int()>& calls, const std::string& what) {
        const int before = calls();
        run_selected_tool();
        ASSERT_TRUE(wait_for([&] { return calls() > before && !st().running.load(); })) << what << ": " << st().status;
    }
};

}  // namespace

TEST_F(FormsReachTools, EveryCatalogueFieldReachesItsNamedArgument) {
    lqtest::TempFolder d;
    lqtest::RasterSpec four;
    four.bands = 4;
    ASSERT_TRUE(lqtest::make_raster(d.file("four.tif"), four));
    set_exec_callback(recording_tool);
    for (const ToolSpec& spec : tool_specs()) {
        SCOPED_TRACE(spec.name);
        geoproc_panel_open_tool(spec.id);
        settle();
        const bool bands = has_field(spec, FieldKind::Band);
        // The band composite lists the bands of a real raster; the band
        // unchecked below leaves the others in their order.
        const std::string input = bands ? d.file("four.tif") : spec.input_list ? "/d/a\n/d/b" : "/d/in";
        fill(st().fields.front(), input);
        settle();
        // Lists the raster's bands on the form, so it has to come before the band entry is
        // toggled.
        handle_input_change();
        settle();
        if (bands) toggle_band_entry(field("波段 1"));

        int32_t format_choice = -1;
        for (size_t i = 0; i < st().fields.size(); ++i) {
            GeoprocField& f = st().fields[i];
            // param_index leads from the form field to its entry in the record. The position on
            // the form would not do, since input, output and band rows are in the same list.
            const size_t j = static_cast<size_t>(f.param_index);
            if (f.kind == kFieldNumber) fill(f, typed_number(j));
            if (f.kind == kFieldPath) fill(f, "/d/polygon.shp");
            if (f.kind == kFieldChoice) {
                // Takes the last offered option, so that a choice which is dropped and arrives as
                // 0 is noticed wherever more than one is offered. format_choice then keeps the
                // record's index, not the position in the list.
                set_choice(f, offered_count(spec.fields[j]) - 1);
                if (!spec.fields[j].formats.empty()) format_choice = offered_option(spec.fields[j], f.selected);
            }
            if (f.kind == kFieldCrs) {
                // The picker's answer must be set before the click that asks for it. The code
                // differs per field, for example 4490 and 4491, so a swapped source and target
                // would be caught.
                crs_answer = 4490 + static_cast<int32_t>(j);
                click_rect(st().button_hits[i]);
            }
        }
        // An output of the chosen format's extension, or a folder for one without.
        std::string output = "/d/out";
        if (const ToolField* formats = format_field(spec)) {
            const std::string patterns = chosen_format(*formats, format_choice).patterns;
            // Takes the first pattern without its star: "*.tif;*.tiff" has its semicolon at 5, so
            // four characters from position 1 give ".tif". With a single pattern find returns
            // npos, and substr takes the rest of the text.
            output += patterns.substr(1, patterns.find(';') - 1);
        }
        // A tool that works in place has no output row, so the last field would be some other one.
        if (spec.output != OutputKind::InPlace) fill(st().fields.back(), output);
        settle();
        run_and_wait([] { return g_tool.calls; }, spec.name);

        EXPECT_EQ(g_tool.id, spec.id);
        // Decodes the raw call into named arguments, so the checks below are about what a field
        // means, not about which slot of the array carried it.
        const ToolArgs a = tool_args(spec, g_tool.input, g_tool.output, g_tool.values, g_tool.aux);
        EXPECT_EQ(a.input, spec.input_list ? "/d/a;/d/b" : input);
        if (spec.input_list) {
            EXPECT_EQ(a.inputs, (std::vector<std::string>{"/d/a", "/d/b"}));
        }
        EXPECT_EQ(a.output, spec.output == OutputKind::InPlace ? "" : output);
        for (size_t j = 0; j < spec.fields.size(); ++j) {
            const ToolField& f = spec.fields[j];
            SCOPED_TRACE(f.label);
            switch (f.kind) {
            case FieldKind::Number: EXPECT_EQ(a.*f.number, typed_value(j)); break;
            case FieldKind::Choice: EXPECT_EQ(a.*f.index, offered_option(f, offered_count(f) - 1)); break;
            case FieldKind::Crs: EXPECT_EQ(a.*f.index, 4490 + static_cast<int32_t>(j)); break;
            case FieldKind::PolygonFile: EXPECT_EQ(a.polygon, "/d/polygon.shp"); break;
            // Band 1 was unchecked above, which leaves 2, 3 and 4 of the four-band raster in their
            // order.
            case FieldKind::Band: EXPECT_EQ(a.bands, (std::vector<int>{2, 3, 4})); break;
            }
        }
    }
    // Each record ran exactly once; a form run twice or not at all would change the total.
    EXPECT_EQ(g_tool.calls, static_cast<int>(tool_specs().size()));
}

TEST_F(FormsReachTools, EveryVectorFieldReachesItsNamedArgument) {
    lqtest::TempFolder d;
    lqtest::ShpRecord r;
    r.parts = {lqtest::rect_ring(0, 0, 1, 1)};
    // The layer has to exist on disk because the form reads its column names. Three columns make
    // the last index 2, which the FieldName check below expects.
    lqtest::write_shapefile(d.file("layer"), {r}, {{"NAME"}, {"CODE", 'N', 6}, {"AREA_HA", 'F', 12, 3}},
                            {{"a", "1", "2.5"}});
    const std::string layer = d.file("layer.shp");
    set_vector_callback(recording_engine);
    int functions = 0;
    for (int32_t row = 0; row < vector_row_count(); ++row) {
        const VectorToolSpec& tool = *vector_row(row);
        // A row without a second operation has no run function in ops[1] and is tried once; the
        // others are opened again for their second function.
        for (int function = 0; function < (tool.ops[1].run ? 2 : 1); ++function) {
            SCOPED_TRACE(std::string(tool.name) + " " + std::to_string(function));
            ++functions;
            open_vector_panel(row);
            settle();
            const std::string input = tool.several_inputs ? layer + "\n/d/b.shp" : layer;
            fill(st().fields.front(), input);
            settle();
            handle_input_change();  // the field names of the input layer
            const std::span<const VectorField> params = vector_form_fields(tool);
            for (GeoprocField& f : st().fields) {
                const size_t j = static_cast<size_t>(f.param_index);
                // param_index does not matter for this field: it picks the operation itself, which
                // is checked against tool.ops below.
                if (f.kind == kFieldSubOption) f.selected = function;
                if (f.kind == kFieldNumber) fill(f, typed_number(j));
                if (f.kind == kFieldPath) fill(f, "/d/second.shp");
                if (f.kind == kFieldChoice || f.kind == kFieldName) {
                    // An empty list would make the selection -1, so the test stops here. For field
                    // names it also shows that the layer's columns were read.
                    ASSERT_GT(f.option_count, 0) << f.label;
                    set_choice(f, f.option_count - 1);
                }
            }
            fill(st().fields.back(), "/d/out.shp");
            settle();
            run_and_wait([] { return g_engine.calls; }, tool.name);

            EXPECT_EQ(g_engine.op, tool.ops[function].op);
            const VectorArgs a = vector_args(tool, g_engine.input, g_engine.output, g_engine.n[0], g_engine.n[1],
                                             g_engine.n[2], g_engine.option);
            if (tool.several_inputs) {
                EXPECT_EQ(a.inputs, (std::vector<std::string>{layer, "/d/b.shp"}));
            } else {
                EXPECT_EQ(a.input, layer);
            }
            EXPECT_EQ(a.output, "/d/out.shp");
            // For these tools the output path must arrive a second time, in the option.
            if (tool.output_is_text) {
                EXPECT_EQ(g_engine.option, "/d/out.shp");
            }
            for (size_t j = 0; j < params.size(); ++j) {
                const VectorField& f = params[j];
                SCOPED_TRACE(f.label);
                switch (f.kind) {
                case VectorFieldKind::Number: {
                    // A number a choice turns inward arrives negative when it does.
                    double want = typed_value(j);
                    // The choices were set to their last option, so this asks whether that option
                    // is number 1, as in a list of two. A number in slot 0 typed as 1.25 is then
                    // expected as -1.25.
                    for (const VectorField& g : params)
                        if (g.negates == f.slot && vector_option_count(g) - 1 == 1) want = -want;
                    if (f.number) {
                        EXPECT_EQ(a.*f.number, want);
                    } else {
                        // An argument held as an integer loses its fraction toward zero: 11.25 is
                        // expected as 11 and -1.25 as -1.
                        EXPECT_EQ(a.*f.index, static_cast<int32_t>(want));
                    }
                    break;
                }
                case VectorFieldKind::Choice: EXPECT_EQ(a.*f.index, vector_option_count(f) - 1); break;
                case VectorFieldKind::FieldName: EXPECT_EQ(a.*f.index, 2); break;  // AREA_HA, the last
                case VectorFieldKind::Path:
                case VectorFieldKind::Paths: EXPECT_EQ(a.*f.text, "/d/second.shp"); break;
                }
            }
        }
    }
    EXPECT_EQ(g_engine.calls, functions);
    // 27 + 2 = 29. The literal has to change when a row or a second function is added, whereas the
    // check above follows the table by itself.
    EXPECT_EQ(functions, 29);  // 27 rows, two of them with a second function
}
