// Which tag goes to which plug, column and field: the documents of the two devices taken into
// the value arrays, without a window or a socket.
#include "device/DeviceDocument.h"
#include "support/ModuleState.h"
#include "views/RfGatewayPanel.h"
#include "views/SensorTable.h"

#include <gtest/gtest.h>

namespace {

class PanelRulesTest : public ::testing::Test {
protected:
    // DeviceXml and the value arrays live outside the fixture and outlast a test, so they are
    // reset on both sides of it: none starts with another's values, and none leaves its own
    // behind.
    void SetUp() override { resetModuleState(); }
    void TearDown() override { resetModuleState(); }
};

} // namespace

TEST_F(PanelRulesTest, APlugIsOffOnlyForExactlyZero)
{
    // The text is compared with 0, not read as a number, so 00 or a 0 with a blank is On; so is a
    // missing tag.
    struct Case {
        const char* t;
        const char* state;
    } cases[] = { { "<t0>0</t0>", "Off" }, { "<t0>1</t0>", "On" }, { "<t0></t0>", "On" },
        { "", "On" }, { "<t0>00</t0>", "On" }, { "<t0> 0</t0>", "On" }, { "<t0>0 </t0>", "On" },
        { "<t0>off</t0>", "On" } };
    for (const auto& c : cases) {
        // The document is handed over by assignment, not as an argument: it must stand in
        // DeviceXml before Take4600RF fills the arrays from it.
        DeviceXml = c.t;
        Take4600RF();
        EXPECT_EQ(PlugStates[0], c.state) << "'" << c.t << "'";
    }
}

TEST_F(PanelRulesTest, GatewayTagsGoToTheirPlugsAndFields)
{
    DeviceXml = "<n1>Lamp</n1><n10>Pump</n10><t3>0</t3><t15>0</t15><date> 1.1.2008 </date>"
                "<fw>1.04</fw>";
    Take4600RF();
    // The loop goes over all plugs, so a value that landed at a wrong one shows up, such as n10
    // taken for n1.
    for (int i = 0; i < kPlugCount; ++i) {
        EXPECT_EQ(PlugNames[i], i == 1 ? "Lamp" : i == 10 ? "Pump" : "") << i;
        EXPECT_EQ(PlugStates[i], i == 3 || i == 15 ? "Off" : "On") << i;
    }
    EXPECT_EQ(RFDate, " 1.1.2008 ");
    EXPECT_EQ(RFTime, "");
    EXPECT_EQ(RFFirmware, "1.04");

    // Every poll overwrites every value, also with an empty one.
    DeviceXml = "<t3>0</t3>";
    Take4600RF();
    EXPECT_EQ(PlugNames[1], "");
    EXPECT_EQ(RFDate, "");
    EXPECT_EQ(RFFirmware, "");
}

TEST_F(PanelRulesTest, SensorTagsGoToTheirColumnsVerbatim)
{
    DeviceXml = "<h2>30</h2><l2>10</l2><t0> 21.50 </t0><n3>Keller</n3><min1>-4</min1>"
                "<max1>40</max1><s5>PT100</s5><date>16.12.2026</date><time>12:00</time><fw>9</fw>";
    TakeQuorix4600();
    // The columns are name, value, min, max, h, l, type, and the row is the sensor's index. Tags
    // that the document lacks give empty cells.
    struct Cell {
        int column, row;
        const char* text;
    } cells[] = {
        { 4, 2, "30" }, // h2, under the heading "Low"
        { 5, 2, "10" }, // l2, under the heading "High"
        { 1, 0, " 21.50 " },
        { 0, 3, "Keller" },
        { 2, 1, "-4" },
        { 3, 1, "40" },
        { 6, 5, "PT100" },
        { 0, 0, "" },
        { 6, 7, "" },
    };
    for (const auto& c : cells)
        EXPECT_EQ(sensorCell(c.column, c.row), c.text) << c.column << "," << c.row;
    EXPECT_EQ(SensorH[2], "30");
    EXPECT_EQ(SensorL[2], "10");
    EXPECT_EQ(SensorValues[0], " 21.50 ");
    EXPECT_EQ(MeterDate, "16.12.2026");
    EXPECT_EQ(MeterTime, "12:00");
    EXPECT_EQ(MeterFirmware, "9");
}

TEST_F(PanelRulesTest, WithoutNameTagsEveryNameIsEmpty)
{
    DeviceXml = "<n0>first</n0>";
    TakeQuorix4600();
    // An assertion, since without a name taken from the first document the check for empty names
    // below would prove nothing.
    ASSERT_EQ(SensorNames[0], "first");
    DeviceXml = "<t0>1</t0>";
    TakeQuorix4600();
    for (const auto& name : SensorNames)
        EXPECT_EQ(name, "");
}
