// The window's start-up beside a one-label Qt window built the same way: from the exec to the
// moment the X server maps the program's first window, on an Xvfb of the benchmark's own, and
// the resident memory at that moment. Each program starts in a new empty folder, so the monitor
// reads no settings file and writes its default one there. A session bus of the benchmark's own
// stands in for the desktop's: without one, Qt's platform code has the bus library start a
// helper process at every start, which a desktop never pays.
#include "RatioMain.h"
#include "support/ChildProcess.h"
#include "support/XvfbDisplay.h"

#include <QTemporaryDir>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

namespace {

constexpr int kMapTimeoutMs = 20000;

XvfbDisplay* display = nullptr;
std::string busAddress;
// --monitor=PATH and --baseline=PATH measure other builds.
std::string monitorPath = MONITOR_PATH;
std::string baselinePath = ONE_LABEL_PATH;
std::string otherPath; // --other=PATH: another build of the monitor, measured beside this one

struct Launch {
    double seconds = 0;
    double cpuSeconds = 0; // on a CPU, every thread together: what the load does not stretch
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

double cpuSecondsOf(pid_t pid)
{
    double ns = 0;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    if (DIR* d = ::opendir(tasks.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            if (e->d_name[0] == '.')
                continue;
            std::ifstream in(tasks + "/" + e->d_name + "/schedstat");
            double onCpu = 0;
            if (in >> onCpu)
                ns += onCpu;
        }
        ::closedir(d);
    }
    return ns / 1e9;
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
        if (!busAddress.empty())
            ::setenv("DBUS_SESSION_BUS_ADDRESS", busAddress.c_str(), 1);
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
    out.cpuSeconds = cpuSecondsOf(pid);
    if (!mapped)
        out.error = std::string(program) + " mapped no window";
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    xcb_disconnect(c);
    return out;
}

enum class Clock { Wall, Cpu };

void startup(benchmark::State& state, const std::string& program, Clock clock = Clock::Wall)
{
    double resident = 0;
    for (auto _ : state) {
        const Launch l = launch(program.c_str());
        if (!l.error.empty()) {
            state.SkipWithError(l.error.c_str());
            return;
        }
        state.SetIterationTime(clock == Clock::Wall ? l.seconds : l.cpuSeconds);
        resident += l.residentKb;
    }
    state.counters["resident_MB"] = resident / 1024 / static_cast<double>(state.iterations());
}

void BM_Startup_Monitor(benchmark::State& state)
{
    startup(state, monitorPath);
}

void BM_Startup_OneLabel(benchmark::State& state)
{
    startup(state, baselinePath);
}

void BM_Startup_Other(benchmark::State& state)
{
    if (otherPath.empty()) {
        state.SkipWithError("no --other=PATH");
        return;
    }
    startup(state, otherPath);
}

// The same starts, timed by the CPU the program used up to its map.
void BM_StartupCpu_Monitor(benchmark::State& state)
{
    startup(state, monitorPath, Clock::Cpu);
}

void BM_StartupCpu_OneLabel(benchmark::State& state)
{
    startup(state, baselinePath, Clock::Cpu);
}

BENCHMARK(BM_Startup_Monitor)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Startup_OneLabel)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Startup_Other)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartupCpu_Monitor)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartupCpu_OneLabel)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        // Absolute, since each program starts in a folder of its own.
        const auto absolute = [](const std::string& p) {
            char* full = ::realpath(p.c_str(), nullptr);
            const std::string out = full ? full : p;
            std::free(full);
            return out;
        };
        if (a.rfind("--monitor=", 0) == 0)
            monitorPath = absolute(a.substr(10));
        else if (a.rfind("--baseline=", 0) == 0)
            baselinePath = absolute(a.substr(11));
        else if (a.rfind("--other=", 0) == 0)
            otherPath = absolute(a.substr(8));
        else
            rest.push_back(argv[i]);
    }
    XvfbDisplay x;
    if (!x.running()) {
        std::fprintf(stderr, "%s\n", x.error().c_str());
        return 1;
    }
    display = &x;
    QTemporaryDir busDir;
    const std::string socket = busDir.filePath("bus").toStdString();
    ChildProcess bus(
        { "dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=unix:path=" + socket },
        busDir.filePath("bus.log").toStdString());
    for (int i = 0; i < 100 && ::access(socket.c_str(), F_OK) != 0; ++i)
        ::usleep(20'000);
    if (::access(socket.c_str(), F_OK) == 0)
        busAddress = "unix:path=" + socket;
    else
        std::fprintf(stderr, "no session bus (dbus-daemon): the programs start without one\n");
    const char* monitor = "BM_Startup_Monitor/iterations:10/manual_time";
    const char* other = "BM_Startup_Other/iterations:10/manual_time";
    std::vector<Ratio> ratios {
        { "start-up to the window mapped, beside one label", monitor,
            "BM_Startup_OneLabel/iterations:10/manual_time", 1.3 },
        { "CPU time to the window mapped, beside one label",
            "BM_StartupCpu_Monitor/iterations:10/manual_time",
            "BM_StartupCpu_OneLabel/iterations:10/manual_time", 0 },
    };
    if (!otherPath.empty())
        ratios.push_back({ "beside the --other build", monitor, other, 0 });
    else
        rest.push_back(const_cast<char*>("--benchmark_filter=-BM_Startup_Other"));
    argc = static_cast<int>(rest.size());
    argv = rest.data();
    return runWithRatios(argc, argv, ratios);
}
