// One client, 10,000 GETs against a device that mixes good answers with every kind of fault.
// Every answer must be handled as its kind says, and nothing may leak: descriptors or memory.
#include "device/HttpClient.h"
#include "support/FakeDevice.h"
#include "text/Errors.h"
#include "text/Win1252.h"

#include <dirent.h>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

using Then = FakeDevice::Reply::Then;

namespace {

// Counts the entries of /proc/self/fd. The figure includes ".", ".." and the descriptor opendir
// itself holds, the same surplus in each call, so two counts can be compared though neither is the
// exact number.
int openDescriptors()
{
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (::readdir(d))
            ++n;
        ::closedir(d);
    }
    return n;
}

long residentKiB()
{
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    // statm counts in pages: with 4096-byte pages a resident count of 1000 gives 4000 KiB.
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

enum class Kind { Good, Chunked, CloseDelimited, NotFound, EarlyClose, Reset, Silent };

Kind kindOf(int i)
{
    // Tested before the last digit, which is 9 for these polls too. 499, 999 and so on leave 19
    // when divided by 20, so a silent poll takes the place of a good one and not of a reset: 20 of
    // the 10,000.
    if (i % 500 == 499)
        return Kind::Silent;
    switch (i % 10) {
    case 5:
        return Kind::Chunked;
    case 6:
        return Kind::CloseDelimited;
    case 7:
        return Kind::NotFound;
    case 8:
        return Kind::EarlyClose;
    case 9:
        // Of the polls ending in 9, 9 and 29 are reset, 19 and 39 are good.
        return i % 20 == 9 ? Kind::Reset : Kind::Good;
    default:
        return Kind::Good;
    }
}

FakeDevice::Reply replyFor(int i)
{
    const std::string body = "<t0>" + std::to_string(i) + "</t0>";
    switch (kindOf(i)) {
    case Kind::Good:
        return { FakeDevice::ok(body) };
    case Kind::Chunked:
        // Two chunks: for poll 5 the body has 10 bytes, sent as 4 ("<t0>") and 6 ("5</t0>"). Chunk
        // sizes are hexadecimal, but the second is at most 9, for a four-digit poll number, so the
        // decimal text is the same.
        return { "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\n" + body.substr(0, 4)
            + "\r\n" + std::to_string(body.size() - 4) + "\r\n" + body.substr(4)
            + "\r\n0\r\n\r\n" };
    case Kind::CloseDelimited:
        // Neither a length nor chunks: the close is what ends the body.
        return { "HTTP/1.0 200 OK\r\n\r\n" + body, Then::Close };
    case Kind::NotFound:
        return { "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found" };
    case Kind::EarlyClose:
        return { "HTTP/1.1 200 OK\r\nContent-Le", Then::Close };
    case Kind::Reset:
        return { "", Then::Reset };
    case Kind::Silent:
        return { "", Then::Stall };
    }
    return {};
}

std::string expected(int i)
{
    switch (kindOf(i)) {
    case Kind::NotFound:
        return "error:HTTP/1.1 404 Not Found";
    case Kind::EarlyClose:
        return "error:Undefined situation";
    case Kind::Reset:
        return "error:Socket-Fehler # 10054\r\nDie Verbindung wurde von Peer zurückgesetzt.";
    case Kind::Silent:
        return "error:Zeitüberschreitung beim Lesen";
    default:
        return "body:<t0>" + std::to_string(i) + "</t0>";
    }
}

} // namespace

TEST(Soak, TenThousandPollsThroughGoodAnswersAndFaults)
{
    // Counted before the device and the client exist. The inner block destroys both before the
    // second count, so their own sockets do not show up as a difference.
    const int descriptorsBefore = openDescriptors();
    long residentAfterWarmUp = 0;
    {
        FakeDevice device;
        // The poll number travels in the query, so a retried request gets the same reply.
        device.setResponder([](const std::string& request) {
            return replyFor(std::stoi(request.substr(request.find("?i=") + 3)));
        });
        HttpClient client;
        client.setHost("127.0.0.1");
        client.setPort(device.port());
        client.setPollDeadlineMs(250); // shortened, yet far above a loaded loopback's delays
        client.setErrorBodyTimeoutMs(250);

        int mismatches = 0;
        for (int i = 0; i < 10000; ++i) {
            std::string got;
            try {
                got = "body:" + client.get("http://127.0.0.1/xml?i=" + std::to_string(i));
            } catch (const Error& e) {
                got = "error:" + cp1252::toUtf8(e.what());
            }
            // Every mismatch is counted, but just the first ten are printed.
            if (got != expected(i) && ++mismatches <= 10)
                ADD_FAILURE() << "poll " << i << ": " << got << " instead of " << expected(i);
            // Two silent polls, 499 and 999, have run by now besides the other kinds, so memory
            // those paths keep is part of the baseline.
            if (i == 999)
                residentAfterWarmUp = residentKiB();
        }
        EXPECT_EQ(mismatches, 0);
#ifdef __SANITIZE_ADDRESS__
        // Freed memory sits in AddressSanitizer's quarantine, so resident size says nothing in
        // that build; its LeakSanitizer checks for leaks instead.
        (void)residentAfterWarmUp;
#else
        // 2 MiB over the remaining 9000 polls is about 233 bytes a poll.
        EXPECT_LT(residentKiB() - residentAfterWarmUp, 2048)
            << "KiB grown after the first 1000 polls";
#endif
    }
    EXPECT_EQ(openDescriptors(), descriptorsBefore);
}
