#include "app/startup.h"
#include "tools/runner/run_tool.h"

#include <string>
#include <vector>

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    lq::StartupHooks hooks;
    hooks.run_tool = &lq::run_tool;
    return lq::toolbox_main(args, hooks);
}
