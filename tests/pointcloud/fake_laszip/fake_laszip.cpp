// Stands in for the laszip tool in tests: same command line (-i IN -o OUT),
// same exit-status contract. It copies the LAS bytes and sets bit 7 of the
// point-format byte when the output ends in ".laz", clears it for ".las".
// FAKE_LASZIP_EXIT=N makes it write half of the output and exit with N;
// FAKE_LASZIP_LOG=path appends its arguments, one line a run.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    std::string in, out;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "-i") == 0) in = argv[++i];
        else if (std::strcmp(argv[i], "-o") == 0) out = argv[++i];
    }
    if (const char* log = std::getenv("FAKE_LASZIP_LOG")) {
        if (std::FILE* f = std::fopen(log, "a")) {
            for (int i = 0; i < argc; ++i) std::fprintf(f, "%s%s", i ? "\t" : "", argv[i]);
            std::fprintf(f, "\n");
            std::fclose(f);
        }
    }
    if (in.empty() || out.empty()) return 2;
    std::FILE* f = std::fopen(in.c_str(), "rb");
    if (!f) return 3;
    std::vector<unsigned char> b;
    unsigned char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) b.insert(b.end(), buf, buf + n);
    std::fclose(f);
    if (b.size() < 227) return 4;
    const bool to_laz = out.size() >= 4 && out.compare(out.size() - 4, 4, ".laz") == 0;
    if (to_laz) b[104] |= 0x80;
    else b[104] &= 0x7F;
    int code = 0;
    if (const char* e = std::getenv("FAKE_LASZIP_EXIT")) code = std::atoi(e);
    if (code != 0) b.resize(b.size() / 2);
    std::FILE* o = std::fopen(out.c_str(), "wb");
    if (!o) return 5;
    bool ok = std::fwrite(b.data(), 1, b.size(), o) == b.size();
    if (std::fclose(o) != 0 || !ok) return 6;
    return code;
}
