/*
 * Turns the outcome of a device's poll into retained messages, set in the RetainedStore given with
 * the call, and into log lines. What is remembered between polls is kept in devices_, whose index
 * is the caller's device number. A device is introduced once, then a poll's outcome goes to
 * succeeded or failed; succeeded hands a document of another kind to wrongKind. Good, wrong and
 * failed polls all pass through diagnose, which compares with the status it stored the last time,
 * so a method that needs the old status reads it before that call.
 */
#include "mqtt/DeviceOutcomes.h"

#include "mqtt/Topics.h"
#include "service/HostPort.h"
#include "service/OneLine.h"
#include "text/Win1252.h"

DeviceOutcomes::DeviceOutcomes(
    std::vector<DeviceConfig> devices, Naming naming, Rules rules, Log log)
    : devices_(devices.size())
    , naming_(std::move(naming))
    , rules_(rules)
    , log_(std::move(log))
{
    // The entities come from the kind before the config is moved away: nothing is read from a
    // moved-from element.
    for (size_t i = 0; i < devices.size(); ++i) {
        devices_[i].entities = entitiesOf(devices[i].kind);
        devices_[i].config = std::move(devices[i]);
    }
}

void DeviceOutcomes::introduce(size_t device, RetainedStore& store)
{
    Device& d = devices_[device];
    // A second call sets nothing, so it cannot put a polled device back to `offline`.
    if (d.introduced)
        return;
    d.introduced = true;
    const Owner owner = Owner::ofDevice(device);
    // With no good poll yet there is no configReading, so this sets the diagnostic configs alone,
    // with an empty firmware.
    remakeConfigs(device, store);
    for (const Message& m : diagnosticStates(naming_, d.config, d.diagnostics))
        store.setState(m, owner);
    // The last failure is no part of diagnosticStates and is set by itself.
    store.setState(lastFailureState(naming_, d.config, std::nullopt), owner);
    // Until its first good poll the bridge has no values of the device to vouch for.
    availability(device, Availability::Offline, store);
}

DeviceOutcomes::Taken DeviceOutcomes::succeeded(
    size_t device, const PolledDocument& doc, const PollTimes& times, RetainedStore& store)
{
    Device& d = devices_[device];
    // A document of the wrong kind ends the run of failures too: the device did answer.
    d.failures = 0;
    const std::optional<DeviceKind> looksLike = kindOfDocument(doc.document);
    // A document that shows no kind of its own passes as the section's kind.
    if (looksLike && *looksLike != d.config.kind)
        return wrongKind(device, *looksLike, times, store);
    // Taken now, as diagnose overwrites it below. From Waiting or Ok nothing is logged.
    const DeviceStatus was = d.diagnostics.status;
    if (was == DeviceStatus::Failing || was == DeviceStatus::Offline)
        log_(name(d) + " answers again");
    else if (was == DeviceStatus::WrongKind)
        log_(name(d) + ": the document looks like a " + deviceKindName(d.config.kind) + "'s again");
    publishReading(device, doc, store);
    // Needs publishReading first: that call marks the sensors that have an entity, and the hints
    // go by these marks.
    logUnitHints(d, doc.reading);
    availability(device, Availability::Online, store);
    // Stored before diagnose, which makes its message from it. If the gap holds that message back,
    // the time stays here for a later one.
    d.diagnostics.lastGoodPoll = times.wall;
    diagnose(device, DeviceStatus::Ok, "", times, store);
    return Taken::Read;
}

void DeviceOutcomes::publishReading(size_t device, const PolledDocument& doc, RetainedStore& store)
{
    Device& d = devices_[device];
    const Owner owner = Owner::ofDevice(device);
    // This also adds to d.entities, so the config key has to be made after it.
    const std::vector<Message> states = deviceStates(naming_, d.config, doc.reading, d.entities);
    // The configs are made again only when what they say can have changed.
    std::string key = configKey(doc.reading, d.entities);
    // A sensor that gets its first name or value turns its "-" in the key into "+", which is
    // enough to differ. The reading is stored before remakeConfigs, which works from the stored
    // one.
    if (key != d.configKey) {
        d.configKey = std::move(key);
        d.configReading = doc.reading;
        remakeConfigs(device, store);
    }
    // A device's states come in the same order each time: where each was is a hint.
    d.stateEntries.resize(states.size());
    // When sensor 2 first shows up between 1 and 3, its two states take the places sensor 3 had,
    // so the hints from there on are another topic's for that poll. The entries returned replace
    // them.
    for (size_t k = 0; k < states.size(); ++k)
        d.stateEntries[k] = store.setState(states[k], owner, d.stateEntries[k]);
}

// The entities only grow, and each new one makes the configs again: the device's entities now are
// those its configs were made with.
void DeviceOutcomes::remakeConfigs(size_t device, RetainedStore& store) const
{
    const Device& d = devices_[device];
    const std::vector<Message> configs = d.configReading
        ? deviceConfigs(naming_, d.config, *d.configReading, d.entities)
        : diagnosticConfigs(naming_, d.config, "");
    for (const Message& c : configs)
        store.setConfig(c, Owner::ofDevice(device));
}

// Once a run for each sensor, when it first has an entity.
void DeviceOutcomes::logUnitHints(Device& d, const DeviceReading& reading)
{
    // Null for a kind without sensors. When the two sets are equal, no sensor is new since the
    // last look.
    auto* sensors = std::get_if<SensorEntities>(&d.entities);
    if (!sensors || sensors->hinted == sensors->has)
        return;
    for (const UnitHint& hint : unitHints(d.config, reading, d.entities)) {
        // The count is shared by all devices. Hints 1 to 24 are logged, the next raises it to 25
        // and logs the closing line instead, and from then on the test skips the rest.
        if (sensors->hinted[static_cast<size_t>(hint.k - 1)] || unitHints_ > kMaxUnitHints)
            continue;
        if (++unitHints_ <= kMaxUnitHints)
            log_(hint.line);
        else
            log_(d.config.appName.empty()
                    ? "more sensors have no unit; their hints are not logged: each takes "
                      "sensorK.unit and sensorK.device_class in its section"
                    : "more sensors have no unit; their hints are not logged: each takes "
                      "sensorK_unit and sensorK_device_class in its device's options");
    }
    // Marks sensors that have a unit and those over the limit as well, so they are not looked at
    // again.
    sensors->hinted = sensors->has;
}

DeviceOutcomes::Taken DeviceOutcomes::wrongKind(
    size_t device, DeviceKind looksLike, const PollTimes& times, RetainedStore& store)
{
    Device& d = devices_[device];
    std::string description = std::string("the document looks like a ") + deviceKindName(looksLike)
        + "'s, not a " + deviceKindName(d.config.kind) + "'s";
    // Logged on entering the status, not at each poll. The line is made before the description is
    // moved into diagnose.
    if (d.diagnostics.status != DeviceStatus::WrongKind)
        log_(name(d) + ": " + description
            + " (is the address or the section's kind wrong?): none of its values are published");
    // Its values would be another kind's read as this one's: what the hub has of it stays
    // unavailable.
    availability(device, Availability::Offline, store);
    diagnose(device, DeviceStatus::WrongKind, std::move(description), times, store);
    return Taken::WrongKind;
}

void DeviceOutcomes::failed(
    size_t device, const PollFailure& failure, const PollTimes& times, RetainedStore& store)
{
    Device& d = devices_[device];
    // With offlineAfter at 3, failures 1 and 2 give Failing and leave the availability as it was;
    // the third and those after it give Offline.
    const bool offline = ++d.failures >= rules_.offlineAfter;
    if (offline)
        availability(device, Availability::Offline, store);
    store.setState(lastFailureState(naming_, d.config, failure.kind), Owner::ofDevice(device));
    const std::string description = oneLine(hubText(failure.description()));
    diagnose(
        device, offline ? DeviceStatus::Offline : DeviceStatus::Failing, description, times, store);
    // The gap runs from the last line logged, and a good poll in between does not restart it. With
    // 60 s, failures at 0, 30 and 60 s log the first and the third. The hub's states are already
    // set by now.
    if (d.lastFailureLog && times.now - *d.lastFailureLog < rules_.failureLogGap)
        return;
    d.lastFailureLog = times.now;
    log_(name(d) + ": " + errorKindName(failure.kind) + ": "
        + oneLine(cp1252::toUtf8(failure.description())));
}

// The status goes when it changes; the last good poll and the duration with it, and otherwise at
// most once a gap, so that a steady device sends next to nothing.
void DeviceOutcomes::diagnose(size_t device, DeviceStatus status, std::string description,
    const PollTimes& times, RetainedStore& store)
{
    Device& d = devices_[device];
    Diagnostics& now = d.diagnostics;
    now.durationSeconds = times.durationSeconds;
    // Compared before the new values are stored, or no change would ever be seen.
    const bool changed = status != now.status || description != now.description;
    now.status = status;
    now.description = std::move(description);
    // Without an earlier send there is no gap to wait for, so a device's first outcome goes out.
    // The duration kept above goes with the next send.
    if (!changed && d.diagnosticsSent && times.now - *d.diagnosticsSent < rules_.diagnosticsGap)
        return;
    d.diagnosticsSent = times.now;
    for (const Message& m : diagnosticStates(naming_, d.config, now))
        store.setState(m, Owner::ofDevice(device));
}

void DeviceOutcomes::availability(size_t device, Availability a, RetainedStore& store) const
{
    const OwnTopic topic { devices_[device].config.id, TopicEntity::Availability, 0 };
    // QoS 1 and retained, where the device's other states take QoS 0.
    store.setState({ stateTopic(naming_.baseTopic, topic),
                       a == Availability::Online ? "online" : "offline", 1, true },
        Owner::ofDevice(device));
}

std::string DeviceOutcomes::name(const Device& d) const
{
    return "device " + d.config.id + " (" + formatHostPort(d.config.host, d.config.port) + ")";
}
