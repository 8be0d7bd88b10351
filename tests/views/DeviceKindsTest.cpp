// The device-kind table: each row reads its own kind's document, every program finds a kind by
// the name the table gives it, and a document is told by the tags only one kind reads.
#include "views/DeviceKinds.h"

#include "Simulator.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <optional>
#include <string>

TEST(DeviceKinds, EachRowReadsItsKindAndIsFoundByItsName)
{
    for (const DeviceKindRow& row : deviceKinds()) {
        SCOPED_TRACE(row.name);
        const DeviceReading reading = row.read("<n0>A</n0><t0>1</t0><fw>2</fw>");
        // The variant's alternatives stand in the table's order, so a writer visited by reading
        // serves the kind of its row.
        EXPECT_EQ(reading.index(), deviceKindIndex(row.kind));
        EXPECT_EQ(findDeviceKind(row.name), &row);
        EXPECT_STREQ(deviceKindName(row.kind), row.name);
    }
    EXPECT_EQ(findDeviceKind("Meter"), nullptr);
    EXPECT_EQ(findDeviceKind(""), nullptr);
    EXPECT_EQ(joinDeviceKindNames("'", "'", ", ", " or "), "'meter' or 'gateway'");
}

namespace {

// Which kind a document looks like, by the tags that only one kind reads.
TEST(DeviceKinds, ADocumentLooksLikeTheKindWhoseOwnTagsItHolds)
{
    const std::string meter = sim::meterDocument(12, 1700000000, 3);
    const std::string gateway = sim::rfDocument(12, 1700000000, 3);
    const struct {
        const char* what;
        std::string document;
        std::optional<DeviceKind> kind;
    } cases[] = {
        { "the simulator's meter", meter, DeviceKind::Meter },
        { "the simulator's gateway", gateway, DeviceKind::Gateway },
        { "a sensor column", "<n0>A</n0><t0>1</t0><s0>T</s0>", DeviceKind::Meter },
        { "a limit alone", "<h7>30</h7>", DeviceKind::Meter },
        { "a ninth plug", "<n0>A</n0><t0>1</t0><t8>0</t8>", DeviceKind::Gateway },
        { "the last plug's name", "<n15>Spare</n15>", DeviceKind::Gateway },
        // Names and values of the first eight are both kinds' tags.
        { "only what both read", "<n0>A</n0><t0>1</t0><date>1.1.2026</date><fw>1</fw>",
            std::nullopt },
        { "an empty document", "", std::nullopt },
        { "a foreign page", "<html><body>It works</body></html>", std::nullopt },
        { "own tags without text", "<min0></min0><t8></t8>", std::nullopt },
        { "both kinds' own tags", "<min0>1</min0><t8>0</t8>", std::nullopt },
        { "a gateway's page with a meter's", gateway + "<s0>T</s0>", std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(kindOfDocument(c.document), c.kind) << c.what;
}

// Every kind's row names the tags its reader reads; a kind without tags of its own could never
// be told from the others.
TEST(DeviceKinds, EveryKindReadsSomeTagNoOtherKindReads)
{
    for (const DeviceKindRow& row : deviceKinds()) {
        bool own = false;
        for (const std::string& tag : row.tags()) {
            bool shared = false;
            for (const DeviceKindRow& other : deviceKinds()) {
                const auto theirs = other.tags();
                shared = shared
                    || (other.kind != row.kind
                        && std::find(theirs.begin(), theirs.end(), tag) != theirs.end());
            }
            own = own || !shared;
        }
        EXPECT_TRUE(own) << row.name;
        EXPECT_FALSE(row.tags().empty()) << row.name;
    }
}

} // namespace
