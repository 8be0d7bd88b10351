/*
 * Provides loopback servers that misbehave on demand for tests of a network client. A FakeDevice
 * runs one thread: run() polls the listener, the wake-up and the clients, and hands received bytes
 * to serve(), which cuts them into requests and plays the scripted replies. The test's thread
 * reaches the script, the records and the flags under mutex_, and changed_ tells it of new
 * requests and closed connections. A BlackHole has no thread; its full queue does the work.
 */
#include "support/FakeDevice.h"

#include "support/TestSockets.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace {

// Binds to port 0, so the system picks a free port, which getsockname then reads back into `port`.
// Throws when the socket cannot be bound or listened on.
SocketHandle listenOnLoopback(uint16_t& port, int backlog = 16)
{
    SocketHandle fd = openTcpSocket();
    allowAddressReuse(fd);
    sockaddr_in sa {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, backlog) != 0)
        throw std::runtime_error("fake device cannot listen");
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    port = ntohs(sa.sin_port);
    return fd;
}

} // namespace

BlackHole::BlackHole()
{
    listenFd_ = listenOnLoopback(port_, 0);
    sockaddr_in sa {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(port_);
    // The first completes into the queue of one; the next ones wait for a SYN-ACK that the
    // full queue never sends, and so will every later attempt.
    for (int i = 0; i < 3; ++i) {
        SocketHandle fd = openTcpSocket(true);
        (void)::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        fillers_.push_back(fd);
        // Gives one attempt time to reach the queue before the next is made.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

BlackHole::~BlackHole()
{
    for (SocketHandle fd : fillers_)
        closeSocket(fd);
    closeSocket(listenFd_);
}

// Lets the system choose a free port and closes the listener again, so that the port has been free
// a moment ago.
uint16_t unusedLoopbackPort()
{
    uint16_t port = 0;
    SocketHandle fd = listenOnLoopback(port);
    closeSocket(fd);
    return port;
}

// The text in extraHeaders must end its own lines with "\r\n", as it is put in front of
// Content-Length unchanged.
std::string FakeDevice::ok(const std::string& body, const std::string& extraHeaders)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n" + extraHeaders
        + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

FakeDevice::FakeDevice()
{
    listenFd_ = listenOnLoopback(port_);
    if (!wake_.usable())
        throw std::runtime_error("no wake-up for the fake device");
    // Started last, as run() uses the listener and the wake-up at once.
    thread_ = std::thread([this] { run(); });
}

FakeDevice::~FakeDevice()
{
    {
        // The flag is set before the wake-up, so the woken thread finds it. The sockets are closed
        // after the join, when run() no longer uses them.
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.give();
    thread_.join();
    for (auto& cl : clients_)
        closeSocket(cl.fd);
    closeSocket(listenFd_);
}

void FakeDevice::enqueue(Reply reply)
{
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(reply));
}

void FakeDevice::setDefault(Reply reply)
{
    std::lock_guard lock(mutex_);
    default_ = std::move(reply);
}

void FakeDevice::setResponder(std::function<Reply(const std::string& request)> responder)
{
    std::lock_guard lock(mutex_);
    responder_ = std::move(responder);
}

std::vector<std::string> FakeDevice::requests() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}

int FakeDevice::requestCount() const
{
    std::lock_guard lock(mutex_);
    return static_cast<int>(requests_.size());
}

int FakeDevice::connectionsAccepted() const
{
    std::lock_guard lock(mutex_);
    return accepted_;
}

int FakeDevice::openConnections() const
{
    std::lock_guard lock(mutex_);
    return static_cast<int>(clients_.size());
}

void FakeDevice::closeIdleConnections()
{
    {
        std::lock_guard lock(mutex_);
        closeIdle_ = true;
    }
    wake_.give();
    // run() clears the flag once the connections are closed. The wait ends after five seconds in
    // any case, for instance while a long reply keeps the thread in serve().
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(5), [this] { return !closeIdle_; });
}

bool FakeDevice::waitForRequests(int n, int timeoutMs) const
{
    // A request counts as soon as it is recorded, which is before its reply goes out.
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
        [&] { return static_cast<int>(requests_.size()) >= n; });
}

bool FakeDevice::stopping() const
{
    std::lock_guard lock(mutex_);
    return stop_;
}

void FakeDevice::run()
{
    for (;;) {
        // Rebuilt in each round: entry 0 is the listener, entry 1 the wake-up, and clients start
        // at 2. A client accepted in this round is therefore polled from the next one on.
        std::vector<SocketPollEntry> fds;
        {
            std::lock_guard lock(mutex_);
            if (stop_)
                return;
            if (closeIdle_) {
                for (auto& cl : clients_)
                    closeSocket(cl.fd);
                clients_.clear();
                closeIdle_ = false;
                changed_.notify_all();
            }
            fds.push_back({ listenFd_, POLLIN, 0 });
            fds.push_back({ wake_.fd(), POLLIN, 0 });
            for (auto& cl : clients_)
                fds.push_back({ cl.fd, POLLIN, 0 });
        }
        // On a timeout or an error the loop starts again and looks at the flags.
        if (pollSockets(fds, 1000) <= 0)
            continue;
        if (fds[1].revents)
            wake_.take();
        if (fds[0].revents & POLLIN) {
            SocketHandle fd = acceptSocket(listenFd_);
            if (fd != kNoSocket) {
                std::lock_guard lock(mutex_);
                clients_.push_back({ fd, {}, false });
                ++accepted_;
            }
        }
        for (size_t i = 2; i < fds.size(); ++i) {
            if (!fds[i].revents)
                continue;
            std::unique_lock lock(mutex_);
            auto it = std::find_if(clients_.begin(), clients_.end(),
                [&](const Client& c) { return c.fd == fds[i].fd; });
            if (it == clients_.end())
                continue;
            char buf[4096];
            const long n = receiveSome(it->fd, buf, sizeof buf);
            // The client has closed or the connection failed. Stalled clients are polled too, so
            // their going is noticed as well.
            if (n <= 0) {
                closeSocket(it->fd);
                clients_.erase(it);
                continue;
            }
            it->pending.append(buf, static_cast<size_t>(n));
            // serve() takes mutex_ itself and may sleep or send for long, so it works without the
            // lock on a copy. The iterator still holds for that copy, since no other thread
            // changes clients_ while this one runs.
            lock.unlock();
            Client copy = *it;
            const SocketHandle fd = copy.fd;
            serve(copy);
            lock.lock();
            it = std::find_if(
                clients_.begin(), clients_.end(), [&](const Client& c) { return c.fd == fd; });
            // The copy carries the outcome back: a closed connection leaves the list, otherwise
            // the unread rest and the stalled mark are stored.
            if (copy.fd == kNoSocket) {
                if (it != clients_.end())
                    clients_.erase(it);
            } else if (it != clients_.end()) {
                *it = copy;
            }
        }
    }
}

// Answers every complete request in c.pending; sets c.fd to kNoSocket once the connection is
// gone.
void FakeDevice::serve(Client& c)
{
    for (;;) {
        if (c.stalled)
            return;
        // A request ends at its blank line. After "GET / HTTP/1.1\r\n\r\nGET" the first request is
        // served and "GET" waits in pending for more bytes; a body would count as the start of the
        // next request.
        size_t end = c.pending.find("\r\n\r\n");
        if (end == std::string::npos)
            return;
        std::string request = c.pending.substr(0, end + 4);
        c.pending.erase(0, end + 4);
        std::optional<Reply> reply;
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
            // Queued replies are used up first, then the responder is asked, then the default is
            // copied and so remains for later requests. The responder runs with mutex_ held, so it
            // must not call the device's own locking methods.
            if (!queue_.empty()) {
                reply = std::move(queue_.front());
                queue_.pop_front();
            } else if (responder_) {
                reply = responder_(request);
            } else {
                reply = default_;
            }
            changed_.notify_all();
        }
        // Nothing scripted: the connection stays open without an answer, and later requests on it
        // are neither answered nor recorded.
        if (!reply) {
            c.stalled = true;
            return;
        }
        if (reply->delayMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(reply->delayMs));
        bool sent = true;
        if (reply->byteDelayMs > 0) {
            for (size_t k = 0; sent && k < reply->bytes.size() && !stopping(); ++k) {
                sent = sendAll(c.fd, reply->bytes.substr(k, 1));
                std::this_thread::sleep_for(std::chrono::milliseconds(reply->byteDelayMs));
            }
        } else {
            sent = sendAll(c.fd, reply->bytes);
        }
        // Ends when a send fails, as after the client has gone, or when the device is being
        // destroyed; the destructor's join depends on that.
        while (sent && !reply->repeatForever.empty() && !stopping())
            sent = sendAll(c.fd, reply->repeatForever);
        switch (reply->then) {
        // Leaves the switch only: the outer loop goes on with a further request that may already
        // be in pending.
        case Reply::Then::KeepOpen:
            break;
        case Reply::Then::Close:
            shutdownAndClose(c.fd);
            c.fd = kNoSocket;
            return;
        case Reply::Then::Reset:
            resetSocket(c.fd);
            c.fd = kNoSocket;
            return;
        case Reply::Then::Stall:
            c.stalled = true;
            return;
        }
    }
}
