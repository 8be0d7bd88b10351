#include "app/WidgetText.h"
#include "files/SettingsFile.h"
#include "support/WindowFixture.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QLineEdit>
#include <QTableWidget>
#include <QTest>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

class SettingsWindowTest : public WindowFixture { };

// Splits on CR LF only; a lone LF stays inside its line. Empty lines are kept, and a final
// terminator adds no extra line. A tail without one is marked, so "a\r\nb" gives "a" and
// "<unterminated>b" and cannot pass for a complete file.
std::vector<std::string> linesOf(const std::string& bytes)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < bytes.size()) {
        size_t end = bytes.find("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back("<unterminated>" + bytes.substr(start));
            break;
        }
        lines.push_back(bytes.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

// Lets reads through and fails every other open as if the disk were full, so loading works and
// saving does not.
class RefusingFileSystem : public FileSystem {
public:
    int open(const char* path, int flags, mode_t mode) override
    {
        // The access mode has to be masked out and compared, because O_RDONLY is 0 on Linux and
        // cannot be tested as a bit.
        if ((flags & O_ACCMODE) != O_RDONLY) {
            errno = ENOSPC;
            return -1;
        }
        return FileSystem::open(path, flags, mode);
    }
};

} // namespace

TEST_F(SettingsWindowTest, ClosingSavesAndOpeningRestoresEveryValue)
{
    TForm1& f = openWindow();
    setText(f.IP_RF4600, "10.0.0.5");
    setText(f.IP_Quorix4600, " meter with blanks ");
    for (int i = 0; i < 8; ++i) {
        f.CB_S[i]->setChecked(i % 3 != 0);
        setText(f.Offset_S[i], std::to_string(i) + ".25");
        // One multiplier and one unit are left empty, since an empty line in the middle of the
        // file must not shift the lines after it.
        setText(f.Mult_S[i], i == 5 ? "" : "-" + std::to_string(i));
        setText(f.Unit_S[i],
            i == 2 ? ""
                   : "\xB0"
                     "F "
                    + std::to_string(i));
    }
    // Taken before closing, while the fields can still be read.
    const auto saved = f.settingsLines();
    closeWindow();

    const std::string bytes = readFile(kSettingsFileName);
    EXPECT_EQ(linesOf(bytes), saved);
    EXPECT_EQ(saved.size(), 34u);
    EXPECT_EQ(saved[2], "FALSE");
    EXPECT_EQ(saved[3], "TRUE");
    EXPECT_EQ(saved[28], ""); // the empty unit of sensor 3
    EXPECT_NE(bytes.find("\xB0"
                         "F 1\r\n"),
        std::string::npos);

    TForm1& g = openWindow();
    EXPECT_EQ(g.settingsLines(), saved);
    EXPECT_EQ(g.IP_Quorix4600->text(), " meter with blanks ");
    // The file holds the degree sign as the single byte B0; after loading it is a proper character
    // again, which toStdString gives as UTF-8.
    EXPECT_EQ(g.Unit_S[0]->text().toStdString(), "°F 0");
}

TEST_F(SettingsWindowTest, AShortFileSetsOnlyItsLines)
{
    writeFile(kSettingsFileName, "1.1.1.1\r\n2.2.2.2\r\n");
    TForm1& f = openWindow();
    EXPECT_EQ(f.IP_RF4600->text(), "1.1.1.1");
    EXPECT_EQ(f.IP_Quorix4600->text(), "2.2.2.2");
    // Fields whose lines are missing keep the values the window starts with: boxes checked and
    // units "°C".
    EXPECT_TRUE(f.CB_S[0]->isChecked());
    EXPECT_EQ(f.Unit_S[7]->text().toStdString(), "°C");
}

TEST_F(SettingsWindowTest, OnlyExactlyTrueChecksABox)
{
    // The first two lines go to the addresses, so the boxes start at "true". Lower case, mixed
    // case, an empty line and a trailing blank all leave a box unchecked; only the second and
    // seventh match exactly.
    writeFile(
        kSettingsFileName, "a\r\nb\r\ntrue\r\nTRUE\r\n\r\nTRUE \r\nFALSE\r\nTrue\r\nTRUE\r\nx\r\n");
    TForm1& f = openWindow();
    const bool expected[8] = { false, true, false, false, false, false, true, false };
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(f.CB_S[i]->isChecked(), expected[i]) << "sensor " << i + 1;
}

TEST_F(SettingsWindowTest, LinesPast34AreIgnoredAndTheNextSaveWrites34)
{
    std::string file;
    for (int n = 1; n <= 40; ++n)
        file += "v" + std::to_string(n) + "\n";
    writeFile(kSettingsFileName, file);
    TForm1& f = openWindow();
    EXPECT_EQ(f.Unit_S[7]->text(), "v34");
    closeWindow();
    auto lines = linesOf(readFile(kSettingsFileName));
    ASSERT_EQ(lines.size(), 34u);
    EXPECT_EQ(lines[33], "v34");
    EXPECT_EQ(lines[2], "FALSE"); // "v3" was not "TRUE"
}

TEST_F(SettingsWindowTest, TheFileIsReadAndWrittenInTheWorkingDirectoryOnly)
{
    // A file beside the program (the test binary's folder) is not the one used.
    const std::string programDir = QCoreApplication::applicationDirPath().toStdString();
    // If both folders were the same, the test could not tell which of them the window uses.
    ASSERT_NE(programDir, dir());
    const std::string besideProgram = programDir + "/" + kSettingsFileName;
    struct stat st { };
    ASSERT_NE(::stat(besideProgram.c_str(), &st), 0) << "leftover " << besideProgram;

    writeFile(kSettingsFileName, "here\r\n");
    TForm1& f = openWindow();
    EXPECT_EQ(f.IP_RF4600->text(), "here");
    closeWindow();
    EXPECT_EQ(linesOf(readFile(kSettingsFileName)).size(), 34u);
    EXPECT_NE(::stat(besideProgram.c_str(), &st), 0);
}

TEST_F(SettingsWindowTest, AFailingSaveIsReportedAndKeepsTheEarlierFile)
{
    writeFile(kSettingsFileName, "1.2.3.4\r\n");
    RefusingFileSystem fs;
    openWindow(&fs);
    closeWindow();
    ASSERT_EQ(dialogs.texts(DialogLog::Box::Error),
        std::vector<std::string> { "Zu wenig Speicherplatz." });
    // The refused save must leave the old content whole, neither emptied nor half written.
    EXPECT_EQ(readFile(kSettingsFileName), "1.2.3.4\r\n");
}

TEST_F(SettingsWindowTest, ALoadErrorIsReportedAndTheWindowStillOpens)
{
    // A settings file the process may not read: as root, a file system that refuses it.
    class Unreadable : public FileSystem {
    public:
        int open(const char* path, int flags, mode_t mode) override
        {
            if ((flags & O_ACCMODE) == O_RDONLY) {
                errno = EACCES;
                return -1;
            }
            return FileSystem::open(path, flags, mode);
        }
    } fs;
    writeFile(kSettingsFileName, "1.2.3.4\r\n");
    TForm1& f = openWindow(&fs);
    EXPECT_EQ(dialogs.texts(DialogLog::Box::Error),
        std::vector<std::string> { "Dateizugriff verweigert." });
    EXPECT_EQ(f.IP_RF4600->text(), "192.168.0.100");
    EXPECT_EQ(f.GridSensors->columnWidth(0), 200);
    closeWindow(); // before `fs` goes
}

TEST_F(SettingsWindowTest, ALineTooLongForItsFieldGoesBackAsItWasReadUnlessEdited)
{
    // 40000 characters are more than a QLineEdit takes by default (32767), so the field can only
    // show part of the line.
    const std::string longUnit(40000, 'u');
    const std::string longOffset = "1" + std::string(39999, '0');
    std::string file = "1.2.3.4\r\n5.6.7.8\r\n";
    for (int k = 0; k < 8; ++k)
        file += "TRUE\r\n";
    file += longOffset + "\r\n";
    // Fills the seven remaining offsets and all eight multipliers, which puts the long unit at
    // index 26.
    for (int k = 0; k < 7 + 8; ++k)
        file += "0\r\n";
    file += longUnit + "\r\n";
    for (int k = 0; k < 7; ++k)
        file += "C\r\n";
    writeFile(kSettingsFileName, file);

    TForm1& f = openWindow();
    ASSERT_LT(f.Unit_S[0]->text().size(), 40000); // the field holds what it can
    // The user types into the offset field; the unit field stays untouched.
    f.Offset_S[0]->setFocus();
    // Real key events make this an edit by the user. End puts the cursor after the last character,
    // so Backspace removes exactly that one.
    QTest::keyClick(f.Offset_S[0], Qt::Key_End);
    QTest::keyClick(f.Offset_S[0], Qt::Key_Backspace);
    const std::string edited = textOf(f.Offset_S[0]);
    closeWindow();

    const auto lines = linesOf(readFile(kSettingsFileName));
    ASSERT_EQ(lines.size(), 34u);
    // The edited offset is saved as the field holds it, already shortened, while the untouched
    // unit goes back with all its 40000 characters.
    EXPECT_EQ(lines[10], edited);
    EXPECT_EQ(lines[26], longUnit);
}
