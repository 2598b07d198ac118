// dBASE tables and their code-page guess, through a file as the tools read them.
#include "core/vector/shp_reader.h"
#include "tests/fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string shp = lqfuzz::scratch() + "/t.shp";
    lqfuzz::put("t.dbf", data, size);
    std::vector<lq::DbfFieldDef> fields;
    std::vector<lq::DbfRow> rows;
    if (lq::read_dbf(shp, fields, rows)) lq::detect_output_codepage(shp, rows);
    return 0;
}
