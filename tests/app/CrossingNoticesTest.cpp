// The notices of limit crossings: their texts, a table of crossings and what each one reads, and
// the notifier that lists them all and sends them only while switched on.
#include "app/CrossingTexts.h"
#include "app/Notifier.h"
#include "support/RecordingNotifier.h"

#include <gtest/gtest.h>
#include <utility>
#include <vector>

namespace {

// The time is part of the summary, so a test can tell which notice was sent. The body is the same
// for each notice, and the line is the text that the notifier's list shows.
CrossingNotice noticeAt(int64_t timeMs, int sensor, const char* line)
{
    return { timeMs, sensor,
        { QStringLiteral("summary %1").arg(timeMs), QStringLiteral("body"),
            QString::fromLatin1(line) } };
}

} // namespace

// Sensor indexes count from 0 and the texts from 1, so sensor 7 reads "Sensor 8". The separator
// applies to the value and the limit alike: -1.25 and -0.5 with ',' read "-1,25" and "-0,5". A
// crossing back inside names no limit, although the case carries one.
TEST(CrossingTextsTest, EachCrossingReadsAsTheUserSeesIt)
{
    struct Case {
        int sensor;
        const char* name;
        const char* unit; // UTF-8
        double value;
        BandCrossing crossing;
        char separator;
        const char* summary;
        const char* body;
        const char* line;
    } cases[] = {
        { 1, "Outside", "°C", 31.2, { BandPosition::Above, 30 }, '.',
            "Sensor 2 Outside is above its limit", "31.2 °C, limit 30 °C",
            "Sensor 2 Outside: 31.2 °C, above the limit 30 °C" },
        { 2, "Room 2", "°C", 5, { BandPosition::Below, 10 }, '.',
            "Sensor 3 Room 2 is below its limit", "5 °C, limit 10 °C",
            "Sensor 3 Room 2: 5 °C, below the limit 10 °C" },
        { 1, "Room 1", "%", 25, { BandPosition::Inside, 30 }, '.',
            "Sensor 2 Room 1 is back within its limits", "25 %",
            "Sensor 2 Room 1: 25 %, back within the limits" },
        { 7, "Cellar", "hPa", -1.25, { BandPosition::Below, -0.5 }, ',',
            "Sensor 8 Cellar is below its limit", "-1,25 hPa, limit -0,5 hPa",
            "Sensor 8 Cellar: -1,25 hPa, below the limit -0,5 hPa" },
        // Device and user texts are plain text here: nothing is read as markup.
        { 0, "<b>x</b>", "<i>", 2, { BandPosition::Above, 1 }, '.',
            "Sensor 1 <b>x</b> is above its limit", "2 <i>, limit 1 <i>",
            "Sensor 1 <b>x</b>: 2 <i>, above the limit 1 <i>" },
        // As the display writes it: an empty unit leaves the blank.
        { 4, "Flow", "", 12, { BandPosition::Inside, 10 }, '.',
            "Sensor 5 Flow is back within its limits", "12 ",
            "Sensor 5 Flow: 12 , back within the limits" },
    };
    for (const Case& c : cases) {
        // The table's texts are UTF-8, where the degree sign takes two bytes; read as Latin-1 it
        // would become two characters.
        const CrossingTexts t = crossingTexts(c.sensor, QString::fromUtf8(c.name),
            QString::fromUtf8(c.unit), c.value, c.crossing, c.separator);
        EXPECT_EQ(t.summary, QString::fromUtf8(c.summary));
        // The summary names the failing row, as the loop alone would not show which case it was.
        EXPECT_EQ(t.body, QString::fromUtf8(c.body)) << c.summary;
        EXPECT_EQ(t.line, QString::fromUtf8(c.line)) << c.summary;
    }
}

TEST(CrossingNotifierTest, ListsEveryCrossingAndSendsOnlyWhileOn)
{
    Notices sent;
    // The notifier owns the recorder, so the test looks at what was sent through this object,
    // which is declared first and outlives both.
    CrossingNotifier notifier(std::make_unique<RecordingNotifier>(sent));
    EXPECT_FALSE(notifier.isOn());
    notifier.post({ noticeAt(1000, 1, "first"), noticeAt(1000, 2, "second") });
    EXPECT_TRUE(sent.sent.empty());
    // ASSERT ends the test here if the list is short, before the lines below index into it.
    ASSERT_EQ(notifier.crossings().size(), 2u);
    EXPECT_EQ(notifier.crossings()[1].sensor, 2);
    EXPECT_EQ(notifier.crossings()[1].timeMs, 1000);
    EXPECT_EQ(notifier.crossings()[1].text, QStringLiteral("second"));

    notifier.setOn(true);
    notifier.post({ noticeAt(2000, 0, "third") });
    // Switching on sends nothing from before: the first two notices stay listed only, and the
    // third is the one sent.
    ASSERT_EQ(sent.sent.size(), 1u);
    EXPECT_EQ(sent.sent[0], std::make_pair(QStringLiteral("summary 2000"), QStringLiteral("body")));
    notifier.setOn(false);
    notifier.post({ noticeAt(3000, 0, "fourth") });
    // The fourth notice was posted while off, so it adds to the list but not to what was sent.
    EXPECT_EQ(sent.sent.size(), 1u);
    EXPECT_EQ(notifier.crossings().size(), 4u);

    notifier.setSender(nullptr); // no sender: listed all the same
    notifier.setOn(true);
    notifier.post({ noticeAt(4000, 0, "fifth") });
    EXPECT_EQ(notifier.crossings().size(), 5u);
}

// The notices carry the times 0 to capacity + 4. The five oldest, 0 to 4, must drop out, which
// leaves 5 at the front and capacity + 4 at the back. They come in a single post, so the limit has
// to hold within one call and not just between calls.
TEST(CrossingNotifierTest, TheListKeepsTheNewestPastItsCapacity)
{
    CrossingNotifier notifier(nullptr);
    std::vector<CrossingNotice> notices;
    for (size_t k = 0; k < kCrossingListCapacity + 5; ++k)
        notices.push_back(noticeAt(static_cast<int64_t>(k), 0, "x"));
    notifier.post(notices);
    ASSERT_EQ(notifier.crossings().size(), kCrossingListCapacity);
    EXPECT_EQ(notifier.crossings().front().timeMs, 5);
    EXPECT_EQ(notifier.crossings().back().timeMs, static_cast<int64_t>(kCrossingListCapacity + 4));
}
