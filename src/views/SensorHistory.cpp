/*
 * Keeps sensor polls in a ring bounded by count, age and bytes, and plug changes in a queue
 * bounded by count and age. A ring entry has a fixed sequence number, and its slot is that number
 * modulo the capacity. Values sit in the slots, while names, limits and corrections are shared by
 * runs of polls and awkward texts go to a side list, both found by sequence number. Recording
 * clamps the time, evicts if full, writes, then trims, so readers meet ordered times.
 */
#include "views/SensorHistory.h"

#include "text/Errors.h"
#include "views/Numbers.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// The tag byte tells three forms apart: 0 to 7 is an inline length, 0x80 to 0xBC is fixed point
// with up to 60 decimals, and 0xFF sends the reader to the long texts.
constexpr uint8_t kInlineMax = 7;
constexpr uint8_t kFixedPoint = 0x80; // | decimals
constexpr uint8_t kLongText = 0xFF;
constexpr double kNone = std::numeric_limits<double>::quiet_NaN();

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Texts are cut before comparing as well as before storing: an uncut text over the cap would
// differ from its stored copy and start a new run at every poll.
std::string_view capped(std::string_view text)
{
    return text.substr(0, std::min(text.size(), kHistoryTextCap));
}

double readDevice(std::string_view text)
{
    try {
        return readDeviceNumber(std::string(text));
    } catch (const Error& e) {
        if (e.kind() != ErrorKind::Overflow)
            throw;
        return kNone;
    }
}

// `value` in fixed notation with `decimals` digits after a '.', into buf (kFixedTextMax bytes);
// its length, or 0 when it does not fit. to_chars does not depend on the C library's locale,
// which the toolkit sets from the user's (a decimal comma would never match a device text).
constexpr size_t kFixedTextMax = kHistoryTextCap + 8;
size_t fixedText(char* buf, double value, int decimals)
{
    const auto result
        = std::to_chars(buf, buf + kFixedTextMax, value, std::chars_format::fixed, decimals);
    return result.ec == std::errc() ? static_cast<size_t>(result.ptr - buf) : 0;
}

// The number of decimals when `text` is exactly the fixed notation of its value, else -1.
int fixedPointDecimals(std::string_view text, double value)
{
    size_t i = 0;
    if (i < text.size() && text[i] == '-')
        ++i;
    const size_t intStart = i;
    while (i < text.size() && isDigit(text[i]))
        ++i;
    if (i == intStart)
        return -1;
    int decimals = 0;
    if (i < text.size() && text[i] == '.') {
        const size_t fracStart = ++i;
        while (i < text.size() && isDigit(text[i]))
            ++i;
        decimals = static_cast<int>(i - fracStart);
        // The limit keeps kFixedPoint | decimals at 0xBC or below, clear of kLongText.
        if (decimals == 0 || decimals > 60)
            return -1;
    }
    if (i != text.size() || !(value == value))
        return -1;
    // Printing the value back proves that the text can be dropped: "1013.250" comes back the same
    // with 3 decimals, while "0021.500" comes back as "21.500" and is refused.
    char buf[kFixedTextMax];
    const size_t n = fixedText(buf, value, decimals);
    if (n != text.size() || std::memcmp(buf, text.data(), n))
        return -1;
    return decimals;
}

} // namespace

std::optional<double> deviceNumberIfValid(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    size_t digits = 0;
    while (i < text.size() && isDigit(text[i]))
        ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && isDigit(text[i]))
            ++i, ++digits;
    }
    if (digits == 0)
        return std::nullopt;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            ++i;
        const size_t expStart = i;
        while (i < text.size() && isDigit(text[i]))
            ++i;
        if (i == expStart)
            return std::nullopt;
    }
    if (i != text.size())
        return std::nullopt;
    const double v = readDevice(text);
    if (!(v == v))
        return std::nullopt;
    return v;
}

std::optional<double> correctedValue(double raw, std::optional<long double> correction)
{
    if (!correction)
        return std::nullopt;
    // The display's rule: the offset-times-multiplier product plus the raw value, and an
    // overflow that the raw value did not bring is an error there, so no value here.
    const long double x = *correction + raw;
    if (std::isinf(x) && !std::isinf(raw))
        return std::nullopt;
    // Infinities of opposite sign in the correction and the raw value add up to NaN.
    if (std::isnan(x))
        return std::nullopt;
    // Beyond the range of a double (x87's extended range, where the display shows "1E4000") it
    // is kept as INF.
    return static_cast<double>(x);
}

// A capacity of at least 1 keeps the modulo in slotIndex defined. By default the slots take 90000
// x (8 + 1 + 8 x 16) = 12,330,000 bytes of the 16,000,000 budget, and the rest is left to runs and
// long texts.
SensorHistory::SensorHistory(size_t capacity, int64_t spanMs, size_t byteBudget)
    : capacity_(std::max<size_t>(capacity, 1))
    , spanMs_(spanMs)
    , byteBudget_(byteBudget)
    , fixedBytes_(capacity_ * (sizeof(int64_t) + sizeof(uint8_t) + kHistorySensors * sizeof(Slot)))
{
}

SensorHistory::~SensorHistory() = default;

void SensorHistory::allocate()
{
    // The slots are taken once, at the first poll; pages the ring has not reached yet stay
    // untouched, so a short session does not hold the whole day's memory.
    times_.reset(new int64_t[capacity_]);
    gaps_.reset(new uint8_t[capacity_]);
    for (auto& s : slots_)
        s.reset(new Slot[capacity_]);
    bytes_ = fixedBytes_;
}

size_t SensorHistory::textBytes(const std::string& s)
{
    // The short-string buffer lives inside the object; longer texts take a block of their own.
    return s.capacity() > 15 ? s.capacity() + 1 : 0;
}

size_t SensorHistory::runBytes(const Run& r)
{
    return sizeof(Run) + textBytes(r.name) + textBytes(r.lText) + textBytes(r.hText);
}

void SensorHistory::recordPoll(int64_t timeMs, const SensorPollInput& rows)
{
    if (!times_)
        allocate();
    // Clamped before the eviction: in a ring of one slot, evicting first would leave no earlier
    // time to compare with.
    timeMs = inOrder(timeMs);
    // Eviction moves firstSeq_ up and count_ down, so the new sequence number is the same either
    // way, and it lands in the slot just freed: with capacity 3 and entries 4 to 6, entry 7 takes
    // slot 1, which held 4.
    if (count_ == capacity_)
        evictOldest();
    const uint64_t seq = firstSeq_ + count_;
    const size_t k = slotIndex(seq);
    times_[k] = timeMs;
    gaps_[k] = 0;
    ++count_;
    for (int s = 0; s < kHistorySensors; ++s) {
        const SensorRowInput& in = rows[s];
        SensorStore& store = stores_[s];
        const std::string_view name = capped(in.name), lText = capped(in.lText),
                               hText = capped(in.hText);
        if (store.runs.empty() || store.runs.back().name != name || store.runs.back().lText != lText
            || store.runs.back().hText != hText || store.runs.back().correction != in.correction) {
            Run run { seq, std::string(name), std::string(lText), std::string(hText),
                deviceNumberIfValid(lText), deviceNumberIfValid(hText), in.correction };
            bytes_ += runBytes(run);
            store.runs.push_back(std::move(run));
        }
        const std::string_view raw = capped(in.rawText);
        Slot& slot = slots_[s][k];
        // Read before the text is packed, since the fixed-point form stores only the decimals and
        // relies on this double for the digits.
        slot.device = readDevice(raw);
        if (raw.size() <= kInlineMax) {
            std::memcpy(slot.raw.bytes, raw.data(), raw.size());
            slot.raw.tag = static_cast<uint8_t>(raw.size());
        } else if (const int d = fixedPointDecimals(raw, slot.device); d >= 0) {
            slot.raw.tag = static_cast<uint8_t>(kFixedPoint | d);
        } else {
            slot.raw.tag = kLongText;
            store.longTexts.push_back({ seq, std::string(raw) });
            bytes_ += sizeof(LongText) + textBytes(store.longTexts.back().text);
        }
    }
    trim(timeMs);
}

void SensorHistory::recordGap(int64_t timeMs)
{
    if (count_ == 0 || isGap(count_ - 1))
        return;
    if (!times_)
        allocate();
    timeMs = inOrder(timeMs);
    if (count_ == capacity_)
        evictOldest();
    // The sensor slots are not written for a gap and hold no value of its own, so isGap has to be
    // asked before reading one.
    const size_t k = slotIndex(firstSeq_ + count_);
    times_[k] = timeMs;
    gaps_[k] = 1;
    ++count_;
    trim(timeMs);
}

int64_t SensorHistory::inOrder(int64_t timeMs) const
{
    // A clock set back must not fold the line over itself: the entry keeps the newest time.
    return count_ > 0 ? std::max(timeMs, timeAt(count_ - 1)) : timeMs;
}

void SensorHistory::trim(int64_t newestMs)
{
    // Both loops stop at one entry, so the one just recorded survives whatever its size.
    while (count_ > 1 && newestMs - timeAt(0) > spanMs_)
        evictOldest();
    // Slots are never given back, so the byte count falls only when an eviction drops a run or a
    // long text; several entries may go before it does.
    while (count_ > 1 && bytes_ > byteBudget_)
        evictOldest();
}

void SensorHistory::evictOldest()
{
    if (count_ == 0)
        return;
    ++firstSeq_;
    --count_;
    for (SensorStore& store : stores_) {
        // The front run is done once the next one starts at or before the oldest entry: with runs
        // from 0 and 5 it goes when firstSeq_ reaches 5. The last run stays, as coming polls may
        // continue it.
        while (store.runs.size() > 1 && store.runs[1].firstSeq <= firstSeq_) {
            bytes_ -= runBytes(store.runs.front());
            store.runs.pop_front();
        }
        while (!store.longTexts.empty() && store.longTexts.front().seq < firstSeq_) {
            bytes_ -= sizeof(LongText) + textBytes(store.longTexts.front().text);
            store.longTexts.pop_front();
        }
    }
}

bool SensorHistory::isGap(size_t i) const
{
    return gaps_[slotIndex(seqAt(i))] != 0;
}

int64_t SensorHistory::timeAt(size_t i) const
{
    return times_[slotIndex(seqAt(i))];
}

// Halving the range works because inOrder keeps times from falling; among equal times the first
// wins. For 10, 20, 20, 30 a search for 20 gives index 1.
size_t SensorHistory::firstAtOrAfter(int64_t timeMs) const
{
    size_t lo = 0, hi = count_;
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if (timeAt(mid) < timeMs)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// Finds the run covering seq and leaves its index in hint, so a forward walk hits the same or the
// next run without searching. The store must have a run, which holds from the first poll on.
const SensorHistory::Run& SensorHistory::runFor(
    const SensorStore& store, uint64_t seq, size_t& hint) const
{
    const auto fits = [&](size_t r) {
        return store.runs[r].firstSeq <= seq
            && (r + 1 == store.runs.size() || store.runs[r + 1].firstSeq > seq);
    };
    if (hint < store.runs.size() && fits(hint))
        return store.runs[hint];
    if (hint + 1 < store.runs.size() && fits(hint + 1))
        return store.runs[++hint];
    auto it = std::upper_bound(store.runs.begin(), store.runs.end(), seq,
        [](uint64_t s, const Run& r) { return s < r.firstSeq; });
    // upper_bound gives the first run starting after seq, and the one before it covers seq: with
    // runs from 0, 5 and 9, seq 7 finds index 2 and steps back to 1.
    hint = static_cast<size_t>(it - store.runs.begin()) - (it == store.runs.begin() ? 0 : 1);
    return store.runs[hint];
}

std::string SensorHistory::rawTextOf(int sensor, uint64_t seq) const
{
    const Slot& slot = slots_[sensor][slotIndex(seq)];
    if (slot.raw.tag <= kInlineMax)
        return std::string(slot.raw.bytes, slot.raw.tag);
    // Tested before the fixed-point case, because 0xFF has the 0x80 bit too.
    if (slot.raw.tag == kLongText) {
        const auto& texts = stores_[sensor].longTexts;
        auto it = std::lower_bound(texts.begin(), texts.end(), seq,
            [](const LongText& t, uint64_t s) { return t.seq < s; });
        return it != texts.end() && it->seq == seq ? it->text : std::string();
    }
    char buf[kFixedTextMax];
    return std::string(buf, fixedText(buf, slot.device, slot.raw.tag & 0x7F));
}

SensorSample SensorHistory::sample(size_t i, int sensor) const
{
    const uint64_t seq = seqAt(i);
    const size_t k = slotIndex(seq);
    size_t hint = 0;
    const Run& run = runFor(stores_[sensor], seq, hint);
    SensorSample s;
    s.timeMs = times_[k];
    s.name = run.name;
    s.rawText = rawTextOf(sensor, seq);
    const double device = slots_[sensor][k].device;
    if (device == device) {
        s.device = device;
        s.corrected = correctedValue(device, run.correction);
    }
    s.l = run.l;
    s.h = run.h;
    return s;
}

std::optional<double> SensorHistory::deviceAt(size_t i, int sensor) const
{
    const double device = slots_[sensor][slotIndex(seqAt(i))].device;
    return device == device ? std::optional<double>(device) : std::nullopt;
}

std::pair<std::optional<double>, std::optional<double>> SensorHistory::limitsAt(
    size_t i, int sensor) const
{
    // Starts at the last run, which fits at once for the newest entry, the one stepBands asks for.
    size_t hint = stores_[sensor].runs.size() - 1;
    const Run& run = runFor(stores_[sensor], seqAt(i), hint);
    return { run.l, run.h };
}

PlugLog::PlugLog(size_t capacity, int64_t spanMs)
    : capacity_(std::max<size_t>(capacity, 1))
    , spanMs_(spanMs)
{
    known_.fill(-1);
}

void PlugLog::push(PlugChange change)
{
    const int64_t newest = change.timeMs;
    changes_.push_back(std::move(change));
    while (changes_.size() > capacity_
        || (changes_.size() > 1 && newest - changes_.front().timeMs > spanMs_))
        changes_.pop_front();
}

void PlugLog::recordPoll(int64_t timeMs, const std::array<std::string, kHistoryPlugs>& names,
    const std::array<std::string, kHistoryPlugs>& states)
{
    for (int i = 0; i < kHistoryPlugs; ++i) {
        const int8_t on = states[i] == "Off" ? 0 : 1;
        // A new name alone makes no entry; a change carries the name the plug had at that poll.
        if (known_[i] == on)
            continue;
        known_[i] = on;
        push({ timeMs, i, on == 1, std::string(capped(names[i])) });
    }
}

void PlugLog::recordGap(int64_t timeMs)
{
    known_.fill(-1);
    // Successive gaps share one entry, and none is made before the first change.
    if (changes_.empty() || changes_.back().plug < 0)
        return;
    push({ timeMs, -1, false, {} });
}
