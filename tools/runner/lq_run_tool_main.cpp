// lq-run-tool ID INPUT OUTPUT [--aux TEXT] [--values V0,V1,V2,V3,V4,V5]
// lq-run-tool --vector OP INPUT OUTPUT [--aux TEXT] [--values N1,N2,N3]
// Runs one tool the way the program's panel would and prints "OK" or "FAIL"
// on the first line and the tool's message on the second. The second form
// runs one op code of the vector tool table, as the panel's vector callback
// hands it to the vector engine.
#include "core/gdal/gdal_api.h"
#include "core/task/tool_guard.h"
#include "core/text/numbers.h"
#include "tools/runner/run_tool.h"
#include "vector/vector_tool.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// "nan", "inf" and overflow are no values of a form.
bool parse_double(const std::string& s, double& out) { return lq::parse_finite(s, out); }

int usage() {
    std::fprintf(stderr,
                 "usage: lq-run-tool ID INPUT OUTPUT [--aux TEXT] [--values V0,V1,V2,V3,V4,V5]\n"
                 "       lq-run-tool --vector OP INPUT OUTPUT [--aux TEXT] [--values N1,N2,N3]\n");
    return 2;
}

bool parse_int(const std::string& s, int& out) {
    auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// Runs a tool with every exception turned into the program's failure text,
// prints the result lines of both forms and gives the exit status.
template <class Run>
int run_guarded(Run run) {
    std::string message;
    const bool ok = lq::run_guarded([&] { return run(message); }, message);
    std::printf("%s\n%s\n", ok ? "OK" : "FAIL", message.c_str());
    return ok ? 0 : 1;
}

// The numbers are handed on as the panel's form hands them on: the tool's
// own gate refuses what is not finite.
int run_vector_mode(int argc, char** argv) {
    if (argc < 5) return usage();
    int op = 0;
    if (!parse_int(argv[2], op)) return usage();
    std::string input = argv[3], output = argv[4], aux;
    double n[3] = {0, 0, 0};
    for (int i = 5; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--aux") && i + 1 < argc) {
            aux = argv[++i];
        } else if (!std::strcmp(argv[i], "--values") && i + 1 < argc) {
            std::string list = argv[++i];
            size_t start = 0;
            for (int k = 0; k < 3 && start <= list.size(); ++k) {
                size_t end = list.find(',', start);
                if (end == std::string::npos) end = list.size();
                if (!parse_double(list.substr(start, end - start), n[k])) return usage();
                start = end + 1;
            }
        } else {
            return usage();
        }
    }
    lq::load_gdal();
    return run_guarded([&](std::string& message) {
        return lq::run_vector_op(op, input, output, n[0], n[1], n[2], aux, message);
    });
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && !std::strcmp(argv[1], "--vector")) return run_vector_mode(argc, argv);
    if (argc < 4) return usage();
    int id = 0;
    if (!parse_int(argv[1], id)) return usage();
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
    return run_guarded([&](std::string& message) {
        return lq::run_tool(id, input.c_str(), output.c_str(), values, &aux, &message);
    });
}
