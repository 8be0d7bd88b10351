// A scripted device in memory behind the client's connection seam: every request a connection
// receives takes the next scripted reply, as FakeDevice does over loopback, but without a socket,
// a thread or a clock. Plain C++, so that the fuzz targets compile it too.
#pragma once

#include "device/Connection.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

class MemoryConnector : public Connector {
public:
    struct Reply {
        enum class Then {
            KeepOpen, // reads past the bytes wait in vain: a read time-out
            Close, // the device closes the connection after the bytes
            Reset, // the device resets it: socket error 10054
            Stall, // the device stops answering: reads and later requests get nothing
            CloseWhenIdle, // as KeepOpen, then the device drops the connection while it idles
        };
        std::string bytes;
        Then then = Then::KeepOpen;
        // Bytes the device sends once the client has read the reply and the connection idles.
        std::string strayWhenIdle {};
        // Sent again and again after the bytes, without end: `then` never comes.
        std::string repeatForever {};
    };

    // Replies to the requests in order of arrival, on whichever connection they come; a request
    // once the queue is empty gets no answer.
    void enqueue(Reply reply) { replies_.push_back(std::move(reply)); }
    void enqueue(std::string bytes, Reply::Then then = Reply::Then::KeepOpen)
    {
        enqueue(Reply { std::move(bytes), then });
    }
    // At most this many bytes a read; 1 feeds the client byte by byte.
    void setChunk(size_t chunk) { chunk_ = chunk == 0 ? 1 : chunk; }

    std::unique_ptr<Connection> open(in_addr address, uint16_t port, int timeoutMs) override;

    int connectionsOpened() const { return opened_; }
    // Every request written, as raw bytes, in order: also those the device no longer took, on a
    // connection it had closed or stopped answering on. A reset connection refuses the write.
    const std::vector<std::string>& requests() const { return requests_; }
    // The longest and shortest wait the client asked for in a connect, write or read;
    // a wait without a bound counts as INT_MAX.
    int longestWaitMs() const { return longestWaitMs_; }
    int shortestWaitMs() const { return shortestWaitMs_; }
    // Bytes handed to the client by all reads.
    size_t bytesDelivered() const { return delivered_; }

private:
    friend class MemoryConnection;
    void noteWait(int timeoutMs);
    // The next reply, or nothing when the script has run out.
    bool takeReply(Reply& reply);

    std::deque<Reply> replies_;
    size_t chunk_ = SIZE_MAX;
    int opened_ = 0;
    std::vector<std::string> requests_;
    int longestWaitMs_ = 0;
    int shortestWaitMs_ = INT_MAX;
    size_t delivered_ = 0;
};

// One connection of a MemoryConnector, which must outlive it.
class MemoryConnection : public Connection {
public:
    explicit MemoryConnection(MemoryConnector& connector)
        : connector_(connector)
    {
    }
    void writeAll(std::string_view bytes, int timeoutMs) override;
    size_t read(char* buf, size_t size, int timeoutMs) override;
    IdleState idleState() const override;

private:
    using Then = MemoryConnector::Reply::Then;
    // Once the reply is read: the stray bytes arrive, or the device drops the idle connection.
    void settleIdle();
    bool drained() const { return pendingPos_ == pending_.size(); }

    MemoryConnector& connector_;
    std::string pending_; // sent by the device; read up to pendingPos_
    size_t pendingPos_ = 0;
    Then end_ = Then::KeepOpen; // what comes once pending_ is read
    std::string strayWhenIdle_;
    std::string repeatForever_;
    size_t repeatPos_ = 0;
};
