#include "SimServer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <netinet/in.h>
#include <random>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>

namespace sim {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kBacklog = 64;
constexpr size_t kMaxPendingRequest = 65536; // bytes of a request without its blank line
constexpr int kMaxWaitMs = 200;
// How often a run of free consecutive ports is looked for before giving up.
constexpr int kPortRunAttempts = 100;
constexpr uint32_t kFirstUnprivilegedPort = 1024;
// Free runs are looked for from here up, above the ports local services commonly use.
constexpr uint32_t kQuietPortsFrom = 10000;

struct Client {
    int fd;
    SimDevice* device;
    std::string pending {}; // request bytes not yet answered
    bool silent = false;
    // What goes out, without ever blocking another client: the bytes of an answer, paced or as
    // fast as the client takes them, then maybe the same piece again and again.
    std::string outbox {};
    std::string repeat {};
    Clock::time_point sendAt {};
    int byteDelayMs = 0;
    bool closeWhenSent = false;
    bool watchingWritable = false;

    bool sending() const { return !outbox.empty() || !repeat.empty(); }
};

sockaddr_in socketAddress(const Endpoint& e)
{
    sockaddr_in sa {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(e.port);
    ::inet_pton(AF_INET, e.address.c_str(), &sa.sin_addr);
    return sa;
}

// The bound socket, or -1 with errno set.
int bindTo(const Endpoint& e)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa = socketAddress(e);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        const int err = errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

uint16_t boundPort(int fd)
{
    sockaddr_in sa {};
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    return ntohs(sa.sin_port);
}

void explainBindFailure(const SimDevice& d, int err, const char* program)
{
    std::fprintf(stderr, "device-sim: cannot listen on %s:%u for the %s: %s\n",
        d.endpoint.address.c_str(), d.endpoint.port, d.role.c_str(), std::strerror(err));
    if (err == EACCES && d.endpoint.port < 1024) {
        std::fprintf(stderr,
            "Binding port %u needs root or the CAP_NET_BIND_SERVICE capability. Either run\n"
            "  sudo %s ...\n"
            "or grant the capability once:\n"
            "  sudo setcap cap_net_bind_service=+ep %s\n"
            "or pick a port above 1023, e.g. --rf %s:8080 (the monitor itself always uses "
            "80).\n",
            d.endpoint.port, program, program, d.endpoint.address.c_str());
    }
    if (err == EMFILE || err == ENFILE)
        std::fprintf(stderr,
            "Each device holds a socket: raise the limit of open files (ulimit "
            "-Hn) or run fewer devices.\n");
}

void closeAll(std::vector<SimDevice>& devices)
{
    for (SimDevice& d : devices) {
        if (d.listenFd >= 0)
            ::close(d.listenFd);
        d.listenFd = -1;
    }
}

// The lowest local port the system hands out to outgoing connections.
uint32_t lowestEphemeralPort()
{
    unsigned low = 32768, high = 60999;
    if (FILE* f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
        if (std::fscanf(f, "%u %u", &low, &high) != 2)
            low = 32768;
        std::fclose(f);
    }
    return low;
}

// Binds devices[i] to first + i for every i; false with errno and the failing index set.
bool bindRun(std::vector<SimDevice>& devices, uint32_t first, size_t& failed)
{
    for (size_t i = 0; i < devices.size(); ++i) {
        SimDevice& d = devices[i];
        d.endpoint.port = static_cast<uint16_t>(first + i);
        d.listenFd = bindTo(d.endpoint);
        if (d.listenFd < 0) {
            failed = i;
            return false;
        }
    }
    return true;
}

bool bindConsecutive(std::vector<SimDevice>& devices, const char* program)
{
    const uint16_t base = devices.front().endpoint.port;
    size_t failed = 0;
    if (base != 0) {
        if (bindRun(devices, base, failed))
            return true;
        const int err = errno;
        closeAll(devices);
        explainBindFailure(devices[failed], err, program);
        return false;
    }
    // Below the range the system hands out to outgoing connections, where no client of another
    // program holds a port for a while after each connection, a run is free; the first port is
    // picked at random so that two simulators do not keep colliding. Where that range leaves no
    // room, the system picks the first port and the run follows it.
    const uint32_t ephemeralLow = lowestEphemeralPort();
    const uint32_t lowest = ephemeralLow >= kQuietPortsFrom + devices.size()
        ? kQuietPortsFrom
        : kFirstUnprivilegedPort;
    const bool below = ephemeralLow >= lowest + devices.size();
    std::mt19937 random(std::random_device {}());
    for (int attempt = 0; attempt < kPortRunAttempts; ++attempt) {
        uint32_t first;
        if (below) {
            first = lowest
                + random() % static_cast<uint32_t>(ephemeralLow - lowest - devices.size() + 1);
        } else {
            Endpoint probe = devices.front().endpoint;
            probe.port = 0;
            const int fd = bindTo(probe);
            if (fd < 0) {
                explainBindFailure(devices.front(), errno, program);
                return false;
            }
            first = boundPort(fd);
            ::close(fd);
        }
        if (first + devices.size() - 1 > 65535)
            continue;
        if (bindRun(devices, first, failed))
            return true;
        const int err = errno;
        closeAll(devices);
        if (err != EADDRINUSE) {
            explainBindFailure(devices[failed], err, program);
            return false;
        }
    }
    std::fprintf(stderr, "device-sim: found no run of %zu free consecutive ports on %s\n",
        devices.size(), devices.front().endpoint.address.c_str());
    for (SimDevice& d : devices)
        d.endpoint.port = 0;
    return false;
}

// A listener that never accepts, its queue of one filled by a connection of its own: the
// kernel answers no further connection attempt, as if the packets were dropped.
void makeBlackHole(SimDevice& d, std::vector<int>& fillers)
{
    ::listen(d.listenFd, 0);
    const sockaddr_in sa = socketAddress(d.endpoint);
    for (int i = 0; i < 3; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        (void)::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
        fillers.push_back(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

ServeOptions serveOptions;
const long startTime = static_cast<long>(std::time(nullptr));

// The control file's text, read again when its time or size changes.
const std::string& controlText()
{
    static std::string text;
    static timespec mtime {};
    static off_t size = -1;
    struct stat st { };
    if (serveOptions.controlFile.empty() || ::stat(serveOptions.controlFile.c_str(), &st) != 0) {
        text.clear();
        size = -1;
        return text;
    }
    if (st.st_size != size || st.st_mtim.tv_sec != mtime.tv_sec
        || st.st_mtim.tv_nsec != mtime.tv_nsec) {
        std::ifstream in(serveOptions.controlFile, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        size = st.st_size;
        mtime = st.st_mtim;
    }
    return text;
}

// The wall clock as the answer is made, in seconds with milliseconds: a reader that receives the
// value can tell how long it took to get there.
std::string serveTime()
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    char text[32];
    std::snprintf(text, sizeof text, "%lld.%03lld", static_cast<long long>(ms / 1000),
        static_cast<long long>(ms % 1000));
    return text;
}

// Answers the complete requests in c.pending; false once the connection is to be dropped.
bool serve(Client& c, double seconds)
{
    if (serveOptions.steady)
        seconds = 0;
    if (c.silent)
        return c.pending.size() < kMaxPendingRequest;
    while (!c.silent && !c.sending()) {
        size_t end = c.pending.find("\r\n\r\n");
        if (end == std::string::npos)
            return c.pending.size() < kMaxPendingRequest;
        const std::string request = c.pending.substr(0, end + 4);
        c.pending.erase(0, end + 4);
        const long now = serveOptions.steady ? startTime : static_cast<long>(std::time(nullptr));
        std::string doc = c.device->document(seconds, now, c.device->index);
        Fault fault = c.device->fault;
        if (!serveOptions.controlFile.empty()) {
            DeviceControl control = controlFor(controlText(), c.device->label, c.device->index);
            for (TagOverride& o : control.overrides) {
                if (o.text == kServeTimeText)
                    o.text = serveTime();
            }
            doc = withOverrides(std::move(doc), control.overrides);
            if (control.silent)
                fault = Fault::Silent;
        }
        Answer a = answer(request, doc, fault);
        if (a.silent) {
            c.silent = true;
            return true;
        }
        if (a.reset) {
            linger l { 1, 0 };
            ::setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
            return false;
        }
        c.outbox = std::move(a.bytes);
        c.repeat = std::move(a.repeatForever);
        c.byteDelayMs = a.byteDelayMs;
        c.sendAt = Clock::now() + std::chrono::milliseconds(a.delayMs);
        c.closeWhenSent = a.close;
    }
    return true;
}

// Sends what is due without blocking; false once the connection is to be dropped.
bool sendDue(Client& c)
{
    while (c.sending() && Clock::now() >= c.sendAt) {
        if (c.outbox.empty())
            c.outbox = c.repeat;
        const size_t size = c.byteDelayMs > 0 ? 1 : c.outbox.size();
        ssize_t n = ::send(c.fd, c.outbox.data(), size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        c.outbox.erase(0, static_cast<size_t>(n));
        if (c.byteDelayMs > 0)
            c.sendAt = Clock::now() + std::chrono::milliseconds(c.byteDelayMs);
        if (!c.sending() && c.closeWhenSent)
            return false;
    }
    return true;
}

// Every connection of every device on one epoll set. Listeners carry their device's index with
// the high bit set; connections carry their descriptor.
class Loop {
public:
    explicit Loop(std::vector<SimDevice>& devices)
        : devices_(devices)
        , epoll_(::epoll_create1(EPOLL_CLOEXEC))
    {
        for (size_t i = 0; i < devices.size(); ++i) {
            // A black hole's listener is never looked at, so nothing is ever accepted from it.
            if (devices[i].fault == Fault::Blackhole)
                continue;
            epoll_event e {};
            e.events = EPOLLIN;
            e.data.u64 = kListenerBit | i;
            ::epoll_ctl(epoll_, EPOLL_CTL_ADD, devices[i].listenFd, &e);
        }
    }
    ~Loop()
    {
        for (const auto& [fd, c] : clients_)
            ::close(fd);
        ::close(epoll_);
    }

    void run(const volatile std::sig_atomic_t& stop)
    {
        std::vector<epoll_event> events(256);
        while (!stop) {
            const int n
                = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), waitMs());
            for (int k = 0; k < n; ++k) {
                const uint64_t tag = events[static_cast<size_t>(k)].data.u64;
                if (tag & kListenerBit)
                    accept(devices_[tag & ~kListenerBit]);
                else
                    step(static_cast<int>(tag), true);
            }
            runTimers();
        }
    }

private:
    static constexpr uint64_t kListenerBit = 1ull << 63;

    double seconds() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

    int waitMs() const
    {
        if (timers_.empty())
            return kMaxWaitMs;
        const auto due
            = std::chrono::ceil<std::chrono::milliseconds>(timers_.begin()->first - Clock::now());
        return static_cast<int>(std::clamp<long>(due.count(), 0, kMaxWaitMs));
    }

    void accept(SimDevice& d)
    {
        for (;;) {
            const int fd = ::accept4(d.listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0)
                return;
            epoll_event e {};
            e.events = EPOLLIN;
            e.data.u64 = static_cast<uint64_t>(fd);
            ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &e);
            clients_.insert_or_assign(fd, Client { fd, &d });
        }
    }

    void drop(int fd)
    {
        ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
        ::close(fd);
        clients_.erase(fd);
    }

    // Reads what arrived (when `readable`), answers and sends what is due, and says what to wait
    // for next: the socket taking more bytes, or the time of the next paced byte.
    void step(int fd, bool readable)
    {
        auto it = clients_.find(fd);
        if (it == clients_.end())
            return;
        Client& c = it->second;
        if (readable) {
            char buf[16384];
            const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                return drop(fd);
            if (n > 0)
                c.pending.append(buf, static_cast<size_t>(n));
        }
        const double now = seconds();
        if (!(serve(c, now) && sendDue(c) && serve(c, now)))
            return drop(fd);
        const bool due = c.sending() && Clock::now() >= c.sendAt;
        if (due != c.watchingWritable) {
            epoll_event e {};
            e.events = EPOLLIN | (due ? EPOLLOUT : 0u);
            e.data.u64 = static_cast<uint64_t>(fd);
            ::epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &e);
            c.watchingWritable = due;
        }
        if (c.sending() && !due)
            timers_.emplace(c.sendAt, fd);
    }

    // A timer may outlive its connection or name a descriptor used again since; stepping a
    // connection early or twice sends nothing before its time.
    void runTimers()
    {
        const auto now = Clock::now();
        while (!timers_.empty() && timers_.begin()->first <= now) {
            const int fd = timers_.begin()->second;
            timers_.erase(timers_.begin());
            step(fd, false);
        }
    }

    std::vector<SimDevice>& devices_;
    const int epoll_;
    const Clock::time_point start_ = Clock::now();
    std::unordered_map<int, Client> clients_;
    std::multimap<Clock::time_point, int> timers_;
};

} // namespace

bool listenAll(std::vector<SimDevice>& devices, bool consecutive, const char* program)
{
    if (devices.empty())
        return true;
    if (consecutive) {
        if (!bindConsecutive(devices, program))
            return false;
    } else {
        for (SimDevice& d : devices) {
            d.listenFd = bindTo(d.endpoint);
            if (d.listenFd < 0) {
                explainBindFailure(d, errno, program);
                closeAll(devices);
                return false;
            }
        }
    }
    for (SimDevice& d : devices) {
        ::listen(d.listenFd, kBacklog);
        d.endpoint.port = boundPort(d.listenFd);
    }
    return true;
}

void serveUntil(std::vector<SimDevice>& devices, const volatile std::sig_atomic_t& stop)
{
    serveUntil(devices, stop, ServeOptions {});
}

void serveUntil(std::vector<SimDevice>& devices, const volatile std::sig_atomic_t& stop,
    const ServeOptions& options)
{
    serveOptions = options;
    std::vector<int> fillers;
    for (SimDevice& d : devices) {
        if (d.fault == Fault::Blackhole)
            makeBlackHole(d, fillers);
    }
    {
        Loop loop(devices);
        loop.run(stop);
    }
    for (int fd : fillers)
        ::close(fd);
    closeAll(devices);
}

} // namespace sim
