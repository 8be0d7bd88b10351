// device-sim: a simulated RF gateway and sensor meter for demos and manual tests.
//   device-sim [--rf ADDR[:PORT]] [--meter ADDR[:PORT]] [--fault KIND] [--rf-fault KIND]
//              [--meter-fault KIND]
// Defaults: the RF gateway on 127.0.0.2:80, the sensor meter on 127.0.0.3:80. Port 0 picks a free
// port. Prints "rf ADDR:PORT" and "meter ADDR:PORT" once both listen; stops on Ctrl-C.
#include "Simulator.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

volatile std::sig_atomic_t stopRequested = 0;

struct Endpoint {
    std::string address;
    uint16_t port;
};

struct Device {
    const char* role;
    Endpoint endpoint;
    sim::Fault fault = sim::Fault::None;
    std::string (*document)(double, long);
    int listenFd = -1;
};

using Clock = std::chrono::steady_clock;

struct Client {
    int fd;
    Device* device;
    std::string pending {}; // request bytes not yet answered
    bool silent = false;
    // What goes out, without ever blocking the other device: the bytes of an answer, paced or
    // as fast as the monitor takes them, then maybe the same piece again and again.
    std::string outbox {};
    std::string repeat {};
    Clock::time_point sendAt {};
    int byteDelayMs = 0;
    bool closeWhenSent = false;

    bool sending() const { return !outbox.empty() || !repeat.empty(); }
};

bool parseEndpoint(const std::string& text, Endpoint& out)
{
    size_t colon = text.find(':');
    out.address = text.substr(0, colon);
    out.port = 80;
    if (colon != std::string::npos) {
        char* end = nullptr;
        long p = std::strtol(text.c_str() + colon + 1, &end, 10);
        if (*end || p < 0 || p > 65535)
            return false;
        out.port = static_cast<uint16_t>(p);
    }
    in_addr a {};
    return ::inet_pton(AF_INET, out.address.c_str(), &a) == 1;
}

int listenOn(Device& d, const char* program)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(d.endpoint.port);
    ::inet_pton(AF_INET, d.endpoint.address.c_str(), &sa.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        int err = errno;
        std::fprintf(stderr, "device-sim: cannot listen on %s:%u for the %s: %s\n",
            d.endpoint.address.c_str(), d.endpoint.port, d.role, std::strerror(err));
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
        return -1;
    }
    ::listen(fd, 16);
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    d.endpoint.port = ntohs(sa.sin_port);
    d.listenFd = fd;
    return fd;
}

// Answers the complete requests in c.pending; false once the connection is to be dropped.
bool serve(Client& c, double seconds)
{
    while (!c.silent && !c.sending()) {
        size_t end = c.pending.find("\r\n\r\n");
        if (end == std::string::npos)
            return c.pending.size() < 65536;
        const std::string request = c.pending.substr(0, end + 4);
        c.pending.erase(0, end + 4);
        const std::string doc = c.device->document(seconds, static_cast<long>(std::time(nullptr)));
        sim::Answer a = sim::answer(request, doc, c.device->fault);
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

// A listener that never accepts, its queue of one filled by a connection of its own: the
// kernel answers no further connection attempt, as if the packets were dropped.
void makeBlackHole(Device& d, std::vector<int>& fillers)
{
    ::listen(d.listenFd, 0);
    sockaddr_in sa {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(d.endpoint.port);
    ::inet_pton(AF_INET, d.endpoint.address.c_str(), &sa.sin_addr);
    for (int i = 0; i < 3; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        (void)::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
        fillers.push_back(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

int usage(const char* program)
{
    std::fprintf(stderr,
        "usage: %s [--rf ADDR[:PORT]] [--meter ADDR[:PORT]] [--fault KIND]\n"
        "          [--rf-fault KIND] [--meter-fault KIND]\n"
        "fault kinds: %s\n",
        program, sim::faultNames());
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    Device rf { "RF gateway", { "127.0.0.2", 80 }, sim::Fault::None, sim::rfDocument };
    Device meter { "sensor meter", { "127.0.0.3", 80 }, sim::Fault::None, sim::meterDocument };
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc)
            return usage(argv[0]);
        const std::string value = argv[++i];
        if (arg == "--rf" || arg == "--meter") {
            if (!parseEndpoint(value, arg == "--rf" ? rf.endpoint : meter.endpoint)) {
                std::fprintf(stderr, "device-sim: not an IPv4 ADDR[:PORT]: %s\n", value.c_str());
                return 2;
            }
        } else if (arg == "--fault" || arg == "--rf-fault" || arg == "--meter-fault") {
            auto f = sim::parseFault(value);
            if (!f) {
                std::fprintf(stderr, "device-sim: unknown fault '%s' (%s)\n", value.c_str(),
                    sim::faultNames());
                return 2;
            }
            if (arg != "--meter-fault")
                rf.fault = *f;
            if (arg != "--rf-fault")
                meter.fault = *f;
        } else {
            return usage(argv[0]);
        }
    }

    struct sigaction sa { };
    sa.sa_handler = [](int) { stopRequested = 1; };
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    if (listenOn(rf, argv[0]) < 0 || listenOn(meter, argv[0]) < 0)
        return 1;
    std::printf("rf %s:%u\nmeter %s:%u\n", rf.endpoint.address.c_str(), rf.endpoint.port,
        meter.endpoint.address.c_str(), meter.endpoint.port);
    std::fflush(stdout);

    std::vector<int> fillers;
    for (Device* d : { &rf, &meter }) {
        if (d->fault == sim::Fault::Blackhole)
            makeBlackHole(*d, fillers);
    }

    const auto start = Clock::now();
    std::vector<Client> clients;
    while (!stopRequested) {
        // A black hole's listener is never looked at, so nothing is ever accepted from it.
        std::vector<pollfd> fds = {
            { rf.fault == sim::Fault::Blackhole ? -1 : rf.listenFd, POLLIN, 0 },
            { meter.fault == sim::Fault::Blackhole ? -1 : meter.listenFd, POLLIN, 0 },
        };
        int waitMs = 200;
        for (const auto& c : clients) {
            short events = POLLIN;
            if (c.sending()) {
                const auto due
                    = std::chrono::ceil<std::chrono::milliseconds>(c.sendAt - Clock::now());
                if (due.count() <= 0)
                    events |= POLLOUT;
                else
                    waitMs = std::min<int>(waitMs, static_cast<int>(due.count()));
            }
            fds.push_back({ c.fd, events, 0 });
        }
        if (::poll(fds.data(), fds.size(), waitMs) < 0)
            continue;
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        std::vector<Client> next;
        for (size_t i = 2; i < fds.size(); ++i) {
            Client& c = clients[i - 2];
            bool keep = true;
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                char buf[4096];
                ssize_t n = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                    keep = false;
                } else if (n > 0) {
                    c.pending.append(buf, static_cast<size_t>(n));
                }
            }
            if (keep)
                keep = serve(c, seconds) && sendDue(c) && serve(c, seconds);
            if (keep)
                next.push_back(std::move(c));
            else
                ::close(c.fd);
        }
        clients = std::move(next);
        for (int k = 0; k < 2; ++k) {
            if (fds[k].revents & POLLIN) {
                int fd = ::accept4(fds[k].fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (fd >= 0)
                    clients.push_back({ fd, k == 0 ? &rf : &meter });
            }
        }
    }
    for (int fd : fillers)
        ::close(fd);
    for (const auto& c : clients)
        ::close(c.fd);
    ::close(rf.listenFd);
    ::close(meter.listenFd);
    std::fprintf(stderr, "device-sim: stopped\n");
    return 0;
}
