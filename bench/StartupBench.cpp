// The window's start-up beside a one-label Qt window built the same way: from the exec to the
// moment the X server maps the program's first window, on an Xvfb of the benchmark's own, and
// the resident memory at that moment. Each program starts in a new empty folder, so the monitor
// reads no settings file and writes its default one there.
#include "RatioMain.h"
#include "support/XvfbDisplay.h"

#include <QTemporaryDir>
#include <chrono>
#include <csignal>
#include <fstream>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

namespace {

constexpr int kMapTimeoutMs = 20000;

XvfbDisplay* display = nullptr;

struct Launch {
    double seconds = 0;
    double residentKb = 0;
    std::string error;
};

double residentKbOf(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atof(line.c_str() + 6);
    }
    return 0;
}

// Starts `program` and waits for a window of the root to be mapped.
Launch launch(const char* program)
{
    Launch out;
    xcb_connection_t* c = xcb_connect(display->name().c_str(), nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        out.error = "cannot connect to " + display->name();
        return out;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_request_check(
        c, xcb_change_window_attributes_checked(c, screen->root, XCB_CW_EVENT_MASK, &mask));
    QTemporaryDir dir;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(dir.path().toLocal8Bit().constData()) != 0)
            ::_exit(127);
        ::setenv("DISPLAY", display->name().c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        ::setenv("XDG_RUNTIME_DIR", dir.path().toLocal8Bit().constData(), 1);
        ::execl(program, program, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    bool mapped = false;
    pollfd pfd { xcb_get_file_descriptor(c), POLLIN, 0 };
    while (!mapped) {
        while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
            mapped = mapped || (e->response_type & 0x7f) == XCB_MAP_NOTIFY;
            std::free(e);
        }
        if (mapped || ::poll(&pfd, 1, kMapTimeoutMs) <= 0)
            break;
    }
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    out.residentKb = residentKbOf(pid);
    if (!mapped)
        out.error = std::string(program) + " mapped no window";
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    xcb_disconnect(c);
    return out;
}

void startup(benchmark::State& state, const char* program)
{
    double resident = 0;
    for (auto _ : state) {
        const Launch l = launch(program);
        if (!l.error.empty()) {
            state.SkipWithError(l.error.c_str());
            return;
        }
        state.SetIterationTime(l.seconds);
        resident += l.residentKb;
    }
    state.counters["resident_MB"] = resident / 1024 / static_cast<double>(state.iterations());
}

void BM_Startup_Monitor(benchmark::State& state)
{
    startup(state, MONITOR_PATH);
}

void BM_Startup_OneLabel(benchmark::State& state)
{
    startup(state, ONE_LABEL_PATH);
}

BENCHMARK(BM_Startup_Monitor)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Startup_OneLabel)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    XvfbDisplay x;
    if (!x.running()) {
        std::fprintf(stderr, "%s\n", x.error().c_str());
        return 1;
    }
    display = &x;
    return runWithRatios(argc, argv,
        { { "start-up to the window mapped, beside one label",
            "BM_Startup_Monitor/iterations:10/manual_time",
            "BM_Startup_OneLabel/iterations:10/manual_time", 1.3 } });
}
