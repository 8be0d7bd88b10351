/*
 * Checks how the settings file is split into lines, loaded and saved, down to its exact bytes. The
 * splitter is tested on strings in memory; loading and saving run in a temporary folder, either on
 * the real file system or through a subclass that fails one chosen kind of call. After a save the
 * tests compare the file's raw bytes or lines and often the folder's list of names, so that a
 * leftover temporary file shows up. Where a permission can be taken away for real, the simulated
 * refusal is followed by a real one, except for root, whom permission bits do not stop.
 */
#include "files/SettingsFile.h"

#include "support/TempDir.h"
#include "support/TestPlatform.h"
#include "text/Errors.h"
#include "text/Win1252.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>

namespace {

using Lines = std::vector<std::string>;

// The real file system, with one call made to fail with a chosen errno.
class FailingFileSystem : public FileSystem {
public:
    // The open values overlap: OpenWrite refuses each open that can write, while OpenTemporary
    // refuses only those with O_CREAT, so an existing file can still be opened for writing in
    // place.
    enum class Call {
        None,
        OpenWrite,
        OpenTemporary,
        OpenRead,
        Write,
        SecondRead,
        Fsync,
        Rename,
        Access
    };
    Call failing = Call::None;
    // The error a test gets when it arms a call without choosing an errno.
    int err = EIO;
    int reads = 0;

    int open(const char* path, int flags, mode_t mode) override
    {
        // The access mode is a field of its own within the flags, and O_RDONLY is commonly 0, so
        // it has to be masked out and compared, not tested as a bit.
        bool writing = (flags & O_ACCMODE) != O_RDONLY;
        if ((writing && failing == Call::OpenWrite) || (!writing && failing == Call::OpenRead)
            || ((flags & O_CREAT) && failing == Call::OpenTemporary))
            return fail();
        return FileSystem::open(path, flags, mode);
    }
    ssize_t read(int fd, void* buf, size_t count) override
    {
        // The count moves only while SecondRead is armed; the first read delivers its bytes, so
        // the error arrives in the middle of a load.
        if (failing == Call::SecondRead && ++reads == 2)
            return fail();
        // Small reads, so that a file of a few lines takes several.
        return FileSystem::read(fd, buf, std::min<size_t>(count, 8));
    }
    ssize_t write(int fd, const void* buf, size_t count) override
    {
        // Half the bytes go out before the disk is full.
        if (failing == Call::Write) {
            // The half really lands in the file, so a save that wrote straight into the old file
            // would be seen to damage it. fail() comes afterwards, so the chosen errno replaces
            // whatever this write left there.
            FileSystem::write(fd, buf, count / 2);
            return fail();
        }
        return FileSystem::write(fd, buf, count);
    }
    int fsync(int fd) override { return failing == Call::Fsync ? fail() : FileSystem::fsync(fd); }
    int rename(const char* a, const char* b) override
    {
        return failing == Call::Rename ? fail() : FileSystem::rename(a, b);
    }
    int access(const char* path, int mode) override
    {
        return failing == Call::Access ? fail() : FileSystem::access(path, mode);
    }

private:
    int fail()
    {
        errno = err;
        return -1;
    }
};

// Each test gets a fresh folder, which is empty until the test itself writes to it.
class SettingsFileTest : public ::testing::Test {
protected:
    std::string path(const std::string& name = kSettingsFileName) const
    {
        return dir.path() + "/" + name;
    }
    void write(const std::string& bytes) const { std::ofstream(path(), std::ios::binary) << bytes; }
    std::string read() const
    {
        std::stringstream ss;
        // The temporary stream lives until the end of the statement, so its buffer is still valid
        // while it is copied. A missing file gives an empty string.
        ss << std::ifstream(path(), std::ios::binary).rdbuf();
        return ss.str();
    }
    // Collects the reported lines and checks on the way that they are numbered 1, 2, 3 without a
    // gap. An InOutError from the load passes through to the caller.
    Lines load(FileSystem& fs = FileSystem::system()) const
    {
        Lines got;
        loadSettingsFile(
            path(),
            [&](int n, const std::string& v) {
                // Compared before the line is added: with nothing collected yet, the number has to
                // be 0 + 1.
                EXPECT_EQ(n, static_cast<int>(got.size()) + 1);
                got.push_back(v);
            },
            fs);
        return got;
    }
    std::vector<std::string> filesInDir() const { return dir.fileNames(); }
    TempDir dir;
};

// Builds 2 + 4 * 8 = 34 lines with awkward values among them: blanks around numbers that have to
// survive, a byte above 0x7F, and an empty line in the middle.
Lines sample34()
{
    Lines lines = { "10.0.0.7", "meter.local" };
    for (int k = 1; k <= 8; ++k)
        lines.push_back(k % 2 ? "TRUE" : "FALSE");
    for (int k = 1; k <= 8; ++k)
        lines.push_back(" -" + std::to_string(k) + ".5 ");
    for (int k = 1; k <= 8; ++k)
        lines.push_back("1E" + std::to_string(k));
    for (int k = 1; k <= 8; ++k)
        lines.push_back(k == 3 ? ""
                               : "\xB0"
                                 "C "
                    + std::to_string(k));
    return lines;
}

} // namespace

TEST(SettingsLineSplitter, LineRules)
{
    // Where Ctrl-Z stands decides what it ends. As the first byte of a line it ends the file, so
    // "b" and "c" are not reported. After other bytes it ends only that value, and the rest up to
    // the LF is skipped: "ab", Ctrl-Z, "cd" gives "ab", and "ef" still follows. A CR before it
    // already counts as such a byte, although it is dropped from the value, hence the empty line
    // and then "z".
    struct Case {
        const char* name;
        std::string bytes;
        Lines lines;
    } cases[] = {
        { "empty file", "", {} },
        { "LF", "a\nb\n", { "a", "b" } },
        { "CR LF", "a\r\nb\r\n", { "a", "b" } },
        { "last line without terminator", "a\r\nb", { "a", "b" } },
        { "empty lines", "\r\n\r\nx", { "", "", "x" } },
        { "lone CR dropped", "a\rb\r\nc\r", { "ab", "c" } },
        { "CR CR LF", "a\r\r\nb", { "a", "b" } },
        { "Ctrl-Z at a line start ends the file",
            "a\r\n\x1A"
            "b\r\nc\r\n",
            { "a" } },
        { "Ctrl-Z inside a line ends its value",
            "ab\x1A"
            "cd\r\nef\r\n",
            { "ab", "ef" } },
        { "Ctrl-Z after a CR",
            "\r\x1A"
            "x\nz",
            { "", "z" } },
        { "Windows-1252 bytes kept",
            "\xB0"
            "C\r\n",
            { "\xB0"
              "C" } },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(splitSettingsLines(c.bytes), c.lines) << c.name;
        Lines bytewise;
        SettingsLineSplitter s([&](std::string l) { bytewise.push_back(std::move(l)); });
        // Feeding single bytes puts a boundary between CR and LF and around Ctrl-Z, so the
        // splitter has to carry its state from one call to the next.
        for (char b : c.bytes)
            s.feed(std::string_view(&b, 1));
        // A last line without a terminator is known to be complete only here.
        s.finish();
        EXPECT_EQ(bytewise, c.lines) << c.name << " (byte by byte)";
    }
}

TEST(SettingsLineSplitter, LinesHaveNoLengthLimit)
{
    const std::string huge(1 << 20, 'x');
    // 1 << 20 is 1,048,576 bytes. The parentheses around Lines keep the macro from taking the
    // comma inside the braces as one between its arguments.
    EXPECT_EQ(splitSettingsLines(huge + "\r\ny"), (Lines { huge, "y" }));
}

TEST_F(SettingsFileTest, SaveThenLoadRestoresAllLinesWrittenWithCrLf)
{
    const Lines lines = sample34();
    saveSettingsFile(path(), lines);
    std::string expected;
    for (const auto& l : lines)
        expected += l + "\r\n";
    // The raw bytes are checked before the load, since the splitter accepts a bare LF too and
    // would not show a missing CR.
    EXPECT_EQ(read(), expected);
    EXPECT_EQ(load(), lines);
    EXPECT_EQ(filesInDir(), std::vector<std::string> { kSettingsFileName });
}

TEST_F(SettingsFileTest, ASaveReplacesALongerExistingFileWithExactlyItsOwnBytes)
{
    // Longer than the new lines, so that anything left of it would show; on Windows the
    // replacing rename is not rename(), and a text-mode write would double each CR.
    write(std::string(4096, 'x') + "\r\n");
    // The empty last line still gets its own CR LF: 8 + 2 + 2 = 12 bytes replace 4098.
    saveSettingsFile(path(), { "10.0.0.7", "" });
    EXPECT_EQ(read(), "10.0.0.7\r\n\r\n");
    EXPECT_EQ(filesInDir(), std::vector<std::string> { kSettingsFileName });
}

TEST_F(SettingsFileTest, LoadReportsEveryLineAcrossSmallReads)
{
    // 62 bytes at no more than 8 per read take at least eight reads. The first one holds two whole
    // lines and the start of the third, and the last line has no terminator.
    write("1\r\n2\r\n" + std::string(50, 'z') + "\r\nlast");
    FailingFileSystem fs;
    EXPECT_EQ(load(fs), (Lines { "1", "2", std::string(50, 'z'), "last" }));
}

TEST_F(SettingsFileTest, NoFileAndADirectoryOfThatNameAreNoSettingsFile)
{
    // Both cases return false without an exception, and the callback fails the test if a line is
    // reported.
    EXPECT_FALSE(loadSettingsFile(path(), [](int, const std::string&) { FAIL(); }));
    ASSERT_TRUE(std::filesystem::create_directory(path()));
    EXPECT_FALSE(loadSettingsFile(path(), [](int, const std::string&) { FAIL(); }));
}

TEST_F(SettingsFileTest, AFailedSaveLeavesThePreviousFileAndNoTemporaryFile)
{
    write("previous\r\n");
    // OpenWrite also blocks writing in place, so a save that cannot make its temporary file has no
    // other way left and must report the refusal.
    struct Case {
        FailingFileSystem::Call call;
        int err;
        const char* message;
    } cases[] = {
        { FailingFileSystem::Call::OpenWrite, EACCES, "Dateizugriff verweigert" },
        { FailingFileSystem::Call::OpenWrite, EROFS, "Dateizugriff verweigert" },
        { FailingFileSystem::Call::Write, ENOSPC, "Zu wenig Speicherplatz" },
        { FailingFileSystem::Call::Write, EIO, "E/A-Fehler 5" },
        { FailingFileSystem::Call::Fsync, EIO, "E/A-Fehler 5" },
        { FailingFileSystem::Call::Rename, EACCES, "Dateizugriff verweigert" },
    };
    // The old file is written once, before the loop, so each round also depends on the earlier
    // ones having left it alone.
    for (const auto& c : cases) {
        FailingFileSystem fs;
        fs.failing = c.call;
        fs.err = c.err;
        try {
            saveSettingsFile(path(), sample34(), fs);
            ADD_FAILURE() << c.message << ": the save succeeded";
        } catch (const InOutError& e) {
            EXPECT_EQ(cp1252::toUtf8(e.what()), c.message);
        }
        EXPECT_EQ(read(), "previous\r\n") << c.message;
        EXPECT_EQ(filesInDir(), std::vector<std::string> { kSettingsFileName }) << c.message;
    }
}

TEST_F(SettingsFileTest, ALoadErrorKeepsTheLinesAppliedBeforeIt)
{
    // The first read of 8 bytes brings "first", CR LF and the "s" of the next line. Only "first"
    // is complete when the second read fails, so the "s" must not be reported.
    write("first\r\nsecond\r\nthird\r\n");
    FailingFileSystem fs;
    fs.failing = FailingFileSystem::Call::SecondRead;
    Lines got;
    try {
        loadSettingsFile(
            path(), [&](int, const std::string& v) { got.push_back(v); }, fs);
        FAIL() << "the load succeeded";
    } catch (const InOutError& e) {
        EXPECT_EQ(e.code(), EIO);
    }
    EXPECT_EQ(got, (Lines { "first" }));

    FailingFileSystem denied;
    denied.failing = FailingFileSystem::Call::OpenRead;
    denied.err = EACCES;
    // A file that exists but may not be opened is an error, unlike a missing one, for which the
    // load returns false.
    EXPECT_THROW(load(denied), InOutError);
}

TEST_F(SettingsFileTest, AFileThatIsNotWritableIsRefusedAndLeftAsItWas)
{
    write("previous\r\n");
    FailingFileSystem fs;
    // A rename needs write permission on the folder, not on the file it replaces, so without
    // asking access() a save would overwrite a read-only file.
    fs.failing = FailingFileSystem::Call::Access;
    fs.err = EACCES;
    try {
        saveSettingsFile(path(), sample34(), fs);
        ADD_FAILURE() << "replaced a read-only file";
    } catch (const InOutError& e) {
        EXPECT_EQ(cp1252::toUtf8(e.what()), "Dateizugriff verweigert");
    }
    EXPECT_EQ(read(), "previous\r\n");

    if (runningAsRoot())
        return; // root writes read-only files; the failing file system stood in for it
    namespace sfs = std::filesystem;
    sfs::permissions(path(),
        sfs::perms::owner_write | sfs::perms::group_write | sfs::perms::others_write,
        sfs::perm_options::remove);
    EXPECT_THROW(saveSettingsFile(path(), sample34()), InOutError);
    EXPECT_EQ(read(), "previous\r\n");
}

TEST_F(SettingsFileTest, WhereNoTemporaryFileCanBeMadeAWritableFileIsWrittenInPlace)
{
    std::string expected;
    for (const auto& line : sample34())
        expected += line + "\r\n";

    write("previous\r\n");
    FailingFileSystem fs;
    // Opens that create a file fail, while opening the existing one for writing still works.
    fs.failing = FailingFileSystem::Call::OpenTemporary;
    fs.err = EACCES;
    saveSettingsFile(path(), sample34(), fs);
    EXPECT_EQ(read(), expected);
    EXPECT_EQ(filesInDir(), std::vector<std::string> { kSettingsFileName });

    // Without a file to write in place, the folder's refusal is the answer.
    ASSERT_TRUE(std::filesystem::remove(path()));
    EXPECT_THROW(saveSettingsFile(path(), sample34(), fs), InOutError);

    if (runningAsRoot())
        return; // root writes into read-only folders; the failing file system stood in for it
    write("previous\r\n");
    namespace sfs = std::filesystem;
    constexpr auto writeBits
        = sfs::perms::owner_write | sfs::perms::group_write | sfs::perms::others_write;
    sfs::permissions(dir.path(), writeBits, sfs::perm_options::remove);
    saveSettingsFile(path(), sample34());
    // The write bit comes back before the check, because without it entries can be neither added
    // to the folder nor removed from it.
    sfs::permissions(dir.path(), sfs::perms::owner_write, sfs::perm_options::add);
    EXPECT_EQ(read(), expected);
}

TEST_F(SettingsFileTest, ASymlinkStaysALinkAndItsTargetGetsTheLines)
{
    TempDir elsewhere;
    const std::string target = elsewhere.path() + "/kept.ini";
    std::ofstream(target, std::ios::binary) << "previous\r\n";
    // A relative link, as `ln -s` makes them: it counts from the link's folder.
    const std::string relative = std::filesystem::relative(target, dir.path()).string();
    std::error_code made;
    std::filesystem::create_symlink(relative, path(), made);
    if (made && !symlinksForEveryone())
        GTEST_SKIP() << "making a symbolic link needs a privilege here: " << made.message();
    ASSERT_FALSE(made) << made.message();

    saveSettingsFile(path(), sample34());
    EXPECT_TRUE(std::filesystem::is_symlink(path()));
    // read() follows the link, so these are the target's lines.
    EXPECT_EQ(splitSettingsLines(read()), sample34());
    EXPECT_EQ(elsewhere.fileNames(), std::vector<std::string> { "kept.ini" });
}

TEST_F(SettingsFileTest, ATemporaryFileLeftByAKilledSaveIsReusedNotPiledUp)
{
    write("previous\r\n");
    // The leftover has the very name a save gives its temporary file, so the first save has to
    // cope with it and the second shows that nothing new stays behind.
    std::ofstream(path() + kTemporarySuffix, std::ios::binary) << "half a save";
    saveSettingsFile(path(), sample34());
    saveSettingsFile(path(), sample34());
    EXPECT_EQ(splitSettingsLines(read()), sample34());
    EXPECT_EQ(filesInDir(), std::vector<std::string> { kSettingsFileName });
}

TEST_F(SettingsFileTest, TheSaveKeepsTheModeOfTheFileItReplaces)
{
    if (!filesHavePosixModes())
        GTEST_SKIP() << "no group and others bits: the read-only case is the test above";
    write("previous\r\n");
    // 0640 differs from 0644 and 0600, two common modes for a new file, so a mode that was not
    // carried over is likely to show.
    ASSERT_EQ(::chmod(path().c_str(), 0640), 0);
    saveSettingsFile(path(), sample34());
    struct stat st { };
    ASSERT_EQ(::stat(path().c_str(), &st), 0);
    // The mask removes the file type, which st_mode holds next to the permission bits.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}
