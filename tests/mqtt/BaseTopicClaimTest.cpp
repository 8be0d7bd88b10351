/*
 * Checks how retained messages settle two questions about a base topic: whether a bridge may take
 * it, and which topics a purge may clear. The tables hand made-up retained messages straight to
 * the functions, so no broker takes part. The topic filters are checked separately because they
 * match more than a purge clears: home/q/# also matches home/q/notes, and purgeTopics has to leave
 * that out by itself.
 */
#include "mqtt/BaseTopicClaim.h"

#include "mqtt/Json.h"
#include "mqtt/Topics.h"

#include <gtest/gtest.h>

namespace {

TEST(BaseTopicClaim, OnlyARetainedOnlineOfThisBaseTopicIsALiveBridge)
{
    const struct {
        const char* what;
        std::vector<RetainedMessage> retained;
        bool free;
    } cases[] = {
        { "nothing retained", {}, true },
        { "a live bridge", { { "home/q/bridge/state", "online" } }, false },
        { "a bridge that stopped or died", { { "home/q/bridge/state", "offline" } }, true },
        { "a live bridge on another base topic", { { "home/q/other/bridge/state", "online" } },
            true },
        { "a device's availability", { { "home/q/m/availability", "online" } }, true },
    };
    for (const auto& c : cases) {
        const Result<> r = baseTopicFree("home/q", c.retained);
        EXPECT_EQ(r.ok(), c.free) << c.what;
        // The space after home/q in the searched text pins the whole name, so a message naming
        // home/q/other would not pass.
        if (!r) {
            EXPECT_NE(r.message().find("base topic home/q "), std::string::npos) << r.message();
        }
    }
}

// What --purge clears for the base topic "home/q" under the prefix "ha": its own topics only.
TEST(BaseTopicClaim, PurgeClearsThisBridgesTopicsAndNothingElse)
{
    // jsonString adds the quotes, which is why the payloads below put none around this value.
    const std::string own = jsonString(bridgeStateTopic("home/q"));
    const std::string other = jsonString(bridgeStateTopic("home/q/other"));
    const std::string ownConfig = "{\"availability\":[{\"topic\":" + own + "}]}";
    // The topic alone does not settle a discovery config. ha/sensor/home_q_m/sensor1/config stands
    // here twice: cleared when its payload names home/q/bridge/state, kept when it names
    // home_q/bridge/state, because both base topics give the node ID home_q_m.
    const struct {
        RetainedMessage message;
        bool cleared;
    } cases[] = {
        { { "home/q/bridge/state", "offline" }, true },
        { { "home/q/m/availability", "online" }, true }, { { "home/q/m/info", "{}" }, true },
        { { "home/q/m/sensor/1", "1.5" }, true },
        { { "home/q/m/sensor/1/attributes", "{}" }, true }, { { "home/q/g/plug/16", "ON" }, true },
        { { "ha/sensor/home_q_m/sensor1/config", ownConfig }, true },
        { { "ha/binary_sensor/home_q_g/plug3/config", ownConfig }, true },
        { { bridgeConfigTopic("ha", "home/q"), "{\"state_topic\":" + own + "}" }, true },
        // Another bridge below this base topic, and one whose base topic makes the same node IDs.
        { { "home/q/other/bridge/state", "online" }, false },
        { { "home/q/other/m/sensor/1", "2" }, false },
        { { "ha/sensor/home_q_other_m/sensor1/config", "{\"a\":" + other + "}" }, false },
        { { "ha/sensor/home_q_m/sensor1/config", "{\"a\":\"home_q/bridge/state\"}" }, false },
        { { bridgeConfigTopic("ha", "home_q"), "{\"state_topic\":\"home_q/bridge/state\"}" },
            false },
        // Other programs' topics.
        { { "home/q/notes", "kept" }, false },
        { { "ha/sensor/someone/temp/config", "{\"x\":1}" }, false },
        { { "home/qq/m/sensor/1", "1" }, false },
        { { "home/q/m/sensor/1", "" }, false }, // cleared already
    };
    std::vector<RetainedMessage> retained;
    // Filled in table order, and compared as a vector, so purgeTopics must keep the order of the
    // retained messages.
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        retained.push_back(c.message);
        if (c.cleared)
            expected.push_back(c.message.topic);
    }
    EXPECT_EQ(purgeTopics("home/q", "ha", retained), expected);
    // Without discovery, only the states.
    const std::vector<std::string> states(expected.begin(), expected.begin() + 6);
    // The 6 above counts the cleared rows under home/q/, which stand before the three discovery
    // configs; a cleared row added among them changes that number.
    EXPECT_EQ(purgeTopics("home/q", "", retained), states);
}

TEST(BaseTopicClaim, ThePatternsCoverEveryTopicPurgeClears)
{
    EXPECT_EQ(purgePatterns("home/q", "ha"),
        (std::vector<std::string> {
            "home/q/#", "ha/sensor/+/+/config", "ha/binary_sensor/+/+/config" }));
    EXPECT_EQ(purgePatterns("home/q", ""), (std::vector<std::string> { "home/q/#" }));
    // The claim needs one exact topic without a wildcard, so a bridge on home/q/other is not even
    // matched.
    EXPECT_EQ(claimPatterns("home/q"), (std::vector<std::string> { "home/q/bridge/state" }));
}

} // namespace
