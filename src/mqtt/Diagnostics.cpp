/*
 * Makes the messages of a device's diagnostics: the payload texts, the retained states and the
 * discovery configs that describe them to the hub. A config is built in steps: diagnosticConfig
 * starts the JSON with the shared keys, the caller adds the entity's own, and finish closes it and
 * returns the text. A state and its config meet through the TopicEntity, from which both derive
 * the state topic. Nothing is kept between calls.
 */
#include "mqtt/Diagnostics.h"

#include "mqtt/Json.h"
#include "mqtt/Topics.h"

#include <charconv>
#include <cmath>

namespace {

// One diagnostic entity's config: the keys every one has; the caller adds its own.
JsonObject diagnosticConfig(
    const Naming& n, const DeviceConfig& d, const char* object, const char* name, TopicEntity state)
{
    // Home Assistant knows an entity by its unique_id, so another spelling of `object` would make
    // a new entity beside the old one.
    const std::string unique = nodeId(n.baseTopic, d.id) + "_" + object;
    JsonObject j;
    j.add("unique_id", unique)
        .add("default_entity_id", "sensor." + entitySlug(unique))
        .add("name", name)
        .add("state_topic", stateTopic(n.baseTopic, { d.id, state, 0 }))
        .add("entity_category", "diagnostic");
    return j;
}

// What the bridge says about the device stays available while the device is not.
std::string finish(JsonObject& j, const Naming& n, const DeviceConfig& d,
    const std::string& firmware, const std::string& availability)
{
    // Changes `j` itself, so it is called once for an object. The availability is added raw and
    // must already be JSON; with "all", each topic listed in it has to be online.
    return j.addRaw("availability", availability)
        .add("availability_mode", "all")
        .addRaw("device", deviceBlock(n, d, firmware))
        .addRaw("origin", origin(n))
        .str();
}

std::string statusOptions()
{
    std::string out = "[";
    // Home Assistant takes an enum sensor's state only if it is among the options, so a new status
    // belongs in kDeviceStatuses as well as in deviceStatusName. The length is 1 while only "[" is
    // there, which keeps the comma off the first name.
    for (DeviceStatus s : kDeviceStatuses)
        out += (out.size() > 1 ? "," : "") + jsonString(deviceStatusName(s));
    return out + "]";
}

std::string failureOptions()
{
    std::string out = "[";
    // The same names lastFailureState sends, so the two lists cannot drift apart as long as
    // kErrorKinds holds each kind.
    for (ErrorKind k : kErrorKinds)
        out += (out.size() > 1 ? "," : "") + jsonString(errorKindName(k));
    return out + "]";
}

std::string twoDigits(unsigned v)
{
    // Keeps the last two digits: 7 gives "07", 30 gives "30".
    return std::string(1, static_cast<char>('0' + v / 10 % 10)) + static_cast<char>('0' + v % 10);
}

Message state(const Naming& n, const DeviceConfig& d, TopicEntity e, std::string payload)
{
    // The 0 in the topic is the place of a sensor's or plug's number, which a diagnostic has none
    // of; the one after the payload is the QoS.
    return { stateTopic(n.baseTopic, { d.id, e, 0 }), std::move(payload), 0, true };
}

} // namespace

const char* deviceStatusName(DeviceStatus status)
{
    // There is no default, so a compiler that warns of unhandled enumerators points at a status
    // left out here.
    switch (status) {
    case DeviceStatus::Waiting:
        return "waiting";
    case DeviceStatus::Ok:
        return "ok";
    case DeviceStatus::Failing:
        return "failing";
    case DeviceStatus::Offline:
        return "offline";
    case DeviceStatus::WrongKind:
        return "wrong_kind";
    }
    // Reached by a value outside the enumerators.
    return "waiting";
}

std::string timestampPayload(WallClock::time_point t)
{
    using namespace std::chrono;
    // Split into whole days and the rest: for 21:30:05 the rest is 77405 seconds, which hh_mm_ss
    // takes apart. Rounding down, not towards zero, keeps the rest positive before 1970 too.
    const auto secs = floor<seconds>(t);
    const auto day = floor<days>(secs);
    const year_month_day ymd { day };
    const hh_mm_ss hms { secs - day };
    // The clock counts in UTC, hence the fixed offset at the end.
    return std::to_string(static_cast<int>(ymd.year())) + "-"
        + twoDigits(static_cast<unsigned>(ymd.month())) + "-"
        + twoDigits(static_cast<unsigned>(ymd.day())) + "T"
        + twoDigits(static_cast<unsigned>(hms.hours().count())) + ":"
        + twoDigits(static_cast<unsigned>(hms.minutes().count())) + ":"
        + twoDigits(static_cast<unsigned>(hms.seconds().count())) + "+00:00";
}

std::string durationPayload(double seconds)
{
    char buf[32];
    // A negative duration becomes "0.000", and so does NaN, because 0.0 is the first argument of
    // max. to_chars ignores the locale, so the decimal sign stays a point.
    const auto r
        = std::to_chars(buf, buf + sizeof buf, std::max(0.0, seconds), std::chars_format::fixed, 3);
    return std::string(buf, r.ptr);
}

std::vector<Message> diagnosticStates(
    const Naming& n, const DeviceConfig& d, const Diagnostics& diagnostics)
{
    std::vector<Message> out;
    out.push_back(state(n, d, TopicEntity::Status, deviceStatusName(diagnostics.status)));
    // Sent with an empty description too, which clears the reason of an earlier failure.
    out.push_back(state(n, d, TopicEntity::StatusAttributes,
        JsonObject().add("description", diagnostics.description).str()));
    // "None" is the hub's unknown: every state a config names is on the broker from the start.
    out.push_back(state(n, d, TopicEntity::LastPoll,
        diagnostics.lastGoodPoll ? timestampPayload(*diagnostics.lastGoodPoll) : "None"));
    out.push_back(state(n, d, TopicEntity::PollDuration,
        diagnostics.durationSeconds ? durationPayload(*diagnostics.durationSeconds) : "None"));
    return out;
}

Message lastFailureState(const Naming& n, const DeviceConfig& d, std::optional<ErrorKind> kind)
{
    return state(n, d, TopicEntity::LastFailure, kind ? errorKindName(*kind) : "None");
}

std::vector<Message> diagnosticConfigs(
    const Naming& n, const DeviceConfig& d, const std::string& firmware)
{
    // An empty prefix means discovery is off.
    if (n.discoveryPrefix.empty())
        return {};
    const std::string bridgeOnly = bridgeAvailability(n);
    JsonObject status = diagnosticConfig(n, d, "status", "Status", TopicEntity::Status);
    // The description travels on the attributes topic, beside the status, whose own state must
    // stay one of the options.
    status
        .add("json_attributes_topic",
            stateTopic(n.baseTopic, { d.id, TopicEntity::StatusAttributes, 0 }))
        .add("device_class", "enum")
        .addRaw("options", statusOptions());
    JsonObject failure
        = diagnosticConfig(n, d, "last_failure", "Last failure", TopicEntity::LastFailure);
    failure.add("device_class", "enum").addRaw("options", failureOptions());
    JsonObject poll = diagnosticConfig(n, d, "last_poll", "Last good poll", TopicEntity::LastPoll);
    // This class needs a full date and time with an offset, which timestampPayload writes.
    poll.add("device_class", "timestamp");
    JsonObject duration
        = diagnosticConfig(n, d, "poll_duration", "Poll duration", TopicEntity::PollDuration);
    // Three decimals, as many as durationPayload writes.
    duration.add("device_class", "duration")
        .add("unit_of_measurement", "s")
        .add("state_class", "measurement")
        .addInt("suggested_display_precision", 3);
    const auto config = [&](TopicEntity e, std::string payload) {
        return Message { configTopic(n.discoveryPrefix, n.baseTopic, { d.id, e, 0 }),
            std::move(payload), 1, true };
    };
    return {
        config(TopicEntity::StatusConfig, finish(status, n, d, firmware, bridgeOnly)),
        config(TopicEntity::LastFailureConfig, finish(failure, n, d, firmware, bridgeOnly)),
        config(TopicEntity::LastPollConfig, finish(poll, n, d, firmware, bridgeOnly)),
        config(TopicEntity::PollDurationConfig, finish(duration, n, d, firmware, bridgeOnly)),
    };
}

std::vector<Message> clockConfig(
    const Naming& n, const DeviceConfig& d, const std::string& firmware)
{
    if (n.discoveryPrefix.empty())
        return {};
    // The clock has no state of its own: it reads the Info topic, and the template's `date` and
    // `time` must match the keys infoPayload writes.
    JsonObject clock = diagnosticConfig(n, d, "clock", "Device clock", TopicEntity::Info);
    clock.add("value_template", "{{ value_json.date }} {{ value_json.time }}")
        .addRaw("enabled_by_default", "false");
    // Takes the availability list that sensors and plugs take, not the bridge's alone, as the
    // clock is a value read from the device.
    return { { configTopic(n.discoveryPrefix, n.baseTopic, { d.id, TopicEntity::ClockConfig, 0 }),
        finish(clock, n, d, firmware, availabilityList(n, d.id)), 1, true } };
}
