// The exporter's own counters: each rejection counts under its own reason, and only there.
#include "exporter/ExporterMetrics.h"

#include <gtest/gtest.h>

TEST(ExporterMetricsTest, EachRejectionCountsUnderItsOwnReason)
{
    const struct {
        Rejection why;
        const char* reason;
    } cases[] = {
        { Rejection::BadRequest, "bad_request" },
        { Rejection::Forbidden, "forbidden" },
        { Rejection::Busy, "busy" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        ExporterMetrics metrics;
        metrics.rejected(c.why);
        metrics.rejected(c.why);
        const std::string text = metrics.exposition(0);
        // Looks at the other reasons as well: the rejected one must stand at 2 and the others must
        // be written out with 0, not left out. The newline at the end of the sample keeps 2 from
        // matching 20.
        for (const auto& other : cases) {
            const std::string sample = "quorix_exporter_probe_requests_rejected_total{reason=\""
                + std::string(other.reason) + "\"} " + (other.why == c.why ? "2" : "0") + "\n";
            EXPECT_NE(text.find(sample), std::string::npos) << sample << text;
        }
    }
}
