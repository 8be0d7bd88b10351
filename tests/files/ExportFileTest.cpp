/*
 * Checks, in a real temporary folder, that a whole-file write either puts the complete new content
 * in place or leaves behind what was there before. The fixture sends a fixed two-line export
 * through a FileSystem subclass that shortens writes and can make one kind of call fail, then
 * reads the result back with the standard library. A failure has to be armed before the write
 * starts, because the overridden calls consult it while the write runs. Further tests let the
 * producer throw and export through a symbolic link.
 */
#include "files/ExportFile.h"

#include "support/TempDir.h"
#include "support/TestPlatform.h"
#include "text/Errors.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace {

// Fails one call with a chosen errno; the others go to the system.
class FailingFileSystem : public FileSystem {
public:
    enum Call { None, Open, SecondWrite, Fsync, Rename } failing = None;
    int err = ENOSPC;
    // Counted only while SecondWrite is armed and not reset, so one object fails once and a later
    // write call passes again.
    int writes = 0;

    int open(const char* path, int flags, mode_t mode) override
    {
        return failing == Open ? fail() : FileSystem::open(path, flags, mode);
    }
    // Requests of more than 3 bytes are halved: 12 bytes go out as 6, then 3, then 3. Smaller ones
    // pass whole, so a request for 1 byte is not cut to 0 and the writer's loop can end.
    ssize_t write(int fd, const void* buf, size_t count) override
    {
        if (failing == SecondWrite && ++writes == 2)
            return fail();
        // A short write: the writer has to go on with the rest.
        return FileSystem::write(fd, buf, count > 3 ? count / 2 : count);
    }
    int fsync(int fd) override { return failing == Fsync ? fail() : FileSystem::fsync(fd); }
    int rename(const char* from, const char* to) override
    {
        return failing == Rename ? fail() : FileSystem::rename(from, to);
    }

private:
    int fail()
    {
        errno = err;
        return -1;
    }
};

class ExportFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        dir = folder.path();
        path = dir + "/history.csv";
    }
    // Binary mode keeps CR LF as two bytes on every platform. A file that cannot be opened reads
    // as an empty string.
    static std::string read(const std::string& p)
    {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    static bool exists(const std::string& p) { return std::filesystem::exists(p); }
    void write(FileSystem& fs)
    {
        // The two pieces make 12 + 33 = 45 bytes, so even if they reach write() as one request,
        // the halving forces a second call for SecondWrite to fail.
        writeFileWhole(
            path,
            [](const auto& sink) {
                sink("time,value\r\n");
                sink("2024-01-01T00:00:00.000+00:00,1\r\n");
            },
            fs);
    }

    TempDir folder;
    std::string dir, path;
};

} // namespace

TEST_F(ExportFileTest, WritesTheWholeFileThroughShortWrites)
{
    FailingFileSystem fs;
    write(fs);
    EXPECT_EQ(read(path), "time,value\r\n2024-01-01T00:00:00.000+00:00,1\r\n");
    EXPECT_FALSE(exists(path + ".part"));
}

TEST_F(ExportFileTest, AFailedWriteLeavesNoPartialFileAndTheOldOneAsItWas)
{
    struct Case {
        FailingFileSystem::Call call;
        int err;
        const char* message;
    } cases[] = {
        { FailingFileSystem::Open, EACCES, "Dateizugriff verweigert" },
        { FailingFileSystem::SecondWrite, ENOSPC, nullptr },
        { FailingFileSystem::Fsync, EIO, "E/A-Fehler 5" },
        { FailingFileSystem::Rename, EXDEV, nullptr },
    };
    for (const Case& c : cases) {
        {
            // The temporary stream closes at the end of the statement, so the old content is on
            // disk before the export starts.
            std::ofstream(path, std::ios::binary) << "the export of yesterday";
        }
        FailingFileSystem fs;
        fs.failing = c.call;
        fs.err = c.err;
        try {
            write(fs);
            ADD_FAILURE() << "no error for call " << c.call;
        } catch (const InOutError& e) {
            // Where the table gives no text, only the match with fromErrno() below is checked.
            if (c.message) {
                EXPECT_EQ(std::string(e.what()), c.message);
            }
            EXPECT_EQ(e.message(), InOutError::fromErrno(c.err).message());
        }
        EXPECT_EQ(read(path), "the export of yesterday") << c.call;
        EXPECT_FALSE(exists(path + ".part")) << c.call;
    }
}

TEST_F(ExportFileTest, AnErrorWhileProducingLeavesNoFile)
{
    // The producer's own exception has to come out with its type, not turned into an InOutError.
    EXPECT_THROW(writeFileWhole(path,
                     [](const auto& sink) {
                         sink("half");
                         throw std::runtime_error("out of memory");
                     }),
        std::runtime_error);
    EXPECT_FALSE(exists(path));
    EXPECT_FALSE(exists(path + ".part"));
}

TEST_F(ExportFileTest, ASymlinkStaysALinkAndTheFileItPointsToIsReplaced)
{
    TempDir elsewhere;
    const std::string target = elsewhere.path() + "/kept.csv";
    std::ofstream(target, std::ios::binary) << "the export of yesterday";
    // A relative link, as `ln -s` makes them: it counts from the link's folder.
    const std::string relative = std::filesystem::relative(target, dir).string();
    std::error_code made;
    std::filesystem::create_symlink(relative, path, made);
    // A refused link skips the test only on a platform that restricts links; elsewhere the
    // assertion below fails.
    if (made && !symlinksForEveryone())
        GTEST_SKIP() << "making a symbolic link needs a privilege here: " << made.message();
    ASSERT_FALSE(made) << made.message();

    FailingFileSystem fs;
    write(fs);
    EXPECT_TRUE(std::filesystem::is_symlink(path));
    EXPECT_EQ(read(target), "time,value\r\n2024-01-01T00:00:00.000+00:00,1\r\n");
    EXPECT_EQ(elsewhere.fileNames(), std::vector<std::string> { "kept.csv" });

    // A failed export through the link leaves the file it points to as it was.
    fs.failing = FailingFileSystem::SecondWrite;
    // The first export ran with nothing armed, so the write count still stands at 0 and the second
    // write of this export is the one that fails.
    EXPECT_THROW(write(fs), InOutError);
    EXPECT_EQ(read(target), "time,value\r\n2024-01-01T00:00:00.000+00:00,1\r\n");
    EXPECT_EQ(elsewhere.fileNames(), std::vector<std::string> { "kept.csv" });
    EXPECT_TRUE(std::filesystem::is_symlink(path));
}
