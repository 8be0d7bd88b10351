// What each of the window's polls leaves in the history: the sensor meter's rows and the
// crossings of each sensor's limit band, the RF plugs' changes, and a gap where a poll took no
// document. No widgets: the caller hands in the poll's outcome and its rows and gets the
// crossings back.
#pragma once

#include "views/LimitBand.h"
#include "views/PanelPoll.h"
#include "views/SensorHistory.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// A sensor whose device value left the band between its limits, or came back, at a poll.
struct SensorCrossing {
    int64_t timeMs; // the poll's time as the history keeps it
    int sensor; // 0..7
    double value; // the device value, as the band rule reads it
    BandCrossing crossing;
};

class PollRecorder {
public:
    // A sensor-meter poll whose values were taken (its display refresh may have stopped at a
    // row) is recorded with `rows`; any other outcome leaves a gap. Returns the crossings the
    // poll made, in sensor order.
    std::vector<SensorCrossing> recordMeterPoll(
        int64_t timeMs, const PanelPollOutcome& outcome, const SensorPollInput& rows);
    // The meter was disconnected.
    void recordMeterGap(int64_t timeMs) { history_.recordGap(timeMs); }

    // An RF gateway poll that was shown records its plugs' changes; any other leaves a gap.
    void recordGatewayPoll(int64_t timeMs, const PanelPollOutcome& outcome,
        const std::array<std::string, kHistoryPlugs>& names,
        const std::array<std::string, kHistoryPlugs>& states);
    void recordGatewayGap(int64_t timeMs) { plugs_.recordGap(timeMs); }

    const SensorHistory& history() const { return history_; }
    const PlugLog& plugLog() const { return plugs_; }
    BandPosition bandPosition(int sensor) const { return bands_[sensor].position(); }

private:
    std::vector<SensorCrossing> stepBands();

    SensorHistory history_;
    PlugLog plugs_;
    std::array<BandWatch, kHistorySensors> bands_;
};
