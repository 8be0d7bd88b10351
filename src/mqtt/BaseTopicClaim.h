// Which bridge a base topic on a broker is: one live bridge a base topic, told by its retained
// `online` (its will turns it `offline` when it dies, a clean stop publishes `offline`), and the
// retained topics that are this bridge's, for --purge.
#pragma once

#include "service/Result.h"

#include <string>
#include <string_view>
#include <vector>

struct RetainedMessage {
    std::string topic, payload;
};

// What to subscribe to for the bridge state of the base topic.
std::vector<std::string> claimPatterns(std::string_view baseTopic);
// Done when no live bridge holds the base topic; else a failure naming the base topic.
Result<> baseTopicFree(std::string_view baseTopic, const std::vector<RetainedMessage>& retained);

// What to subscribe to for every retained topic this bridge may have written.
std::vector<std::string> purgePatterns(std::string_view baseTopic, std::string_view prefix);
// The retained topics among these that are this bridge's own: its devices' states and configs
// and its own state and config, nothing of another bridge or another program.
std::vector<std::string> purgeTopics(std::string_view baseTopic, std::string_view prefix,
    const std::vector<RetainedMessage>& retained);
