// The one-pass reading of a document gives every tag exactly what the look-up of that tag alone
// gives: on documents of every shape, random and hostile ones included.
#include "views/DocumentReading.h"

#include "device/TagScan.h"
#include "support/PlainTagValue.h"

#include <gtest/gtest.h>
#include <random>
#include <stdexcept>

namespace {

// The order makes the comparison work: expectSameAsPlain pairs this list with sensorFields by
// index, so each sensor gives n, t, min, max, h, l, s here and name, value, min, max, h, l, type
// there. A tag added or moved in one list must be added or moved in the other.
std::vector<std::string> meterTagNames()
{
    std::vector<std::string> names;
    for (int i = 0; i < kMeterSensors; ++i) {
        for (const char* p : { "n", "t", "min", "max", "h", "l", "s" })
            names.push_back(p + std::to_string(i));
    }
    names.insert(names.end(), { "date", "time", "fw" });
    return names;
}

// Pairs by index with gatewayFields in the same way: n0, t0, n1, t1 and so on, then date, time and
// fw.
std::vector<std::string> gatewayTagNames()
{
    std::vector<std::string> names;
    for (int i = 0; i < kGatewayPlugs; ++i) {
        names.push_back("n" + std::to_string(i));
        names.push_back("t" + std::to_string(i));
    }
    names.insert(names.end(), { "date", "time", "fw" });
    return names;
}

std::vector<std::string> sensorFields(const SensorTableReading& r)
{
    std::vector<std::string> v;
    for (const SensorTexts& s : r.sensors)
        v.insert(v.end(), { s.name, s.value, s.min, s.max, s.h, s.l, s.type });
    v.insert(v.end(), { r.date, r.time, r.firmware });
    return v;
}

std::vector<std::string> gatewayFields(const GatewayReading& r)
{
    std::vector<std::string> v;
    for (const PlugTexts& p : r.plugs)
        v.insert(v.end(), { p.name, p.state });
    v.insert(v.end(), { r.date, r.time, r.firmware });
    return v;
}

// Every field of both readings against the plain look-up of its tag.
void expectSameAsPlain(const std::string& doc)
{
    // Both readers get the same text, whichever device it would suit, so tags that only one of
    // them takes are foreign text to the other.
    const auto meter = sensorFields(readSensorTable(doc));
    const auto meterNames = meterTagNames();
    for (size_t i = 0; i < meterNames.size(); ++i)
        ASSERT_EQ(meter[i], plainTagValue(doc, meterNames[i])) << meterNames[i] << " in " << doc;
    const auto gateway = gatewayFields(readGateway(doc));
    const auto gatewayNames = gatewayTagNames();
    for (size_t i = 0; i < gatewayNames.size(); ++i)
        ASSERT_EQ(gateway[i], plainTagValue(doc, gatewayNames[i]))
            << gatewayNames[i] << " in " << doc;
}

} // namespace

TEST(DocumentReadingTest, HostileShapesReadAsTheirTagsAlone)
{
    const char* docs[] = {
        "",
        "<t0>21.5</t0>",
        "</t0><t0>21.5</t0>", // close first: empty, whatever follows
        "<t0>1<t0>2</t0>", // the first open counts
        "<t0></t0>",
        "<t0>a</t0></t0>",
        "<<t0>x</t0>",
        "<t0>x<</t0>",
        "<</t0>x",
        "<t0>x</t0 >",
        "<t0 >x</t0>",
        "<T0>x</T0>", // case matters
        "<t00>x</t00><t0>y</t0>",
        "<xt0>x</xt0>",
        "<t0>x</xt0>",
        "<t0>",
        "</t0>",
        "<t0>x</t1><t1>y</t0>",
        "<n1>a</n10><n10>b</n1>",
        "<min0>1</min0><min0>2</min0>",
        "<fw>1.0</fw><fw>2.0</fw>",
        "<date>\r\n1.1.2008</date>",
        "<s0>\xe9\x80</s0>",
        "<t0>a\0b</t0>",
        "<t15>0</t15><t16>1</t16>",
        "<verylongtagnamethatgoesonandon>x</verylongtagnamethatgoesonandon><t0>1</t0>",
    };
    // A const char* becomes a std::string only up to its first NUL, so the entry with a NUL inside
    // arrives cut short, as an open t0 without a close.
    for (const char* d : docs)
        expectSameAsPlain(d);
    // The size is passed so that the NULs inside stay in the document: sizeof counts them and the
    // literal's own terminator, which the 1 takes off again.
    static const char withNuls[] = "<t0>a\0b</t0><n0>\0</n0>";
    expectSameAsPlain(std::string(withNuls, sizeof withNuls - 1));
}

TEST(DocumentReadingTest, RandomDocumentsOfTagFragmentsReadAsTheirTagsAlone)
{
    // Pieces that make and break tags, so that opens, closes and near misses collide.
    const std::vector<std::string> pieces = { "<", ">", "/", "</", "t0", "t1", "n0", "n10", "n1",
        "min0", "max7", "h3", "l3", "s7", "fw", "date", "time", "t15", "x", "0", "1", " ", "\r\n",
        "<t0>", "</t0>", "<n0>", "</n0>", "<fw>", "</fw>", "<t1>", "</t1>", "</n10>", "<n10>" };
    // A fixed seed and the bare engine, whose sequence the standard lays down, give the same
    // documents in each run and with each library; a standard distribution in place of the % could
    // differ between libraries.
    std::mt19937 rng(4600);
    for (int round = 0; round < 3000; ++round) {
        std::string doc;
        const int n = static_cast<int>(rng() % 40);
        for (int k = 0; k < n; ++k)
            doc += pieces[rng() % pieces.size()];
        expectSameAsPlain(doc);
        // ASSERT_EQ leaves only expectSameAsPlain, not this test, so without this check the rounds
        // would go on after a mismatch.
        if (::testing::Test::HasFatalFailure())
            return;
    }
}

TEST(DocumentReadingTest, ATagSetRefusesNamesItCannotScanFor)
{
    const std::vector<std::vector<std::string>> bad = {
        { "" },
        { "t 0" },
        { "t>" },
        { "a", "a" },
        { std::string(TagSet::kMaxNameSize + 1, 'a') },
        std::vector<std::string>(TagSet::kMaxTags + 1, "x"),
    };
    // The braces matter: TagSet(names) as a statement would declare a variable called names
    // instead of building a set from the list.
    for (const auto& names : bad)
        EXPECT_THROW(TagSet { names }, std::invalid_argument) << names.size();
}
