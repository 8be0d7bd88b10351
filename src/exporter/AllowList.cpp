/*
 * Turns a comma-separated list of IPv4 ranges into network and mask pairs, and tests addresses
 * against them. Both sides are in host order, so a test is one AND and one comparison for each
 * range. A single malformed part rejects the whole list.
 */
#include "exporter/AllowList.h"

#include "device/Resolver.h"

#include <arpa/inet.h>

std::optional<AllowList> AllowList::parse(const std::string& text)
{
    AllowList list;
    list.text_ = text;
    if (text == "any") {
        list.any_ = true;
        return list;
    }
    size_t start = 0;
    while (true) {
        const size_t comma = text.find(',', start);
        // Without a further comma the count is huge, and substr stops at the end of the text.
        const std::string part = text.substr(start, comma - start);
        const size_t slash = part.find('/');
        const auto address = parseDottedDecimal(part.substr(0, slash));
        if (!address)
            return std::nullopt;
        int bits = 32;
        if (slash != std::string::npos) {
            const std::string b = part.substr(slash + 1);
            if (b.empty() || b.size() > 2 || b.find_first_not_of("0123456789") != std::string::npos)
                return std::nullopt;
            bits = std::stoi(b);
            if (bits > 32)
                return std::nullopt;
        }
        // /0 is set apart because shifting a 32-bit value by 32 is undefined. /12 shifts by 20 and
        // gives 0xFFF00000.
        const uint32_t mask = bits == 0 ? 0 : ~uint32_t(0) << (32 - bits);
        list.ranges_.push_back({ ntohl(address->s_addr) & mask, mask });
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return list;
}

bool AllowList::allows(in_addr address) const
{
    if (any_)
        return true;
    const uint32_t a = ntohl(address.s_addr);
    for (const Range& r : ranges_) {
        if ((a & r.mask) == r.network)
            return true;
    }
    return false;
}
