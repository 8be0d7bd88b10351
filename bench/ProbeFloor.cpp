// The least a probe can cost on this machine, to set the exporter's own cost beside: a server of
// one thread and one epoll set that keeps its clients' connections alive and, for each request,
// opens a new connection to the target, sends the same request the exporter's client sends,
// reads the answer to its end and answers with an exposition compressed once at the start. It
// reads nothing of the document and checks nothing: a measuring instrument for
// scripts/bench-exporter (EXPORTER_BINARY), not a server for anyone's use.
//
//   probe-floor --listen 127.0.0.1:0
#include "device/HttpClient.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <strings.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <unordered_map>
#include <zlib.h>

namespace {

// What a meter's probe answers, in size and shape.
std::string exposition()
{
    std::string body = "# HELP quorix_probe_success Whether the device's document was fetched.\n"
                       "# TYPE quorix_probe_success gauge\nquorix_probe_success 1\n";
    // Each family gives two comment lines and eight samples, so with the success metric above the
    // body has 5 * 8 + 1 = 41 samples.
    const char* families[] = { "quorix_sensor_value", "quorix_sensor_min", "quorix_sensor_max",
        "quorix_sensor_low_limit", "quorix_sensor_high_limit" };
    for (const char* family : families) {
        body.append("# HELP ").append(family).append(" The sensor's reading.\n# TYPE ");
        body.append(family).append(" gauge\n");
        for (int i = 1; i <= 8; ++i)
            body.append(family)
                .append("{sensor=\"")
                .append(std::to_string(i))
                .append("\",name=\"Sensor ")
                .append(std::to_string(i))
                .append("\"} 21.5\n");
    }
    return body;
}

std::string gzipped(const std::string& text)
{
    // Zeroing the stream matters: null zalloc and zfree make zlib use its own allocators, and
    // deflateInit2 reads them.
    z_stream z {};
    // A window of 15 bits plus 16 asks zlib for a gzip header and trailer, which the
    // Content-Encoding sent in main promises.
    deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    // deflateBound is the upper limit for this stream's settings, so it is asked after
    // deflateInit2, and one deflate call with Z_FINISH then has room for everything.
    std::string out(deflateBound(&z, static_cast<uLong>(text.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    // avail_out is what deflate left unused, so the difference is the compressed length.
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return out;
}

// The value of one hex digit in either case, or -1 for another character, which targetOf uses to
// leave a malformed escape as it stands.
int hex(char c)
{
    return c >= '0' && c <= '9' ? c - '0'
        : c >= 'a' && c <= 'f'  ? c - 'a' + 10
        : c >= 'A' && c <= 'F'  ? c - 'A' + 10
                                : -1;
}

// HOST:PORT of target= in the request line, %3A decoded.
bool targetOf(const std::string& request, sockaddr_in& sa)
{
    const size_t at = request.find("target=");
    if (at == std::string::npos)
        return false;
    std::string text;
    // Starts after the 7 characters of "target=" and stops at the next parameter or at the space
    // before the HTTP version.
    for (size_t i = at + 7; i < request.size() && request[i] != '&' && request[i] != ' '; ++i) {
        if (request[i] == '%' && i + 2 < request.size() && hex(request[i + 1]) >= 0
            && hex(request[i + 2]) >= 0) {
            // For %3A this is 3 * 16 + 10 = 58, the colon. The two digits are skipped here and the
            // percent sign by the loop's own step.
            text += static_cast<char>(hex(request[i + 1]) * 16 + hex(request[i + 2]));
            i += 2;
        } else {
            text += request[i];
        }
    }
    // Without a colon the port is 80, and substr(0, npos) below takes the whole text as the host.
    const size_t colon = text.rfind(':');
    sa = {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(
        colon == std::string::npos ? 80 : std::atoi(text.c_str() + colon + 1)));
    // inet_pton reads only a dotted IPv4 address, so a host name makes this false and main answers
    // 400.
    return ::inet_pton(AF_INET, text.substr(0, colon).c_str(), &sa.sin_addr) == 1;
}

// A connection from a client, kept open between requests. `in` gathers bytes until a request head
// is whole; `device` is the descriptor of the fetch made for it, -1 for none.
struct Client {
    int fd;
    std::string in;
    int device = -1;
};

// One fetch from a target. `client` points into main's map of clients and turns null when that
// client leaves first, so the fetch can still end by itself.
struct Device {
    Client* client;
    bool connected = false;
    std::string in;
};

// Whether `in` holds a whole answer by its Content-Length (the device keeps the connection open).
bool complete(const std::string& in)
{
    const size_t end = in.find("\r\n\r\n");
    if (end == std::string::npos)
        return false;
    // Goes line by line through the head. The search for a line end always succeeds, at the latest
    // at `end` itself, so `next` is never npos here.
    for (size_t at = 0; at < end;) {
        const size_t next = in.find("\r\n", at);
        // The body starts 4 bytes after `end`: with the head ending at 100 and a length of 3000,
        // the answer is whole at 3104 bytes.
        if (strncasecmp(in.c_str() + at, "Content-Length:", 15) == 0)
            return in.size() >= end + 4 + std::strtoul(in.c_str() + at + 15, nullptr, 10);
        at = next + 2;
    }
    // Without a length only the device closing the connection ends the answer, which main sees as
    // recv returning 0.
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3 || std::strcmp(argv[1], "--listen") != 0) {
        std::fprintf(stderr, "usage: probe-floor --listen ADDR:PORT\n");
        return 2;
    }
    const std::string listen = argv[2];
    const size_t colon = listen.rfind(':');
    sockaddr_in sa {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(std::atoi(listen.c_str() + colon + 1)));
    ::inet_pton(AF_INET, listen.substr(0, colon).c_str(), &sa.sin_addr);
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int yes = 1;
    ::setsockopt(server, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    if (::bind(server, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0
        || ::listen(server, 1024) != 0) {
        std::perror("probe-floor");
        return 1;
    }
    // With port 0 the kernel picks a free port, so the address is read back for the line printed
    // below.
    socklen_t len = sizeof sa;
    ::getsockname(server, reinterpret_cast<sockaddr*>(&sa), &len);
    std::fprintf(stderr, "listening on http://127.0.0.1:%d\n", ntohs(sa.sin_port));

    // Built once before the loop, so no request pays for formatting or compression.
    const std::string body = gzipped(exposition());
    const std::string answer
        = "HTTP/1.1 200 OK\r\nContent-Type: text/plain; version=0.0.4; charset=utf-8\r\n"
          "Content-Encoding: gzip\r\nContent-Length: "
        + std::to_string(body.size()) + "\r\n\r\n" + body;
    HttpClient forRequest;
    forRequest.setHost("127.0.0.1");
    const std::string request = forRequest.requestFor("/xml");

    const int ep = ::epoll_create1(EPOLL_CLOEXEC);
    epoll_event ev { EPOLLIN, { .fd = server } };
    ::epoll_ctl(ep, EPOLL_CTL_ADD, server, &ev);
    // Device keeps pointers to these elements. An unordered_map leaves its elements in place when
    // it rehashes, so only erasing a client ends such a pointer.
    std::unordered_map<int, Client> clients;
    std::unordered_map<int, Device> devices;
    epoll_event ready[64];
    char buf[16384];
    for (;;) {
        // Waits without a time limit. A failed wait, as after a signal, returns -1 and the loop
        // below runs zero times.
        const int n = ::epoll_wait(ep, ready, 64, -1);
        for (int i = 0; i < n; ++i) {
            const int fd = ready[i].data.fd;
            if (fd == server) {
                int c;
                // The listener does not block, so this takes every waiting connection and ends
                // when accept4 returns -1.
                while (
                    (c = ::accept4(server, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0) {
                    clients[c] = Client { c, {}, -1 };
                    epoll_event cev { EPOLLIN, { .fd = c } };
                    ::epoll_ctl(ep, EPOLL_CTL_ADD, c, &cev);
                }
            } else if (auto d = devices.find(fd); d != devices.end()) {
                // The first event of a fetch tells that connecting has ended. The request goes out
                // and the interest changes to reading, since a writable socket would otherwise
                // wake the loop again and again.
                if (!d->second.connected) {
                    d->second.connected = true;
                    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
                    epoll_event dev { EPOLLIN, { .fd = fd } };
                    ::epoll_ctl(ep, EPOLL_CTL_MOD, fd, &dev);
                    continue;
                }
                ssize_t got;
                while ((got = ::recv(fd, buf, sizeof buf, 0)) > 0)
                    d->second.in.append(buf, static_cast<size_t>(got));
                // Only a drained socket with an unfinished answer waits for more; a whole answer,
                // a close or another error ends the fetch.
                if (got < 0 && errno == EAGAIN && !complete(d->second.in))
                    continue;
                // Copied out because erasing the entry destroys it before the client is answered.
                Client* client = d->second.client;
                ::close(fd);
                devices.erase(d);
                if (client) {
                    client->device = -1;
                    ::send(client->fd, answer.data(), answer.size(), MSG_NOSIGNAL);
                }
            } else if (auto c = clients.find(fd); c != clients.end()) {
                const ssize_t got = ::recv(fd, buf, sizeof buf, 0);
                if (got <= 0) {
                    // Unlinks the fetch before the client is erased, or its pointer would dangle
                    // when the device answers.
                    if (c->second.device >= 0)
                        devices[c->second.device].client = nullptr;
                    ::close(fd);
                    clients.erase(c);
                    continue;
                }
                c->second.in.append(buf, static_cast<size_t>(got));
                const size_t end = c->second.in.find("\r\n\r\n");
                if (end == std::string::npos)
                    continue;
                const std::string head = c->second.in.substr(0, end);
                c->second.in.erase(0, end + 4);
                sockaddr_in target {};
                if (!targetOf(head, target)) {
                    const char* bad = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
                    ::send(fd, bad, std::strlen(bad), MSG_NOSIGNAL);
                    continue;
                }
                // The connect returns without waiting; EPOLLOUT, registered below, reports when it
                // has ended. The two entries are linked both ways so that either side can find the
                // other.
                const int dfd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
                ::connect(dfd, reinterpret_cast<sockaddr*>(&target), sizeof target);
                devices[dfd] = Device { &c->second, false, {} };
                c->second.device = dfd;
                epoll_event dev { EPOLLOUT, { .fd = dfd } };
                ::epoll_ctl(ep, EPOLL_CTL_ADD, dfd, &dev);
            }
        }
    }
}
