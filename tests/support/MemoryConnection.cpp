/*
 * Plays a scripted device. Each request written takes the next reply off the connector's queue,
 * and reads hand out that reply's bytes, then its repeating tail if it has one, else the ending it
 * names. The queue, the request log and the counters live in the connector and are shared by its
 * connections, while unread bytes and the ending belong to one connection. No call waits:
 * time-outs are only noted, and a read with nothing left to give throws ReadTimeoutError at once.
 */
#include "support/MemoryConnection.h"

#include "text/Errors.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr int kConnectionReset = 10054;
constexpr size_t kRepeatBlock = 16 * 1024;
} // namespace

void MemoryConnector::noteWait(int timeoutMs)
{
    // Left as -1, a wait without a bound would become the shortest one and never the longest.
    const int ms = timeoutMs < 0 ? INT_MAX : timeoutMs;
    longestWaitMs_ = std::max(longestWaitMs_, ms);
    shortestWaitMs_ = std::min(shortestWaitMs_, ms);
}

bool MemoryConnector::takeReply(Reply& reply)
{
    if (replies_.empty())
        return false;
    reply = std::move(replies_.front());
    replies_.pop_front();
    return true;
}

std::unique_ptr<Connection> MemoryConnector::open(in_addr, uint16_t, int timeoutMs)
{
    noteWait(timeoutMs);
    ++opened_;
    return std::make_unique<MemoryConnection>(*this);
}

void MemoryConnection::settleIdle()
{
    // Unread bytes or an endless tail mean that the connection is not idle yet.
    if (!drained() || !repeatForever_.empty())
        return;
    // Stray bytes go first; a CloseWhenIdle ending then needs another call, after they are read,
    // to become Close.
    if (!strayWhenIdle_.empty()) {
        pending_ = std::move(strayWhenIdle_);
        pendingPos_ = 0;
        // A moved-from string has no specified value; without this the stray bytes might come
        // twice.
        strayWhenIdle_.clear();
    } else if (end_ == Then::CloseWhenIdle) {
        end_ = Then::Close;
    }
}

void MemoryConnection::writeAll(std::string_view bytes, int timeoutMs)
{
    connector_.noteWait(timeoutMs);
    // What happens while idle comes before the request: CloseWhenIdle becomes Close here, so the
    // request is logged but uses up no reply.
    settleIdle();
    if (end_ == Then::Reset)
        throw SocketError(kConnectionReset);
    connector_.requests_.emplace_back(bytes);
    // A closed or stalled device takes the bytes and answers nothing.
    if (end_ != Then::KeepOpen && end_ != Then::CloseWhenIdle)
        return;
    MemoryConnector::Reply reply;
    if (!connector_.takeReply(reply)) {
        end_ = Then::Stall;
        return;
    }
    if (drained()) {
        pending_ = std::move(reply.bytes);
        pendingPos_ = 0;
    } else {
        // Bytes not yet read, such as stray ones just made pending, stay ahead of the new reply.
        pending_ += reply.bytes;
    }
    end_ = reply.then;
    strayWhenIdle_ = std::move(reply.strayWhenIdle);
    repeatForever_ = std::move(reply.repeatForever);
    repeatPos_ = 0;
    // Whole copies of a short pattern, so that a read can take many bytes at once.
    if (!repeatForever_.empty()) {
        // Doubling keeps the length a multiple of the pattern, so wrapping to the start is
        // seamless: 3 bytes grow to 24576, as 12288 is still below 16384.
        while (repeatForever_.size() < kRepeatBlock)
            repeatForever_ += std::string(repeatForever_);
    }
}

size_t MemoryConnection::read(char* buf, size_t size, int timeoutMs)
{
    connector_.noteWait(timeoutMs);
    // Only stray bytes are settled here. A plain CloseWhenIdle stays, so reading past the reply
    // times out instead of returning 0.
    if (drained() && !strayWhenIdle_.empty())
        settleIdle();
    if (!drained()) {
        const size_t n = std::min({ size, connector_.chunk_, pending_.size() - pendingPos_ });
        std::memcpy(buf, pending_.data() + pendingPos_, n);
        pendingPos_ += n;
        connector_.delivered_ += n;
        return n;
    }
    if (!repeatForever_.empty()) {
        const size_t n = std::min({ size, connector_.chunk_, repeatForever_.size() - repeatPos_ });
        std::memcpy(buf, repeatForever_.data() + repeatPos_, n);
        repeatPos_ = (repeatPos_ + n) % repeatForever_.size();
        connector_.delivered_ += n;
        return n;
    }
    switch (end_) {
    case Then::Close:
        return 0;
    case Then::Reset:
        throw SocketError(kConnectionReset);
    case Then::KeepOpen:
    case Then::Stall:
    case Then::CloseWhenIdle:
        break;
    }
    throw ReadTimeoutError();
}

Connection::IdleState MemoryConnection::idleState() const
{
    if (!drained() || !strayWhenIdle_.empty() || !repeatForever_.empty())
        return IdleState::BytesWaiting;
    // CloseWhenIdle counts as closed already, before a write has turned it into Close.
    if (end_ == Then::Close || end_ == Then::Reset || end_ == Then::CloseWhenIdle)
        return IdleState::Closed;
    return IdleState::Open;
}
