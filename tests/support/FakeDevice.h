// A scripted device on 127.0.0.1 and an ephemeral port: records every byte it receives and
// answers each request with the next scripted reply.
#pragma once

#include "device/Sockets.h"
#include "device/Waits.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class FakeDevice {
public:
    struct Reply {
        enum class Then { KeepOpen, Close, Reset, Stall };
        std::string bytes;
        Then then = Then::KeepOpen;
        int delayMs = 0; // before the bytes go out
        int byteDelayMs = 0; // when set, the bytes go out one at a time, this far apart
        std::string repeatForever {}; // sent again and again after the bytes, until the client goes
    };

    FakeDevice();
    ~FakeDevice();
    FakeDevice(const FakeDevice&) = delete;
    FakeDevice& operator=(const FakeDevice&) = delete;

    uint16_t port() const { return port_; }

    void enqueue(Reply reply);
    void enqueue(std::string bytes, Reply::Then then = Reply::Then::KeepOpen)
    {
        enqueue(Reply { std::move(bytes), then, 0 });
    }
    // Answers every request once the queue is empty; without it such requests get no answer.
    void setDefault(Reply reply);
    // Chooses the reply from the request itself, when the queue is empty; before the default.
    void setResponder(std::function<Reply(const std::string& request)> responder);

    // Every request received so far, as raw bytes, in order of arrival.
    std::vector<std::string> requests() const;
    int requestCount() const;
    int connectionsAccepted() const;
    int openConnections() const;
    // Closes every open connection from the device's side, as a device drops idle clients.
    void closeIdleConnections();
    // Waits up to timeoutMs for at least n requests.
    bool waitForRequests(int n, int timeoutMs) const;

    // 200 OK with Content-Length and the body.
    static std::string ok(const std::string& body, const std::string& extraHeaders = "");

private:
    struct Client {
        SocketHandle fd;
        std::string pending;
        bool stalled = false;
    };
    void run();
    void serve(Client& c);
    bool stopping() const;

    SocketHandle listenFd_ = kNoSocket;
    uint16_t port_ = 0;
    WakeSignal wake_;
    std::thread thread_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool stop_ = false;
    bool closeIdle_ = false;
    std::deque<Reply> queue_;
    std::optional<Reply> default_;
    std::function<Reply(const std::string&)> responder_;
    std::vector<std::string> requests_;
    std::vector<Client> clients_;
    int accepted_ = 0;
};

// A loopback port where nothing listens.
uint16_t unusedLoopbackPort();

// A loopback listener that never accepts, with its queue filled by connections of its own: a
// connection attempt gets no answer at all, as with an address whose packets are dropped.
class BlackHole {
public:
    BlackHole();
    ~BlackHole();
    BlackHole(const BlackHole&) = delete;
    BlackHole& operator=(const BlackHole&) = delete;
    uint16_t port() const { return port_; }

private:
    SocketHandle listenFd_ = kNoSocket;
    uint16_t port_ = 0;
    std::vector<SocketHandle> fillers_;
};
