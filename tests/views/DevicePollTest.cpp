// The shared poll of one device against scripted devices on loopback: what each kind of failure
// gives as an outcome, and what a fetched document gives.
#include "views/DevicePoll.h"

#include "device/Sockets.h"
#include "support/FakeDevice.h"
#include "support/SilentResolver.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>

using Then = FakeDevice::Reply::Then;

namespace {

// Serves as both the poll's deadline and its connect timeout, so the cases that must time out take
// about 0.3 s each.
constexpr int kShortMs = 300;

PollSettings shortSettings()
{
    PollSettings s;
    s.deadlineMs = kShortMs;
    s.connectTimeoutMs = kShortMs;
    return s;
}

// Finds no name at all, so the failed lookup can be tested without asking a real name server.
class NoNames : public NameResolver {
public:
    std::optional<in_addr> lookup(const std::string&) override { return std::nullopt; }
};

} // namespace

TEST(DevicePoll, AFetchedDocumentIsReadByTheRulesOfItsKind)
{
    FakeDevice device;
    device.setDefault({ FakeDevice::ok("<n0>Room</n0><t0>21.5</t0><n3>Lamp</n3><t3>0</t3>"
                                       "<fw>2.1</fw>") });

    // The same body is polled as both kinds. For a meter t0 is a reading, "21.5"; for a gateway t3
    // is a switch, and its 0 becomes "Off".
    const PollOutcome meter = pollDevice({ "127.0.0.1", device.port(), DeviceKind::Meter });
    ASSERT_TRUE(meter.succeeded());
    // std::get throws if the variant holds the other kind's reading, so this line also checks
    // which reader was used.
    const auto& sensors = std::get<SensorTableReading>(meter.document()->reading);
    EXPECT_EQ(sensors.sensors[0].name, "Room");
    EXPECT_EQ(sensors.sensors[0].value, "21.5");
    EXPECT_EQ(sensors.firmware, "2.1");

    const PollOutcome gateway = pollDevice({ "127.0.0.1", device.port(), DeviceKind::Gateway });
    ASSERT_TRUE(gateway.succeeded());
    const auto& plugs = std::get<GatewayReading>(gateway.document()->reading);
    EXPECT_EQ(plugs.plugs[3].name, "Lamp");
    EXPECT_STREQ(plugState(plugs.plugs[3].state), "Off");
    EXPECT_GE(gateway.durationSeconds, 0);
}

TEST(DevicePoll, AnEmptyBodyIsAFetchWithNothingInIt)
{
    FakeDevice device;
    device.setDefault({ FakeDevice::ok("") });
    const PollOutcome o = pollDevice({ "127.0.0.1", device.port(), DeviceKind::Meter });
    ASSERT_TRUE(o.succeeded());
    // A successful poll says only that the answer arrived. Callers ask empty() whether it held
    // anything; the reading exists either way, with blank fields.
    EXPECT_TRUE(o.document()->empty());
    EXPECT_EQ(std::get<SensorTableReading>(o.document()->reading).sensors[0].name, "");
}

TEST(DevicePoll, EachFailureComesBackWithItsKindAndTheWindowsMessage)
{
    // script prepares the device before the poll. httpStatus is 0 unless the kind is HttpStatus,
    // even where a 200 line had already arrived, as with the bad chunk size. Only the start of the
    // message is compared.
    struct Case {
        const char* what;
        ErrorKind kind;
        int httpStatus;
        const char* messageStart;
        std::function<void(FakeDevice&)> script;
    };
    const Case cases[] = {
        { "a status other than 2xx", ErrorKind::HttpStatus, 404, "HTTP/1.1 404 Not Found",
            [](FakeDevice& d) {
                d.setDefault({ "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n" });
            } },
        { "a redirect, even a 2xx one", ErrorKind::HttpStatus, 200, "HTTP/1.1 200 OK",
            [](FakeDevice& d) {
                // The Location header is what makes this 200 a failure; the reported status is
                // still the 200 that was received.
                d.setDefault({ "HTTP/1.1 200 OK\r\nLocation: /x\r\nContent-Length: 0\r\n\r\n" });
            } },
        { "a close before the answer", ErrorKind::Closed, 0, "Die Verbindung",
            [](FakeDevice& d) {
                d.setDefault({ "", Then::Close });
            } },
        { "a reset", ErrorKind::Reset, 0, "Socket-Fehler # 10054",
            [](FakeDevice& d) {
                d.setDefault({ "HTTP/1.1 200 OK\r\n", Then::Reset });
            } },
        { "silence past the deadline", ErrorKind::TimedOut, 0, "Zeit",
            [](FakeDevice& d) {
                // Nothing is sent and the connection stays open, so only the poll's own deadline
                // of 300 ms can end this case.
                d.setDefault({ "", Then::Stall });
            } },
        { "garbage for a status line", ErrorKind::Framing, 0, "SSH-2.0-x",
            [](FakeDevice& d) {
                // The message is the line the device sent, which tells the reader what is really
                // listening on that port.
                d.setDefault({ "SSH-2.0-x\r\n\r\n", Then::Close });
            } },
        { "a bad chunk size", ErrorKind::Framing, 0, "The device sent an invalid chunk size",
            [](FakeDevice& d) {
                // A chunk size is a hexadecimal number, which zz is not.
                d.setDefault(
                    { "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", Then::Close });
            } },
        { "a body past the cap", ErrorKind::TooLarge, 0, "The device sent more than 1 MiB",
            [](FakeDevice& d) {
                // The announced 2,000,000 bytes are more than the cap of 1 MiB, which is 1,048,576
                // bytes.
                d.setDefault({ "HTTP/1.1 200 OK\r\nContent-Length: 2000000\r\n\r\n", Then::KeepOpen,
                    0, 0, std::string(65536, 'x') });
            } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new device for each case keeps one script's replies and open connections out of the
        // next.
        FakeDevice device;
        c.script(device);
        const PollOutcome o
            = pollDevice({ "127.0.0.1", device.port(), DeviceKind::Meter }, shortSettings());
        ASSERT_FALSE(o.succeeded());
        EXPECT_EQ(o.failure()->kind, c.kind) << errorKindName(o.failure()->kind);
        EXPECT_EQ(o.failure()->httpStatus, c.httpStatus);
        EXPECT_EQ(o.failure()->message.rfind(c.messageStart, 0), 0u) << o.failure()->message;
    }
}

TEST(DevicePoll, FailuresBeforeTheDeviceAnswersHaveTheirKindsToo)
{
    // Nothing listens on this port, so the connection is refused at once and no timeout is
    // involved.
    const PollOutcome refused
        = pollDevice({ "127.0.0.1", unusedLoopbackPort(), DeviceKind::Meter }, shortSettings());
    ASSERT_FALSE(refused.succeeded());
    EXPECT_EQ(refused.failure()->kind, ErrorKind::Refused);
    EXPECT_EQ(refused.failure()->message.rfind("Socket-Fehler # 10061", 0), 0u);

    BlackHole hole;
    const PollOutcome silent
        = pollDevice({ "127.0.0.1", hole.port(), DeviceKind::Meter }, shortSettings());
    ASSERT_FALSE(silent.succeeded());
    // A device that cannot be reached in time has the same kind as one that stalls after the
    // request, so callers cannot tell the two apart by kind.
    EXPECT_EQ(silent.failure()->kind, ErrorKind::TimedOut);

    NoNames noNames;
    PollSettings s = shortSettings();
    // The settings hold only a pointer, so the resolver must live at least as long as the polls
    // that use it.
    s.resolver = &noNames;
    const PollOutcome unknown = pollDevice({ "meter.invalid", 80, DeviceKind::Meter }, s);
    ASSERT_FALSE(unknown.succeeded());
    EXPECT_EQ(unknown.failure()->kind, ErrorKind::HostNotFound);
    EXPECT_EQ(unknown.failure()->message.rfind("Socket-Fehler # 11001", 0), 0u);
}

namespace {

// Answers every name with one address, counting the lookups.
class CountingResolver : public NameResolver {
public:
    std::optional<in_addr> lookup(const std::string&) override
    {
        ++lookups;
        in_addr a {};
        // s_addr is in network byte order, so the loopback constant has to be converted.
        a.s_addr = htonl(INADDR_LOOPBACK);
        return a;
    }
    // Atomic, so that the count stays correct if a lookup runs on another thread than the test's.
    std::atomic<int> lookups { 0 };
};

} // namespace

// Every caller's poll looks the name up within its deadline: a resolver behind a dead network
// fails the poll at the deadline instead of holding it (and its thread) for ever.
TEST(DevicePoll, ANameLookupThatNeverAnswersFailsThePollAtItsDeadline)
{
    // Static, so that a lookup still waiting in it after the poll has given up does not refer to a
    // destroyed object.
    static SilentResolver silent;
    PollSettings s = shortSettings();
    s.resolver = &silent;
    const auto start = std::chrono::steady_clock::now();
    const PollOutcome outcome = pollDevice({ "meter.lan", 80, DeviceKind::Meter }, s);
    const auto spent = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(outcome.succeeded());
    // A lookup that runs out of time counts as HostNotFound, not as TimedOut.
    EXPECT_EQ(outcome.failure()->kind, ErrorKind::HostNotFound);
    // The poll must end within 300 + 2000 = 2300 ms; the two extra seconds allow for a busy
    // machine. The next check wants at least 0.27 s, which shows that the poll really waited for
    // the lookup.
    EXPECT_LT(spent, std::chrono::milliseconds(kShortMs + 2000));
    EXPECT_GE(outcome.durationSeconds, kShortMs / 1000.0 * 0.9);
    // Lets the waiting lookup return, now that the outcome has been checked.
    silent.release();
}

// The caller sees the address between the two steps, and the fetch goes to that address without
// a second lookup that could lead elsewhere.
TEST(DevicePoll, TheFetchGoesToTheAddressTheLookupGaveWithoutLookingAgain)
{
    FakeDevice device;
    device.setDefault({ FakeDevice::ok("<n0>Room</n0>") });
    CountingResolver resolver;
    PollSettings s = shortSettings();
    s.resolver = &resolver;
    // resolve() and fetch() are the two steps, called in this order here so that the address can
    // be examined between them.
    DevicePoll poll({ "meter.lan", device.port(), DeviceKind::Meter }, s);
    auto address = poll.resolve();
    ASSERT_TRUE(address.ok());
    EXPECT_EQ(ntohl(address->s_addr), INADDR_LOOPBACK);
    const PollOutcome outcome = poll.fetch(*address);
    ASSERT_TRUE(outcome.succeeded());
    // Still 1 after the fetch: the connection used the address passed in, not the name.
    EXPECT_EQ(resolver.lookups.load(), 1);
    ASSERT_EQ(device.requests().size(), 1u);
    // The request still carries the name in its Host header, although the connection was made to a
    // bare address.
    EXPECT_NE(device.requests()[0].find("Host: meter.lan"), std::string::npos);
}

// The programs beside the window log in English: each failure carries an English description
// beside the window's German message.
TEST(DevicePoll, EachFailureHasAnEnglishDescriptionBesideTheWindowsMessage)
{
    // The first five rows get an English text in place of the German message; in the last two,
    // description() returns the message as it is.
    const struct {
        PollFailure failure;
        const char* description;
    } cases[] = {
        { pollFailureOf(SocketError(SocketError::kConnectionRefused)),
            "socket error 10061: connection refused" },
        { pollFailureOf(SocketError(SocketError::kHostNotFound)),
            "socket error 11001: host not found" },
        { pollFailureOf(ReadTimeoutError()), "no answer within the poll's deadline" },
        { pollFailureOf(ConnectionClosedError()),
            "the device closed the connection before its answer was complete" },
        { pollFailureOf(HttpProtocolError::lineTooLong()),
            "the device sent a line longer than the line limit" },
        // The device's own status line and texts already in English stay as they are.
        { pollFailureOf(HttpStatusError(404, "HTTP/1.1 404 Not Found")), "HTTP/1.1 404 Not Found" },
        { pollFailureOf(HttpProtocolError::bodyTooLarge()), "The device sent more than 1 MiB" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.failure.description(), c.description) << c.failure.message;
        EXPECT_EQ(c.failure.description().find("Fehler"), std::string::npos);
    }
    // The German message stays in the failure unchanged, so the window can show it while the logs
    // use description().
    EXPECT_EQ(pollFailureOf(ReadTimeoutError()).message, ReadTimeoutError().message());
}
