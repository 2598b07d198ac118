/*
 * Runs external programs for the tests and collects what they print. geo_run_capture() connects a
 * child process through two pipes, and gdaltransform_points() uses it to obtain reference
 * coordinates from GDAL's own command.
 */
#include "tests/support/geo_run.h"

#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>

namespace lqtest {

std::string geo_run_capture(const std::vector<std::string>& argv, const std::string& input,
                            int* status) {
    int in_pipe[2], out_pipe[2];
    if (pipe(in_pipe) != 0) return {};
    if (pipe(out_pipe) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        // If the child kept this end, its standard input would never reach the end of file.
        close(in_pipe[1]);
        close(out_pipe[0]);
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // Reached when execvp fails. _exit skips the exit handlers and buffers copied from the
        // parent.
        _exit(127);
    }
    close(in_pipe[0]);
    // The read loop below ends when no write end is open, so the parent has to give up its copy.
    close(out_pipe[1]);
    if (!input.empty()) (void)!write(in_pipe[1], input.data(), input.size());
    // Tells the child that the input is complete.
    close(in_pipe[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(out_pipe[0], buf, sizeof buf)) > 0) out.append(buf, size_t(n));
    close(out_pipe[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    // -1 stands for a child that a signal ended; 127 usually means that it could not be started.
    if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

bool geo_have_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    std::stringstream ss(path);
    std::string dir;
    while (std::getline(ss, dir, ':'))
        if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return true;
    return false;
}

std::vector<ShpPt> gdaltransform_points(const std::vector<ShpPt>& pts, int from, int to) {
    if (from == to) return pts;
    std::string in;
    for (const ShpPt& p : pts) {
        char line[96];
        std::snprintf(line, sizeof line, "%.10f %.10f\n", p.x, p.y);
        in += line;
    }
    std::istringstream out(geo_run_capture({"/usr/bin/gdaltransform", "-s_srs", "EPSG:" + std::to_string(from),
                                            "-t_srs", "EPSG:" + std::to_string(to), "-output_xy"},
                                           in));
    std::vector<ShpPt> r;
    // Stops at the first text that is not a number, so the result can be shorter than pts.
    for (ShpPt p; out >> p.x >> p.y;) r.push_back(p);
    return r;
}

}  // namespace lqtest
