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
    for (size_t i = 0; i < devices.size(); ++i)
        devices_[i].config = std::move(devices[i]);
}

void DeviceOutcomes::succeeded(size_t device, const PolledDocument& doc, RetainedStore& store)
{
    Device& d = devices_[device];
    d.failures = 0;
    if (d.failing)
        log_(name(d) + " answers again");
    d.failing = false;
    const Owner owner = Owner::ofDevice(device);
    const std::vector<Message> states = deviceStates(naming_, d.config, doc.reading, d.entities);
    // The configs are made again only when what they say can have changed.
    std::string key = configKey(doc.reading, d.entities);
    if (key != d.configKey) {
        d.configKey = std::move(key);
        for (const Message& c : deviceConfigs(naming_, d.config, doc.reading, d.entities))
            store.setConfig(c, owner);
    }
    // A device's states come in the same order each time: where each was is a hint.
    d.stateEntries.resize(states.size());
    for (size_t k = 0; k < states.size(); ++k)
        d.stateEntries[k] = store.setState(states[k], owner, d.stateEntries[k]);
    availability(device, Availability::Online, store);
}

void DeviceOutcomes::failed(
    size_t device, const PollFailure& failure, Clock::time_point now, RetainedStore& store)
{
    Device& d = devices_[device];
    d.failing = true;
    if (++d.failures >= rules_.offlineAfter)
        availability(device, Availability::Offline, store);
    if (d.lastFailureLog && now - *d.lastFailureLog < rules_.failureLogGap)
        return;
    d.lastFailureLog = now;
    log_(name(d) + ": " + errorKindName(failure.kind) + ": "
        + oneLine(cp1252::toUtf8(failure.description())));
}

void DeviceOutcomes::availability(size_t device, Availability a, RetainedStore& store) const
{
    const OwnTopic topic { devices_[device].config.id, TopicEntity::Availability, 0 };
    store.setState({ stateTopic(naming_.baseTopic, topic),
                       a == Availability::Online ? "online" : "offline", 1, true },
        Owner::ofDevice(device));
}

std::string DeviceOutcomes::name(const Device& d) const
{
    return "device " + d.config.id + " (" + formatHostPort(d.config.host, d.config.port) + ")";
}
