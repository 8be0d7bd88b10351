// A blocking IPv4 TCP connection. Failures raise SocketError in the Windows socket numbering.
#pragma once

#include "device/ByteStream.h"

#include <cstdint>
#include <memory>
#include <netinet/in.h>
#include <string_view>

class TcpSocket : public ByteStream {
public:
    // Blocks until connected or failed, with the system's connect time-out.
    static std::unique_ptr<TcpSocket> connect(in_addr address, uint16_t port);
    ~TcpSocket() override;
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;

    void writeAll(std::string_view bytes);
    size_t read(char* buf, size_t size, int timeoutMs) override;
    // True when the peer has closed or reset the connection; never blocks. Bytes waiting to be
    // read mean it is still open.
    bool peerClosed() const;

private:
    explicit TcpSocket(int fd)
        : fd_(fd)
    {
    }
    int fd_;
};
