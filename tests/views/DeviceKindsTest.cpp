// The device-kind table: each row reads its own kind's document, and every program finds a kind
// by the name the table gives it.
#include "views/DeviceKinds.h"

#include <gtest/gtest.h>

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
