// Device documents into exposition text: which series a document gives, their labels and values,
// and that Prometheus's own reader takes every answer.
#include "exporter/ProbeMetrics.h"

#include "exporter/Exposition.h"
#include "exporter/ExpositionSupport.h"
#include "support/Promtool.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace {

// One row fills either document or failure. An optional that holds an empty string still counts as
// a document, which is how the empty meter body becomes a successful probe.
struct Case {
    const char* name;
    DeviceKind device;
    std::optional<std::string> document;
    PollFailure failure; // when there is no document
    std::vector<std::string> samples; // sorted, without the two probe lines every answer has
};

// Fills up a gateway's expected lines with the plugs its document says nothing about. Such a plug
// is still reported, with an empty name and value 1, since only the exact text 0 means off. The
// list is taken by value, so the caller's braces can be extended and handed back.
std::vector<std::string> gatewayPlugs(std::vector<std::string> first, size_t from)
{
    // Plug numbers in the labels start at 1 and run to 16 inclusive: from = 4 adds thirteen lines,
    // 4 to 16. They come in numeric order, not text order, so the caller has to sort before
    // comparing.
    for (size_t k = from; k <= 16; ++k)
        first.push_back("quorix_plug_on{plug=\"" + std::to_string(k) + "\",name=\"\"} 1");
    return first;
}

// Tags count from 0 and labels from 1, so n0 and t0 belong to sensor 1. Documents are written in
// Windows-1252 bytes and expected lines in UTF-8: \xfc in a name comes out as ü. Those literals
// are split right after the escape because a following d or C would be read as another hex digit.
std::vector<Case> cases()
{
    // In the first row h1 is -5 and l1 is 5, yet the low limit is -5 and the high one 5: the
    // smaller number is the low limit whichever tag held it. A value that is no finite number
    // (abc, 1e999, 12abc, a lone dot) drops only its own series, so sensor 3 keeps its low limit.
    // In the gateway row the second t0 is ignored, as the first tag wins, and " 0" with its blank
    // counts as on.
    return {
        { "a meter with every tag of a sensor, hostile names and odd numbers", DeviceKind::Meter,
            std::string("<n0>Living room</n0><t0>21.5</t0><min0>18.25</min0><max0>23</max0>"
                        "<h0>24</h0><l0>18</l0><s0>T</s0>"
                        "<n1>Rack \"A\" \\ S\xfc"
                        "d\nx</n1><t1>abc</t1><min1>1e308</min1><max1>1e-320</max1><h1>-5</h1>"
                        "<l1>5</l1><s1>\xb0"
                        "C</s1>"
                        "<n2>Big</n2><t2>1e999</t2><l2>3</l2><n3>Part</n3><t3>12abc</t3><h3>9</h3>"
                        "<t4> 7</t4><s4>\xb0</s4><t5>-0</t5><t6>+1.5E+3</t6><t7>.</t7>"
                        "<fw>1.0\"x</fw>"),
            {},
            {
                "quorix_device_info{firmware=\"1.0\\\"x\"} 1",
                "quorix_sensor_high_limit{sensor=\"1\",name=\"Living room\"} 24",
                "quorix_sensor_high_limit{sensor=\"2\",name=\"Rack \\\"A\\\" \\\\ Süd\\nx\"} 5",
                "quorix_sensor_high_limit{sensor=\"4\",name=\"Part\"} 9",
                "quorix_sensor_low_limit{sensor=\"1\",name=\"Living room\"} 18",
                "quorix_sensor_low_limit{sensor=\"2\",name=\"Rack \\\"A\\\" \\\\ Süd\\nx\"} -5",
                "quorix_sensor_low_limit{sensor=\"3\",name=\"Big\"} 3",
                "quorix_sensor_max{sensor=\"1\",name=\"Living room\"} 23",
                "quorix_sensor_max{sensor=\"2\",name=\"Rack \\\"A\\\" \\\\ Süd\\nx\"} 1e-320",
                "quorix_sensor_min{sensor=\"1\",name=\"Living room\"} 18.25",
                "quorix_sensor_min{sensor=\"2\",name=\"Rack \\\"A\\\" \\\\ Süd\\nx\"} 1e+308",
                "quorix_sensor_value{sensor=\"1\",name=\"Living room\",type=\"T\"} 21.5",
                "quorix_sensor_value{sensor=\"5\",name=\"\",type=\"°\"} 7",
                "quorix_sensor_value{sensor=\"6\",name=\"\",type=\"\"} -0",
                "quorix_sensor_value{sensor=\"7\",name=\"\",type=\"\"} 1500",
            } },
        { "an empty meter body", DeviceKind::Meter, std::string(), {},
            { "quorix_device_info{firmware=\"\"} 1" } },
        { "a meter name past 256 bytes is cut there", DeviceKind::Meter,
            "<n0>" + std::string(300, 'a') + "</n0><t0>1</t0>", {},
            { "quorix_device_info{firmware=\"\"} 1",
                "quorix_sensor_value{sensor=\"1\",name=\"" + std::string(256, 'a')
                    + "\",type=\"\"} 1" } },
        { "a gateway: only exactly 0 is off", DeviceKind::Gateway,
            std::string("<n0>Lamp</n0><t0>0</t0><n1>Fan</n1><t1>1</t1><n2>Q\"\\</n2><t2> 0</t2>"
                        "<fw>2</fw><t0>1</t0>"),
            {},
            gatewayPlugs({ "quorix_device_info{firmware=\"2\"} 1",
                             "quorix_plug_on{plug=\"1\",name=\"Lamp\"} 0",
                             "quorix_plug_on{plug=\"2\",name=\"Fan\"} 1",
                             "quorix_plug_on{plug=\"3\",name=\"Q\\\"\\\\\"} 1" },
                4) },
        { "a gateway document read as a meter has no plugs", DeviceKind::Meter,
            std::string("<n0>Lamp</n0><t0>0</t0>"), {},
            { "quorix_device_info{firmware=\"\"} 1",
                "quorix_sensor_value{sensor=\"1\",name=\"Lamp\",type=\"\"} 0" } },
        { "a refused fetch: its reason, no status", DeviceKind::Meter, std::nullopt,
            { ErrorKind::Refused, "Socket-Fehler # 10061\r\nVerbindung abgelehnt.", 0 },
            { "quorix_probe_failure_info{reason=\"refused\"} 1",
                "quorix_probe_http_status_code 0" } },
        { "a status line: the code, never the device's words", DeviceKind::Gateway, std::nullopt,
            { ErrorKind::HttpStatus,
                "HTTP/1.1 503 Zeit\xfc"
                "ber \"x\"",
                503 },
            { "quorix_probe_failure_info{reason=\"http_status\"} 1",
                "quorix_probe_http_status_code 503" } },
    };
}

} // namespace

// Outcomes are put together by hand, so no device or socket takes part. Each text is then judged
// three ways: against the exact sample list, for samples that lack a family, and by promtool.
TEST(ProbeMetricsTest, DocumentsGiveTheirSeriesAndPrometheusReadsThem)
{
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        PollOutcome o;
        // Tests whether a document is present, not whether it has content; the success line
        // expected further down follows the same condition.
        if (c.document)
            o.result = PolledDocument { *c.document, readDevice(c.device, *c.document) };
        else
            o.result = c.failure;
        // A fixed duration lets the expected line be written out in full.
        o.durationSeconds = 0.25;
        const std::string text = probeExposition(o);
        std::vector<std::string> expected = c.samples;
        expected.push_back("quorix_probe_duration_seconds 0.25");
        expected.push_back(std::string("quorix_probe_success ") + (c.document ? "1" : "0"));
        // The two probe lines were appended at the end, and the plug rows come in numeric order,
        // so the list is sorted to match what sortedSamples gives.
        std::sort(expected.begin(), expected.end());
        // Whole lists are compared, so a surplus series fails the row just as a lacking one does.
        EXPECT_EQ(sortedSamples(text), expected);
        EXPECT_EQ(sampleWithoutFamily(text), "");
        EXPECT_EQ(promtoolProblems(text), "");
    }
}

// Numbers take their shortest text that reads back to the same double: 0.1 stays 0.1, and 5e-324,
// the smallest positive double, is not lost to zero.
TEST(ProbeMetricsTest, ValuesAndLabelsAreWrittenAsTheFormatWants)
{
    const struct {
        double value;
        const char* text;
    } values[] = { { 21.5, "21.5" }, { 0.1, "0.1" }, { 1e21, "1e+21" }, { -3, "-3" },
        { 5e-324, "5e-324" }, { std::numeric_limits<double>::infinity(), "+Inf" },
        { -std::numeric_limits<double>::infinity(), "-Inf" }, { std::nan(""), "NaN" } };
    // Comparing text also covers NaN, which as a number would not even equal itself.
    for (const auto& v : values)
        EXPECT_EQ(formatSampleValue(v.value), v.text);
    // Quote, backslash and line feed are the characters that gain a backslash here; carriage
    // return and tab pass through unchanged.
    EXPECT_EQ(escapeLabelValue("a\"b\\c\nd\re\tf"), "a\\\"b\\\\c\\nd\re\tf");
}
