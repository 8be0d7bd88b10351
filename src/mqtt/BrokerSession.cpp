/*
 * Runs blocking exchanges over one MQTT client: each call sends its requests, then steps the
 * client until a condition on the session's own members holds or the connection ends. The
 * callbacks set in make change those members while the client steps. A message ID enters a set
 * when its request is sent and leaves it on the acknowledgement, so an empty set means that
 * nothing is outstanding.
 */
#include "mqtt/BrokerSession.h"

namespace {

// Works on its own copy, so the caller's settings keep their will. A client ID "hub" with the role
// "check" becomes "hub-check".
MqttSettings withoutWill(MqttSettings settings, const std::string& role)
{
    settings.willTopic.clear();
    settings.willPayload.clear();
    settings.clientId += "-" + role;
    return settings;
}

} // namespace

Result<std::unique_ptr<BrokerSession>> BrokerSession::make(
    MqttSettings settings, const std::string& role, const MakeMqttClient& makeClient)
{
    std::unique_ptr<BrokerSession> session(new BrokerSession());
    // The callbacks keep this plain pointer. The session lives on the heap and its address stays
    // the same when the unique_ptr is handed to the caller; a session returned by value would
    // leave them dangling.
    BrokerSession* s = session.get();
    MqttEvents events;
    events.message = [s](std::string topic, std::string payload, bool retained) {
        // Live messages published under the same patterns during the read are dropped here.
        if (retained)
            s->retained_.push_back({ std::move(topic), std::move(payload) });
    };
    events.published = [s](int mid) { s->published_.erase(mid); };
    events.subscribed = [s](int mid) { s->subscribed_.erase(mid); };
    auto client = makeClient(withoutWill(std::move(settings), role), std::move(events));
    if (!client)
        return client.failure();
    session->client_ = std::move(client).value();
    return session;
}

BrokerSession::~BrokerSession()
{
    if (client_->accepted() && client_->socket() >= 0) {
        client_->disconnectAndWrite();
    }
}

Attempt BrokerSession::open(Clock::time_point deadline)
{
    if (Result<> connected = client_->connect(); !connected)
        return LinkDown { LinkDown::Cause::CannotConnect, connected.message() };
    // No end means that the broker accepted. Of the ends, only a refusal keeps its own cause; the
    // others count as CannotConnect.
    const std::optional<ConnectionEnd> end
        = client_->stepUntil([this] { return client_->accepted(); }, deadline);
    if (!end)
        return Connected {};
    return LinkDown { end->cause == ConnectionEnd::Cause::Refused ? LinkDown::Cause::Refused
                                                                  : LinkDown::Cause::CannotConnect,
        end->reason };
}

Result<std::vector<RetainedMessage>> BrokerSession::readRetained(
    const std::vector<std::string>& patterns, const std::string& endTopic,
    Clock::time_point deadline)
{
    // A second read on the same session must not return the first one's messages.
    retained_.clear();
    std::vector<std::string> all = patterns;
    all.push_back(endTopic);
    for (const std::string& p : all) {
        const Result<int> mid = client_->subscribe(p, 0);
        if (!mid)
            return mid.failure();
        // Recorded before stepUntil runs, so an acknowledgement handled there finds its ID to
        // erase.
        subscribed_.insert(*mid);
    }
    if (const auto end = client_->stepUntil([this] { return subscribed_.empty(); }, deadline))
        return Failure { end->reason };
    return retained_;
}

Result<> BrokerSession::clear(const std::vector<std::string>& topics, Clock::time_point deadline)
{
    for (const std::string& t : topics) {
        // An empty payload with the retain flag makes the broker drop what it holds for the topic.
        // QoS 1 brings the acknowledgement that the wait below counts on; QoS 0 has none.
        const Result<int> mid = client_->publish(t, "", 1, Retain::Yes);
        if (!mid)
            return mid.failure();
        published_.insert(*mid);
    }
    if (const auto end = client_->stepUntil([this] { return published_.empty(); }, deadline))
        return Failure { end->reason };
    return Done {};
}
