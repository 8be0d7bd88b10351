/*
 * Keeps one entry a topic and two lists of the entries to publish. Setting a message queues its
 * entry when the payload changed; flush then sends configs before states, and leaves a state
 * queued while its owner has configs unacknowledged. With a remake callback, a published config
 * keeps only its payload's hash, and flush has the owner set it again before it is resent. Entries
 * are never removed, so their indexes stay good.
 */
#include "mqtt/RetainedStore.h"

#include <set>

EntryIndex RetainedStore::setConfig(const Message& m, Owner owner)
{
    return set(m, Kind::Config, owner, std::nullopt);
}

EntryIndex RetainedStore::setState(const Message& m, Owner owner, std::optional<EntryIndex> hint)
{
    return set(m, Kind::State, owner, hint);
}

bool RetainedStore::holds(const std::string& topic) const
{
    return index_.find(topic) != index_.end();
}

EntryIndex RetainedStore::set(
    const Message& m, Kind kind, Owner owner, std::optional<EntryIndex> hint)
{
    // The hint is only a guess, used when the entry there has this topic; otherwise the map
    // decides. No hint becomes an index past the end, which fails the test below.
    size_t i = hint ? hint->value : entries_.size();
    if (i >= entries_.size() || entries_[i].topic != m.topic) {
        auto [it, added] = index_.try_emplace(m.topic, entries_.size());
        i = it->second;
        if (added) {
            entries_.push_back(Entry { m.topic, m.payload, m.qos, kind, owner, false, {}, false });
            enqueue(i);
            return { i };
        }
    }
    Entry& e = entries_[i];
    if (e.dropped) {
        // The payload itself is gone, so an equal hash counts as unchanged.
        if (std::hash<std::string> {}(m.payload) == e.hash) {
            // The same config again: taken back only when it is about to go.
            if (e.queued) {
                e.payload = m.payload;
                e.dropped = false;
            }
            return { i };
        }
        e.dropped = false;
    } else if (e.payload == m.payload) {
        return { i };
    }
    e.payload = m.payload;
    e.sent = false;
    enqueue(i);
    return { i };
}

void RetainedStore::enqueue(size_t i)
{
    Entry& e = entries_[i];
    if (e.queued)
        return;
    e.queued = true;
    (e.kind == Kind::Config ? queuedConfigs_ : queuedStates_).push_back(i);
}

void RetainedStore::requeueAll()
{
    for (size_t i = 0; i < entries_.size(); ++i) {
        // flushList throws out a queued entry that is marked sent, so the mark must go first.
        entries_[i].sent = false;
        enqueue(i);
    }
}

void RetainedStore::requeueStale(Clock::time_point now, std::chrono::seconds heartbeat)
{
    for (size_t i = 0; i < entries_.size(); ++i) {
        Entry& e = entries_[i];
        if (e.kind == Kind::State && e.sent && now - e.sentAt >= heartbeat) {
            e.sent = false;
            enqueue(i);
        }
    }
}

void RetainedStore::forgetPendingConfigs()
{
    configMids_.clear();
    pending_.clear();
}

void RetainedStore::acknowledged(int mid)
{
    // Only configs are recorded here; a state's ID is not found and changes nothing.
    const auto it = configMids_.find(mid);
    if (it == configMids_.end())
        return;
    Pending& p = pending_[it->second];
    // The count may already be zero, when held gave up waiting before this acknowledgement came.
    if (p.configs > 0)
        --p.configs;
    configMids_.erase(it);
}

// A state waits for its device's configs before it: the hub drops a state of an entity it has
// not made yet.
bool RetainedStore::held(const Entry& e, Clock::time_point now)
{
    if (e.kind == Kind::Config)
        return false;
    const auto it = pending_.find(e.owner);
    if (it == pending_.end() || it->second.configs == 0)
        return false;
    // The wait runs from the config that raised the count from zero; later ones do not extend it.
    if (now - it->second.since <= kConfigAckWait)
        return true;
    it->second.configs = 0;
    return false;
}

// The queued configs whose payloads were let go are made again, each owner's once.
void RetainedStore::remakeDropped()
{
    // Collected first, since remaking calls back into setConfig, which can add to the list walked
    // here.
    std::set<Owner> owners;
    for (size_t i : queuedConfigs_)
        if (entries_[i].dropped)
            owners.insert(entries_[i].owner);
    for (const Owner& o : owners)
        remake_(o);
    // One its owner no longer makes: the broker keeps the payload it has.
    for (size_t i : queuedConfigs_)
        if (entries_[i].dropped)
            entries_[i].sent = true;
}

void RetainedStore::flush(Clock::time_point now, const Publish& publish)
{
    if (remake_)
        remakeDropped();
    // Configs first: each one sent counts as pending, so its owner's states are held in the very
    // next call.
    flushList(queuedConfigs_, now, publish);
    flushList(queuedStates_, now, publish);
}

void RetainedStore::flushList(
    std::vector<size_t>& list, Clock::time_point now, const Publish& publish)
{
    // Held entries move to the front of the same list in their old order; the write position never
    // passes the read position.
    size_t kept = 0;
    for (size_t i : list) {
        Entry& e = entries_[i];
        if (e.sent) {
            e.queued = false;
            continue;
        }
        if (held(e, now)) {
            list[kept++] = i;
            continue;
        }
        e.queued = false;
        if (const Result<int> mid = publish(e.topic, e.payload, e.qos))
            sent(e, *mid, now);
    }
    list.resize(kept);
}

void RetainedStore::sent(Entry& e, int mid, Clock::time_point now)
{
    e.sent = true;
    e.sentAt = now;
    if (e.kind != Kind::Config)
        return;
    if (remake_) {
        e.hash = std::hash<std::string> {}(e.payload);
        e.dropped = true;
        // The swap frees the buffer, which clear() would usually keep.
        std::string().swap(e.payload);
    }
    configMids_[mid] = e.owner;
    Pending& p = pending_[e.owner];
    if (p.configs++ == 0)
        p.since = now;
}
