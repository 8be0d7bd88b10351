// The errno names that glibc has and Windows' C runtime does not: built for Linux only.
#include "text/Errors.h"
#include "text/Win1252.h"

#include <cerrno>
#include <gtest/gtest.h>

TEST(GlibcErrno, MapsOntoTheWindowsSocketNumbersAndTheFileCodes)
{
    struct Case {
        int err;
        int number;
    } cases[] = {
        { ESOCKTNOSUPPORT, 10044 },
        { EPFNOSUPPORT, 10046 },
        { ESHUTDOWN, 10058 },
        { ETOOMANYREFS, 10059 },
        { EHOSTDOWN, 10064 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(SocketError::numberForErrno(c.err), c.number) << c.err;
    EXPECT_EQ(cp1252::toUtf8(SocketError::fromErrno(EHOSTDOWN).what()),
        "Socket-Fehler # 10064\r\nDer Host ist ausgefallen.");
    EXPECT_EQ(cp1252::toUtf8(InOutError::fromErrno(EDQUOT).what()), "Zu wenig Speicherplatz");
}
