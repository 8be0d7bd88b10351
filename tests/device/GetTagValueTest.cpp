/*
 * Checks the tag lookup against a table of small documents, then through the overload that reads
 * the global DeviceXml, and last against plainTagValue on 20000 generated documents. The table
 * fixes the rule that the generated round relies on: the open and the close tag are each searched
 * from the start of the document, without parsing or nesting.
 */
#include "device/DeviceDocument.h"
#include "support/PlainTagValue.h"

#include <gtest/gtest.h>

TEST(GetTagValue, PairsTheFirstOpenTagWithTheFirstCloseTag)
{
    struct Case {
        const char* document;
        const char* tag;
        // Empty both for an element without content and for a failed lookup; the caller cannot
        // tell them apart.
        const char* value;
    } cases[] = {
        { "<n1>Lamp</n1><n10>Pump</n10>", "n1", "Lamp" },
        { "<n1>Lamp</n1><n10>Pump</n10>", "n10", "Pump" },
        { "<n10>Pump</n10>", "n1", "" }, // "<n1>" includes its '>'
        { "</t0>x<t0>", "t0", "" },
        { "</t0><t0>x</t0>", "t0", "" }, // the close tag is searched from the start
        { "<t0>1</t0><t0>2</t0>", "t0", "1" },
        { "<fw></fw>", "fw", "" },
        { "<fw/>", "fw", "" },
        { "<n0 id=1>x</n0>", "n0", "" },
        { "<date> 1.1.2008 </date>", "date", " 1.1.2008 " },
        { "<t0>\r\n21.5\n</t0>", "t0", "\r\n21.5\n" },
        { "<n0>a<b>c</b></n0>", "n0", "a<b>c</b>" },
        { "<n0>&amp;</n0>", "n0", "&amp;" },
        { "<N0>x</N0>", "n0", "" }, // case-sensitive
        { "<n0>x", "n0", "" },
        { "x</n0>", "n0", "" },
        { "", "n0", "" },
        { "<t0><t0>", "t0", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetTagValue(c.document, c.tag), c.value) << c.document << " / " << c.tag;
}

TEST(GetTagValue, ReadsTheSharedDocumentAndLongTagNames)
{
    DeviceXml = "<date>16.12.2026</date>";
    EXPECT_EQ(GetTagValue("date"), "16.12.2026");
    const std::string tag(100, 'x');
    EXPECT_EQ(GetTagValue("<" + tag + ">v</" + tag + ">", tag), "v");
    // DeviceXml is global, so the text must not stay behind for other tests.
    DeviceXml.clear();
}

TEST(GetTagValue, AgreesWithTwoSearchesFromTheStartOnRandomDocuments)
{
    // Documents made of the pieces that matter: brackets, slashes and tag-like names.
    const char* pieces[] = { "<", "</", ">", "t", "0", "t0", "t0>", "<t0>", "</t0>", "<t00>", "</t",
        "1", "x", " ", "<<", "//" };
    // "t", "t0" and "t00" begin alike, so a match on part of a tag name would show up as a
    // difference.
    const char* tags[] = { "t0", "t", "0", "t00", "", "x" };
    uint32_t seed = 12345;
    // The fixed seed and unsigned wraparound give the same documents on every run, so a failure
    // can be repeated.
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    for (int round = 0; round < 20000; ++round) {
        std::string doc;
        const int count = static_cast<int>(next() % 12);
        for (int k = 0; k < count; ++k)
            doc += pieces[next() % std::size(pieces)];
        for (const char* tag : tags)
            ASSERT_EQ(GetTagValue(doc, tag), plainTagValue(doc, tag))
                << "'" << doc << "' / " << tag;
    }
}
