/*
 * Writes each poll's outcome to the history, then steps the limit bands on the entry just stored,
 * so crossings come from the values and limits as the history keeps them.
 */
#include "views/PollRecorder.h"

std::vector<SensorCrossing> PollRecorder::recordMeterPoll(
    int64_t timeMs, const PanelPollOutcome& outcome, const SensorPollInput& rows)
{
    if (!outcome.taken()) {
        history_.recordGap(timeMs);
        return {};
    }
    history_.recordPoll(timeMs, rows);
    return stepBands();
}

void PollRecorder::recordGatewayPoll(int64_t timeMs, const PanelPollOutcome& outcome,
    const std::array<std::string, kHistoryPlugs>& names,
    const std::array<std::string, kHistoryPlugs>& states)
{
    // Stricter than the meter: ShowFailed counts as a gap too.
    if (outcome.result == PanelPollResult::Shown)
        plugs_.recordPoll(timeMs, names, states);
    else
        plugs_.recordGap(timeMs);
}

std::vector<SensorCrossing> PollRecorder::stepBands()
{
    std::vector<SensorCrossing> crossings;
    // Needs a non-empty history, or the subtraction wraps; recordPoll ensures it, as trimming
    // keeps the newest entry.
    const size_t last = history_.size() - 1;
    for (int i = 0; i < kHistorySensors; ++i) {
        // A row without a device value leaves its band's position as it was.
        const std::optional<double> value = history_.deviceAt(last, i);
        if (!value)
            continue;
        const auto [l, h] = history_.limitsAt(last, i);
        if (const std::optional<BandCrossing> crossing = bands_[i].step(*value, bandOf(l, h)))
            crossings.push_back({ history_.timeAt(last), i, *value, *crossing });
    }
    return crossings;
}
