// The last 24 hours of the sensor meter's polls and of the RF plugs' state changes, in memory
// only and bounded: nothing here is written to disk unless the user exports it.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

inline constexpr int kHistorySensors = 8;
inline constexpr int kHistoryPlugs = 16;
inline constexpr int64_t kHistorySpanMs = 24LL * 3600 * 1000;
// A day of polls at one a second, and room for the gaps and ticks that come a little early.
inline constexpr size_t kHistoryCapacity = 90000;
// All eight sensors together never hold more than this, whatever a device sends: past it the
// oldest polls go first. A day of ordinary texts takes about 12.4 MB.
inline constexpr size_t kHistoryByteBudget = 16'000'000;
// Names and texts longer than this are kept cut; no device sends such a name or number.
inline constexpr size_t kHistoryTextCap = 256;
// Each plug change is one entry; a plug that toggles every poll must not take the memory.
inline constexpr size_t kPlugLogCapacity = 100000;

// One sensor row of a poll as the window hands it over: the device's texts (Windows-1252) and
// the row's correction, offset x multiplier, which is none when the row is unchecked or its
// offset or multiplier does not read as a number.
struct SensorRowInput {
    std::string_view name;
    std::string_view rawText;
    std::string_view lText;
    std::string_view hText;
    std::optional<long double> correction;
};
using SensorPollInput = std::array<SensorRowInput, kHistorySensors>;

// One sensor at one poll, read back.
struct SensorSample {
    int64_t timeMs = 0;
    std::string name;
    std::string rawText;
    std::optional<double> device; // none when the text is beyond the range of a double
    std::optional<double> corrected; // as the display computes it; none where it shows none
    std::optional<double> l, h; // the limits of the tags l<i> and h<i> where they are numbers
};

// The limits, shifted like the value by the row's correction, and the value itself; NaN where
// there is none (plain doubles: the chart's loop runs over a day of these).
struct ChartSample {
    int64_t timeMs;
    bool gap;
    double corrected;
    double lower, upper;
};

// A device text that is a number in full: blanks, sign, digits, fraction, exponent, nothing
// after, and at least one digit. Unlike the reader, "" and "12abc" are not numbers here.
std::optional<double> deviceNumberIfValid(std::string_view text);

// x = correction + raw in extended precision, none where the display raises or shows "-".
std::optional<double> correctedValue(double raw, std::optional<long double> correction);

class SensorHistory {
public:
    explicit SensorHistory(size_t capacity = kHistoryCapacity, int64_t spanMs = kHistorySpanMs,
        size_t byteBudget = kHistoryByteBudget);
    ~SensorHistory();
    SensorHistory(const SensorHistory&) = delete;
    SensorHistory& operator=(const SensorHistory&) = delete;

    void recordPoll(int64_t timeMs, const SensorPollInput& rows);
    // A disconnect or a failed poll. A gap with no poll before it, since the start or the last
    // gap, is not kept.
    void recordGap(int64_t timeMs);

    // Entries, polls and gaps, oldest first.
    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    bool isGap(size_t i) const;
    int64_t timeAt(size_t i) const;
    // The first entry at or after `timeMs` (size() when none). Times never go back: an entry
    // recorded after the clock was set back keeps the time of the one before.
    size_t firstAtOrAfter(int64_t timeMs) const;
    // Sensor `sensor` (0..7) at entry i, which must not be a gap.
    SensorSample sample(size_t i, int sensor) const;
    // Sensor `sensor` at entry i without copying its texts, for the band rule.
    std::optional<double> deviceAt(size_t i, int sensor) const;
    std::pair<std::optional<double>, std::optional<double>> limitsAt(size_t i, int sensor) const;
    // Entries [from, to) of one sensor as the chart needs them, oldest first.
    template <typename Visit>
    void forEachChartSample(int sensor, size_t from, size_t to, Visit&& visit) const;

    // What the ring holds now, by its own count: the fixed slots plus every text it keeps.
    size_t bytesUsed() const { return bytes_; }
    size_t byteBudget() const { return byteBudget_; }
    size_t capacity() const { return capacity_; }

private:
    // A value text as it came: up to 7 bytes inline, else the fixed-point form of the value
    // with `decimals`, else a text kept apart.
    struct CompactText {
        char bytes[7];
        uint8_t tag;
    };
    struct Slot {
        double device; // NaN when none
        CompactText raw;
    };
    // What changes seldom: a new run starts when the name, a limit or the correction changes.
    struct Run {
        uint64_t firstSeq;
        std::string name, lText, hText;
        std::optional<double> l, h;
        std::optional<long double> correction;
    };
    struct LongText {
        uint64_t seq;
        std::string text;
    };
    struct SensorStore {
        std::deque<Run> runs;
        std::deque<LongText> longTexts;
    };

    void allocate();
    void evictOldest();
    void trim(int64_t newestMs);
    int64_t inOrder(int64_t timeMs) const;
    uint64_t seqAt(size_t i) const { return firstSeq_ + i; }
    size_t slotIndex(uint64_t seq) const { return static_cast<size_t>(seq % capacity_); }
    const Run& runFor(const SensorStore& store, uint64_t seq, size_t& hint) const;
    std::string rawTextOf(int sensor, uint64_t seq) const;
    static size_t textBytes(const std::string& s);
    static size_t runBytes(const Run& r);

    size_t capacity_;
    int64_t spanMs_;
    size_t byteBudget_;
    size_t fixedBytes_;
    size_t bytes_ = 0;

    std::unique_ptr<int64_t[]> times_;
    std::unique_ptr<uint8_t[]> gaps_;
    std::array<std::unique_ptr<Slot[]>, kHistorySensors> slots_;
    std::array<SensorStore, kHistorySensors> stores_;
    uint64_t firstSeq_ = 0; // sequence number of the oldest entry
    size_t count_ = 0;
};

// Each change of an RF plug's state, with its time and name. After a gap (and at the start) a
// plug's state is unknown, so the next poll records every plug again.
struct PlugChange {
    int64_t timeMs;
    int plug; // 0..15; -1 for a gap
    bool on;
    std::string name; // Windows-1252
};

class PlugLog {
public:
    explicit PlugLog(size_t capacity = kPlugLogCapacity, int64_t spanMs = kHistorySpanMs);

    // `states` as the panel shows them: "Off", or anything else for on.
    void recordPoll(int64_t timeMs, const std::array<std::string, kHistoryPlugs>& names,
        const std::array<std::string, kHistoryPlugs>& states);
    void recordGap(int64_t timeMs);

    const std::deque<PlugChange>& changes() const { return changes_; }

private:
    void push(PlugChange change);

    size_t capacity_;
    int64_t spanMs_;
    std::deque<PlugChange> changes_;
    std::array<int8_t, kHistoryPlugs> known_; // -1 unknown, 0 off, 1 on
};

template <typename Visit>
void SensorHistory::forEachChartSample(int sensor, size_t from, size_t to, Visit&& visit) const
{
    // Run by run, so that what changes seldom is worked out once per run; the slot index moves
    // along instead of being divided out for each entry.
    to = std::min(to, count_);
    if (from >= to)
        return;
    const SensorStore& store = stores_[sensor];
    const Slot* sensorSlots = slots_[sensor].get();
    size_t hint = 0;
    uint64_t seq = seqAt(from);
    const uint64_t end = seqAt(to);
    size_t k = slotIndex(seq);
    while (seq < end) {
        const Run& run = runFor(store, seq, hint);
        const uint64_t runEnd
            = hint + 1 < store.runs.size() ? std::min(end, store.runs[hint + 1].firstSeq) : end;
        constexpr double none = std::numeric_limits<double>::quiet_NaN();
        double lower = none, upper = none;
        const bool plain = run.correction && *run.correction == 0;
        if (run.correction) {
            std::optional<double> lo = run.l, hi = run.h;
            if (lo && hi && *lo > *hi)
                std::swap(lo, hi);
            if (lo)
                lower = correctedValue(*lo, run.correction).value_or(none);
            if (hi)
                upper = correctedValue(*hi, run.correction).value_or(none);
        }
        for (; seq < runEnd; ++seq) {
            ChartSample c { times_[k], gaps_[k] != 0, none, none, none };
            if (!c.gap) {
                const double device = sensorSlots[k].device;
                if (device == device && plain)
                    c.corrected = device; // 0 + raw, exact but for the sign of a zero
                else if (device == device && run.correction)
                    c.corrected = correctedValue(device, run.correction).value_or(none);
                c.lower = lower;
                c.upper = upper;
            }
            visit(c);
            if (++k == capacity_)
                k = 0;
        }
    }
}
