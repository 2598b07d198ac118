// lq-run-tool ID INPUT OUTPUT [--aux TEXT] [--values V0,V1,V2,V3,V4,V5]
// Runs one tool the way the program's panel would and prints "OK" or "FAIL"
// on the first line and the tool's message on the second.
#include "core/gdal/gdal_api.h"
#include "core/text/numbers.h"
#include "tools/runner/run_tool.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

namespace {

// "nan", "inf" and overflow are no values of a form.
bool parse_double(const std::string& s, double& out) { return lq::parse_finite(s, out); }

int usage() {
    std::fprintf(stderr, "usage: lq-run-tool ID INPUT OUTPUT [--aux TEXT] [--values V0,V1,V2,V3,V4,V5]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return usage();
    int id = 0;
    {
        std::string s = argv[1];
        auto r = std::from_chars(s.data(), s.data() + s.size(), id);
        if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return usage();
    }
    std::string input = argv[2], output = argv[3], aux;
    double values[6] = {0, 0, 0, 0, 0, 0};
    for (int i = 4; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--aux") && i + 1 < argc) {
            aux = argv[++i];
        } else if (!std::strcmp(argv[i], "--values") && i + 1 < argc) {
            std::string list = argv[++i];
            size_t start = 0;
            for (int k = 0; k < 6 && start <= list.size(); ++k) {
                size_t end = list.find(',', start);
                if (end == std::string::npos) end = list.size();
                if (!parse_double(list.substr(start, end - start), values[k])) return usage();
                start = end + 1;
            }
        } else {
            return usage();
        }
    }
    // Same start-up as the program: the libraries are bound on the main
    // thread before any tool may start workers.
    lq::load_gdal();

    std::string message;
    bool ok = false;
    try {
        ok = lq::run_tool(id, input.c_str(), output.c_str(), values, &aux, &message);
    } catch (const std::exception& e) {
        ok = false;
        message = std::string("执行异常：") + e.what();
    } catch (...) {
        ok = false;
        message = "执行异常（未知类型）";
    }
    std::printf("%s\n%s\n", ok ? "OK" : "FAIL", message.c_str());
    return ok ? 0 : 1;
}
