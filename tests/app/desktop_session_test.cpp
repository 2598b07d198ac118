// The program on a real X server (Xvfb) under a real window manager
// (openbox): its windows are mapped, framed, focused and destroyed as on a
// desktop, and it is driven with real X input (xdotool). The program runs
// in a child process, so that a crash shows as a failed test with the
// program's own last words rather than as a dead test runner.
#include "app/main_window.h"
#include "app/startup.h"
#include "core/platform/platform.h"
#include "panel/geoproc_panel.h"
#include "tests/support/temp_dir.h"
#include "ui/file_box.h"
#include "ui/file_box_internal.h"
#include "ui/ui_primitives.h"
#include "tests/support/file_bytes.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

using lqtest::slurp;

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Starts a program with an argument vector and extra environment entries
// (descriptors without close-on-exec stay open in it); its output goes to
// quiet_fd when one is given. -1 when it could not be started.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env_extra = {},
            int quiet_fd = -1) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        bool replaced = false;
        for (const auto& x : env_extra)
            if (kv.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0) replaced = true;
        if (!replaced) env.push_back(kv);
    }
    env.insert(env.end(), env_extra.begin(), env_extra.end());
    std::vector<char*> av, ev;
    for (const auto& a : argv) av.push_back(const_cast<char*>(a.c_str()));
    av.push_back(nullptr);
    for (const auto& e : env) ev.push_back(const_cast<char*>(e.c_str()));
    ev.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (quiet_fd >= 0) {
        posix_spawn_file_actions_adddup2(&fa, quiet_fd, 1);
        posix_spawn_file_actions_adddup2(&fa, quiet_fd, 2);
    }
    pid_t pid = -1;
    if (posix_spawn(&pid, av[0], &fa, nullptr, av.data(), ev.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

void stop(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// Xvfb on a display it chooses itself, with openbox managing it.
class XSession {
public:
    bool start(const std::string& folder, int width, int height) {
        xvfb_ = lq::find_program({"Xvfb"});
        const std::string wm = lq::find_program({"openbox"});
        if (xvfb_.empty() || wm.empty()) {
            why_ = "Xvfb or openbox is missing (scripts/install-deps.sh installs them)";
            return false;
        }
        int fds[2];
        if (pipe(fds) != 0) return false;
        log_fd_ = open((folder + "/x.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        server_ = spawn({xvfb_, "-displayfd", std::to_string(fds[1]), "-screen", "0",
                         std::to_string(width) + "x" + std::to_string(height) + "x24", "-nolisten", "tcp"},
                        {}, log_fd_);
        close(fds[1]);
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        const auto end = Clock::now() + std::chrono::seconds(20);
        while (Clock::now() < end && number.find('\n') == std::string::npos) {
            if (poll(&p, 1, 200) <= 0) continue;
            char buf[32];
            ssize_t n = read(fds[0], buf, sizeof buf);
            if (n <= 0) break;
            number.append(buf, static_cast<size_t>(n));
        }
        close(fds[0]);
        if (number.find('\n') == std::string::npos) {
            why_ = "Xvfb did not start";
            return false;
        }
        display_ = ":" + number.substr(0, number.find('\n'));
        const std::string ready = folder + "/wm.ready";
        wm_ = spawn({wm, "--sm-disable", "--startup", "/usr/bin/touch " + ready}, {"DISPLAY=" + display_},
                    log_fd_);
        const auto wm_end = Clock::now() + std::chrono::seconds(20);
        while (Clock::now() < wm_end && !lq::path_exists(ready))
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!lq::path_exists(ready)) {
            why_ = "openbox did not start";
            return false;
        }
        return true;
    }
    ~XSession() {
        stop(wm_);
        stop(server_);
        if (log_fd_ >= 0) close(log_fd_);
    }
    const std::string& display() const { return display_; }
    const std::string& why() const { return why_; }

private:
    std::string xvfb_, display_, why_;
    pid_t server_ = -1, wm_ = -1;
    int log_fd_ = -1;
};

// Runs body in a child process with DISPLAY set and its standard error in
// log; the child's exit status (-1 for a time-out, 128+N for a signal).
int run_child(const std::string& display, const std::string& log, int timeout_s, int (*body)(const std::string&),
              const std::string& arg) {
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            dup2(fd, 2);
            close(fd);
        }
        setenv("DISPLAY", display.c_str(), 1);
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("SDL_VIDEODRIVER");
        _exit(body(arg));
    }
    if (pid < 0) return -2;
    const auto end = Clock::now() + std::chrono::seconds(timeout_s);
    int status = 0;
    while (Clock::now() < end) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            if (WIFEXITED(status)) return WEXITSTATUS(status);
            if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
            return -3;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

// ---- the program side (in the child) ------------------------------------

std::atomic<bool> g_stop_run{false};
std::atomic<long> g_progress_posts{0};

// A long tool that reports its progress as fast as it can until told to end.
bool busy_tool(int32_t, const char*, const char*, const double*, const std::string*, std::string* message) {
    int p = 0;
    while (!g_stop_run.load()) {
        lq::post_panel_progress(p);
        p = (p + 1) % 100;
        ++g_progress_posts;
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    if (message) *message = "长任务结束";
    return true;
}

pid_t xdotool(const std::vector<std::string>& args) {
    static const std::string tool = lq::find_program({"xdotool"});
    std::vector<std::string> argv{tool};
    argv.insert(argv.end(), args.begin(), args.end());
    return spawn(argv);
}

void reap_children() {
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

struct FormShot {
    int32_t tool = -1;
    std::vector<std::string> labels, values;
    std::vector<int32_t> selected;
};
FormShot form_now() {
    FormShot f;
    f.tool = lq::panel_state().tool_id;
    for (const auto& g : lq::panel_state().fields) {
        f.labels.push_back(g.label);
        f.values.push_back(g.value);
        f.selected.push_back(g.selected);
    }
    return f;
}

// A screenshot of the whole X screen, for a developer's eyes only: written
// when LQ_SESSION_SHOTS names a folder and xwd is installed.
void screenshot(const std::string& name) {
    const std::string dir = lq::get_env("LQ_SESSION_SHOTS");
    const std::string xwd = lq::find_program({"xwd"});
    if (dir.empty() || xwd.empty()) return;
    lq::run_process({xwd, "-root", "-silent", "-out", dir + "/" + name + ".xwd"});
}

struct Driver {
    int target = 0;
    int opened = 0, closed = 0;
    int other_format = 0;  // openings that did not propose the chosen XYZ
    bool was_open = false;
    lq::Point click_at;
    Clock::time_point since = Clock::now(), last_act{};
    Clock::time_point deadline = Clock::now() + std::chrono::seconds(200);
};
Driver g_driver;

intptr_t driver_proc(lq::Hwnd h, lq::Message& m) {
    if (m.msg != lq::WM_TIMER) return lq::def_window_proc(h, m);
    Driver& d = g_driver;
    reap_children();
    const bool open = lq::file_box_is_open();
    if (open != d.was_open) {
        if (open) {
            ++d.opened;
            const lq::FileBoxRequest* r = lq::file_box_state().request;
            if (!r || r->default_ext != "xyz" || r->mode != lq::FileBoxMode::SaveFile) ++d.other_format;
        } else {
            ++d.closed;
        }
        d.since = Clock::now();
        d.last_act = Clock::time_point{};
        d.was_open = open;
    }
    if (d.closed >= d.target || Clock::now() > d.deadline) {
        lq::kill_timer(h, 1);
        lq::post_quit(0);
        return 0;
    }
    // give the window manager a moment to map and focus what is new
    if (Clock::now() - d.since < std::chrono::milliseconds(open ? 30 : 10)) return 0;
    if (open && d.opened == d.target / 2 && d.last_act == Clock::time_point{}) screenshot("browser_over_the_form");
    if (Clock::now() - d.last_act < std::chrono::milliseconds(1500)) return 0;
    d.last_act = Clock::now();
    if (open) xdotool({"key", "Escape"});
    else xdotool({"mousemove", std::to_string(d.click_at.x), std::to_string(d.click_at.y), "click", "1"});
    return 0;
}

int browser_cycles(const std::string& folder) {
    constexpr int kCycles = 200;
    lq::ui_shutdown();
    if (!lq::ui_init(lq::BackendKind::Sdl) || lq::ui_headless()) return 10;
    lq::system_dpi = lq::query_system_dpi();
    lq::set_status_echo(false);
    lq::build_category_index();
    lq::PanelHooks hooks;
    hooks.open_tool = lq::geoproc_panel_open_tool;
    hooks.paint = lq::geoproc_panel_paint;
    hooks.on_char = lq::geoproc_panel_on_char;
    hooks.on_click = lq::geoproc_panel_on_click;
    hooks.on_wheel = lq::geoproc_panel_on_wheel;
    hooks.create_msg_window = lq::create_geoproc_msg_window;
    hooks.set_exec_callback = lq::set_exec_callback;
    hooks.reset = lq::geoproc_panel_reset;
    lq::set_panel_hooks(hooks);
    if (!lq::create_shell_windows(lq::main_window_geometry(lq::work_area_near(lq::screen_rect()), false)))
        return 11;
    lq::create_geoproc_msg_window();
    lq::set_exec_callback(busy_tool);
    lq::geoproc_panel_reset("地理处理", "点击中间的工具清单，参数面板在此打开");
    lq::show_window(lq::main_window, true, true);
    lq::update_window(lq::main_window);
    lq::pump_until([] { return false; }, 500);

    // The form of 点云转换 with an input, XYZ chosen, and a run going.
    lq::geoproc_panel_open_tool(14);
    lq::PanelState& s = lq::panel_state();
    for (auto& f : s.fields) {
        if (f.kind == lq::kFieldInput) f.value = folder + "/输入点云.las";
        if (f.kind == lq::kFieldOutput) f.value = folder + "/输出点云.xyz";
        if (f.kind == lq::kFieldChoice) {
            const std::vector<std::string> listed = lq::field_option_list(f);
            f.selected = static_cast<int>(std::find(listed.begin(), listed.end(), "XYZ") - listed.begin());
        }
        f.needs_refill = 1;
    }
    lq::sync_field_controls();
    lq::repaint_shell();
    lq::pump_until([] { return false; }, 500);
    lq::run_selected_tool();
    if (!lq::geoproc_panel_busy()) return 12;
    const FormShot before = form_now();

    size_t out = 0;
    while (out < s.fields.size() && s.fields[out].kind != lq::kFieldOutput) ++out;
    if (out >= s.button_hits.size() || s.button_hits[out].empty()) return 13;
    const lq::Rect b = s.button_hits[out];
    const lq::Point at = lq::client_to_screen(lq::panel_host, lq::Point{(b.left + b.right) / 2, (b.top + b.bottom) / 2});

    // Each cycle: a real click on 浏览, and Escape once the browser is open.
    // A timer drives it from inside whichever loop runs (the browser's own
    // while it is open), as the program's main loop runs.
    g_driver.target = kCycles;
    g_driver.click_at = at;
    lq::register_class("LqSessionDriver", driver_proc);
    lq::Hwnd driver = lq::create_window("LqSessionDriver", "", lq::WS_MESSAGE_ONLY, 0, 0, 0, 0, lq::Hwnd{});
    lq::set_timer(driver, 1, 5);
    lq::Message m;
    while (lq::get_message(m)) lq::dispatch_message(m);
    const int opened = g_driver.opened, closed = g_driver.closed;
    g_stop_run = true;
    const bool finished = lq::pump_until([] { return !lq::geoproc_panel_busy(); }, 20000);
    lq::geoproc_panel_wait_idle();
    reap_children();
    const FormShot after = form_now();
    lq::repaint_shell();
    lq::pump_until([] { return false; }, 300);
    screenshot("form_after_the_cycles");
    std::fprintf(stderr, "cycles opened=%d closed=%d progress posts=%ld\n", opened, closed, g_progress_posts.load());
    if (closed < kCycles) return 20;
    if (g_driver.other_format) return 24;
    if (!lq::is_window(lq::main_window) || !lq::is_window(lq::panel_host)) return 21;
    if (!finished || s.status != "长任务结束") return 22;
    if (after.tool != before.tool || after.labels != before.labels || after.values != before.values ||
        after.selected != before.selected)
        return 23;
    lq::ui_shutdown();
    return 0;
}

// An X request of the program that the server refuses.
int refused_request(const std::string&) {
    lq::ui_shutdown();
    if (!lq::ui_init(lq::BackendKind::Sdl) || lq::ui_headless()) return 10;
    lq::set_status_echo(false);
    if (!lq::create_shell_windows(lq::main_window_geometry(lq::work_area_near(lq::screen_rect()), false)))
        return 11;
    lq::show_window(lq::main_window, true, true);
    lq::pump_until([] { return false; }, 300);
    // Xlib's error handler is one for the process: a connection of its own
    // reaches the same handler as SDL's.
    void* x11 = lq::load_library_system("libX11.so.6");
    auto open_display = reinterpret_cast<void* (*)(const char*)>(lq::library_symbol(x11, "XOpenDisplay"));
    auto destroy = reinterpret_cast<int (*)(void*, unsigned long)>(lq::library_symbol(x11, "XDestroyWindow"));
    auto sync = reinterpret_cast<int (*)(void*, int)>(lq::library_symbol(x11, "XSync"));
    void* dpy = open_display ? open_display(nullptr) : nullptr;
    if (!dpy || !destroy || !sync) return 12;
    destroy(dpy, 0x1fffffffUL);  // no such window
    sync(dpy, 0);
    lq::invalidate(lq::main_window);
    lq::pump_until([] { return false; }, 300);
    if (!lq::is_window(lq::main_window)) return 13;
    lq::ui_shutdown();
    return 0;
}

// Whether the window of h, with the frame the window manager drew round
// it, lies inside the screen.
bool framed_inside(lq::Hwnd h, const lq::Rect& screen, std::string& why) {
    const lq::Rect c = lq::get_window_rect(h);
    int t = 0, l = 0, b = 0, r = 0;
    for (Uint32 id = 1; id < 256; ++id) {
        SDL_Window* w = SDL_GetWindowFromID(id);
        if (!w) continue;
        int x = 0, y = 0, cw = 0, ch = 0;
        SDL_GetWindowPosition(w, &x, &y);
        SDL_GetWindowSize(w, &cw, &ch);
        if (x == c.left && y == c.top && cw == c.width() && ch == c.height()) SDL_GetWindowBordersSize(w, &t, &l, &b, &r);
    }
    why = "client " + std::to_string(c.left) + "," + std::to_string(c.top) + " " + std::to_string(c.width()) + "x" +
          std::to_string(c.height()) + " frame " + std::to_string(l) + "/" + std::to_string(t) + "/" +
          std::to_string(r) + "/" + std::to_string(b);
    return !c.empty() && c.left - l >= screen.left && c.top - t >= screen.top && c.right + r <= screen.right &&
           c.bottom + b <= screen.bottom;
}

// At 144 DPI the 880 x 560 browser is 1320 x 840, taller than a 1366 x 768
// screen: it is made to fit, frame and all, as is the main window.
int high_dpi_placement(const std::string&) {
    lq::ui_shutdown();
    setenv("LQTOOLBOX_DPI", "144", 1);
    if (!lq::ui_init(lq::BackendKind::Sdl) || lq::ui_headless()) return 10;
    lq::system_dpi = lq::query_system_dpi();
    if (lq::system_dpi != 144) return 11;
    lq::set_status_echo(false);
    lq::build_category_index();
    const lq::Rect screen = lq::screen_rect();
    if (!lq::create_shell_windows(lq::fit_to_work_area(lq::main_window_geometry(screen, false), true))) return 12;
    lq::show_window(lq::main_window, true, true);
    lq::pump_until([] { return false; }, 1500);  // mapped and framed by the window manager
    std::string why;
    if (!framed_inside(lq::main_window, screen, why)) {
        std::fprintf(stderr, "main window: %s\n", why.c_str());
        return 20;
    }
    int rc = 0;
    lq::set_window_created_hook([&](lq::Hwnd h) {
        if (lq::window_class(h) != "LqFileBoxDlg") return;
        lq::set_window_created_hook(nullptr);
        lq::post_message(h, lq::WM_NULL);  // the loop below runs inside the browser's own
    });
    lq::register_class("LqSessionStep", [](lq::Hwnd w, lq::Message& m) -> intptr_t {
        if (m.msg != lq::WM_TIMER) return lq::def_window_proc(w, m);
        lq::kill_timer(w, 1);
        if (lq::Hwnd b = lq::find_window("LqFileBoxDlg")) {
            std::string why2;
            if (!framed_inside(b, lq::screen_rect(), why2)) {
                std::fprintf(stderr, "browser: %s\n", why2.c_str());
                *static_cast<int*>(lq::get_user_data(w)) = 21;
            }
            screenshot("browser_144dpi");
            lq::destroy_window(b);
        } else {
            *static_cast<int*>(lq::get_user_data(w)) = 22;
        }
        return 0;
    });
    lq::Hwnd step = lq::create_window("LqSessionStep", "", lq::WS_MESSAGE_ONLY, 0, 0, 0, 0, lq::Hwnd{});
    lq::set_user_data(step, &rc);
    lq::set_timer(step, 1, 1500);
    lq::FileBoxRequest req;
    req.owner = lq::main_window;
    lq::show_file_box(req);
    lq::pump_until([] { return false; }, 500);
    screenshot("main_144dpi");
    lq::ui_shutdown();
    return rc;
}

}  // namespace

TEST(DesktopSession, BrowserOpensAndClosesTwoHundredTimesDuringARunAndTheFormSurvives) {
    ASSERT_FALSE(lq::find_program({"xdotool"}).empty()) << "xdotool is missing (scripts/install-deps.sh)";
    lqtest::TempFolder d;
    XSession x;
    ASSERT_TRUE(x.start(d.path(), 1366, 768)) << x.why() << "\n" << slurp(d.file("x.log"));
    const std::string log = d.file("program.log");
    const int rc = run_child(x.display(), log, 280, browser_cycles, d.path());
    const std::string said = slurp(log);
    EXPECT_EQ(rc, 0) << said;
    // The program lives on after any X error, but none should happen at all.
    EXPECT_EQ(said.find("X Error"), std::string::npos) << said;
    EXPECT_EQ(said.find("X 错误"), std::string::npos) << said;
}

TEST(DesktopSession, AnXErrorIsRecordedAndTheProgramGoesOn) {
    lqtest::TempFolder d;
    XSession x;
    ASSERT_TRUE(x.start(d.path(), 1024, 768)) << x.why() << "\n" << slurp(d.file("x.log"));
    const std::string log = d.file("program.log");
    EXPECT_EQ(run_child(x.display(), log, 60, refused_request, ""), 0) << slurp(log);
    const std::string said = slurp(log);
    EXPECT_NE(said.find("X 错误（已忽略）：错误码 3，请求 4.0"), std::string::npos) << said;
}

TEST(DesktopSession, AtAHighDpiTheWindowsAndTheirFramesLieInsideTheScreen) {
    lqtest::TempFolder d;
    XSession x;
    ASSERT_TRUE(x.start(d.path(), 1366, 768)) << x.why() << "\n" << slurp(d.file("x.log"));
    const std::string log = d.file("program.log");
    EXPECT_EQ(run_child(x.display(), log, 60, high_dpi_placement, ""), 0) << slurp(log);
}
