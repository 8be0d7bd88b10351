/*
 * Checks which hosts resolveDeviceAddress turns into an IPv4 address by itself and which it hands
 * on to a name resolver. A table runs hosts through it with a resolver that knows one name and
 * records what it is asked, so a row states both the address or error and whether the resolver was
 * consulted. The real SystemResolver is tried on localhost alone.
 */
#include "device/Resolver.h"

#include "device/Sockets.h"
#include "text/Errors.h"

#include <gtest/gtest.h>

namespace {

class RecordingResolver : public NameResolver {
public:
    std::optional<in_addr> lookup(const std::string& name) override
    {
        // Recorded before the answer is chosen, so a lookup that fails counts as asked too.
        asked.push_back(name);
        if (name == "meter.lan") {
            in_addr a {};
            ::inet_pton(AF_INET, "10.1.2.3", &a);
            return a;
        }
        return std::nullopt;
    }
    std::vector<std::string> asked;
};

std::string dotted(in_addr a)
{
    char buf[INET_ADDRSTRLEN];
    // The returned string copies buf before buf goes out of scope.
    return ::inet_ntop(AF_INET, &a, buf, sizeof buf);
}

} // namespace

TEST(ResolveDeviceAddress, TakesLocalhostAndDottedDecimalWithoutTheResolver)
{
    struct Case {
        const char* host;
        const char* address; // nullptr: the lookup fails with 11001
        bool asksResolver;
    } cases[] = {
        { "LOCALHOST", "127.0.0.1", false },
        { "localhost", "127.0.0.1", false },
        { "LocalHost", "127.0.0.1", false },
        { "192.168.0.100", "192.168.0.100", false },
        { "020.001.0.9", "20.1.0.9", false }, // decimal, not octal
        { "0.0.0.0", "0.0.0.0", false },
        { "255.255.255.255", "255.255.255.255", false },
        { "256.1.1.1", nullptr, true },
        { "1.2.3", nullptr, true },
        { "1.2.3.4.5", nullptr, true },
        { "1..3.4", nullptr, true },
        { " 1.2.3.4", nullptr, true },
        { "1.2.3.4:80", nullptr, true }, // a port is no part of an address
        { "localhost:80", nullptr, true },
        { "meter.lan", "10.1.2.3", true },
        { "", nullptr, true },
    };
    for (const auto& c : cases) {
        // A new resolver for each row, or a name asked in an earlier row would count for this one.
        RecordingResolver resolver;
        try {
            in_addr a = resolveDeviceAddress(c.host, resolver);
            EXPECT_NE(c.address, nullptr) << c.host;
            // Without this check a host that resolves against expectation would be compared with a
            // null pointer.
            if (c.address) {
                EXPECT_EQ(dotted(a), c.address) << c.host;
            }
        } catch (const SocketError& e) {
            EXPECT_EQ(c.address, nullptr) << c.host;
            EXPECT_EQ(e.number(), 11001) << c.host;
        }
        EXPECT_EQ(!resolver.asked.empty(), c.asksResolver) << c.host;
    }
}

TEST(SystemResolver, AnswersLocalhostFromTheHostsFile)
{
    auto a = SystemResolver().lookup("localhost");
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(dotted(*a), "127.0.0.1");
}
