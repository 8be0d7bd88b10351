/*
 * Runs one purge from start to end: it connects, reads the retained topics, makes sure no bridge
 * is live on the base topic, and clears what is this bridge's own. One deadline, taken at the
 * start, bounds the steps together, and the first that fails ends the purge with its message.
 */
#include "mqtt/Purge.h"

#include "mqtt/BaseTopicClaim.h"
#include "mqtt/BrokerSession.h"
#include "mqtt/BrokerSettings.h"

#include <chrono>
#include <unistd.h>

namespace {

// For the whole of it: the connection, the retained topics and the broker's acknowledgements.
constexpr std::chrono::seconds kPurgeWait { 30 };

} // namespace

Result<size_t> purgeBaseTopic(
    const BridgeConfig& config, const std::string& password, const MakeMqttClient& makeClient)
{
    const auto deadline = BrokerSession::Clock::now() + kPurgeWait;
    auto made = BrokerSession::make(mqttSettingsOf(config, password), "purge", makeClient);
    if (!made)
        return made.failure();
    BrokerSession& session = **made;
    if (const Attempt opened = session.open(deadline); std::holds_alternative<LinkDown>(opened))
        return Failure { describeLinkDown(std::get<LinkDown>(opened)) };
    // The process ID keeps the topics of two purges on one machine apart.
    const auto retained
        = session.readRetained(purgePatterns(config.baseTopic, config.discoveryPrefix),
            config.baseTopic + "/bridge/purge-" + std::to_string(::getpid()), deadline);
    if (!retained)
        return retained.failure();
    // A running bridge would publish its topics again at once.
    if (Result<> free = baseTopicFree(config.baseTopic, *retained); !free)
        return Failure { free.message() + ": stop it before --purge" };
    const std::vector<std::string> topics
        = purgeTopics(config.baseTopic, config.discoveryPrefix, *retained);
    if (Result<> cleared = session.clear(topics, deadline); !cleared)
        return cleared.failure();
    // The topics chosen for clearing, not all that were read; zero is a success too.
    return topics.size();
}
