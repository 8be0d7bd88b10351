/*
 * Checks how the user and group to run as are read from a text, and that becomeUser gives up root
 * for them completely. The change is tested in a forked child, which reports through its exit
 * code; whether the tests run as root decides which of the last two is skipped.
 */
#include "service/Privileges.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST(RunAs, TwoNumbersAboveZeroOrNothing)
{
    struct Case {
        std::string text;
        bool ok;
        uid_t uid;
        gid_t gid;
    };
    // Both parts must be plain decimal numbers: a leading blank or a sign is refused. The row of
    // twenty nines does not fit into 64 bits, so it must not wrap round to a usable id.
    const Case cases[] = {
        { "10001:10001", true, 10001, 10001 },
        { "65534:100", true, 65534, 100 },
        { "", true, 0, 0 }, // not asked
        { "0:0", false, 0, 0 }, // root is what it leaves
        { "10001", false, 0, 0 },
        { "10001:", false, 0, 0 },
        { ":10001", false, 0, 0 },
        { "quorix:quorix", false, 0, 0 },
        { "10001:10001:1", false, 0, 0 },
        { "-1:10001", false, 0, 0 },
        { " 10001:10001", false, 0, 0 },
        { "4294967295:1", false, 0, 0 }, // (uid_t)-1 means "unchanged" to setuid
        { "99999999999999999999:1", false, 0, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto got = parseRunAs(c.text);
        ASSERT_EQ(got.ok(), c.ok);
        if (!c.ok) {
            EXPECT_NE(got.message().find("QUORIX4600_RUN_AS"), std::string::npos) << got.message();
            continue;
        }
        // An empty text is no error but holds no ids: success and "nothing asked" are told apart
        // by the inner optional.
        ASSERT_EQ(got->has_value(), !c.text.empty());
        if (got->has_value()) {
            EXPECT_EQ((*got)->uid, c.uid);
            EXPECT_EQ((*got)->gid, c.gid);
        }
    }
}

// In a child, so that the test process keeps what it is.
TEST(RunAs, RootLeavesForGoodWithoutItsGroups)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can leave root";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // From here on the child leaves by _exit, so it neither goes on with the remaining tests
        // nor flushes output buffers copied from the parent.
        if (!becomeUser({ 65534, 65533 }))
            ::_exit(10);
        if (::getuid() != 65534 || ::geteuid() != 65534 || ::getgid() != 65533
            || ::getegid() != 65533)
            ::_exit(11);
        // With a size of 0, getgroups returns the number of supplementary groups; root's must be
        // gone.
        if (::getgroups(0, nullptr) != 0)
            ::_exit(12);
        // If the real or the saved user id were still 0, one of these calls would succeed.
        if (::setuid(0) == 0 || ::seteuid(0) == 0)
            ::_exit(13);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child ended by a signal has no exit code to read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10 failed, 11 ids, 12 groups kept, 13 root regained";
}

TEST(RunAs, AProcessThatIsNotRootKeepsWhatItIs)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "run as root";
    const uid_t uid = ::getuid();
    EXPECT_TRUE(becomeUser({ 65534, 65534 }).ok());
    EXPECT_EQ(::getuid(), uid);
}

} // namespace
