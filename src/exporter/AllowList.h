// The addresses a probe may go to: without a bound, anyone who reaches the exporter could make it
// connect anywhere.
#pragma once

#include <cstdint>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <vector>

class AllowList {
public:
    // Loopback, the private ranges and link-local: where such devices live.
    static constexpr const char* kDefault = "127.0.0.0/8,10.0.0.0/8,172.16.0.0/12,192.168.0.0/16,"
                                            "169.254.0.0/16";

    // "any", or CIDR[,CIDR...] of IPv4 ranges ("192.168.1.0/24", "10.1.2.3" for one address);
    // nullopt when a part is not one.
    static std::optional<AllowList> parse(const std::string& text);

    bool allows(in_addr address) const;
    // As given, for messages.
    const std::string& text() const { return text_; }

private:
    struct Range {
        uint32_t network, mask; // host order
    };
    bool any_ = false;
    std::vector<Range> ranges_;
    std::string text_;
};
