// Which event loops take new connections. Every loop that listens on the shared socket is woken
// by every new connection, and all but one find nothing to accept: at a low rate that is most of
// what the loops cost. So the first loop takes them alone while it keeps up, and the others join
// once it is busy, until the load would fit the first loop easily again for a while.
#pragma once

#include <chrono>

class ListeningLoops {
public:
    // How often the loops' busy time is looked at.
    static constexpr std::chrono::milliseconds kSampleInterval { 100 };
    // The first loop's share of a core, alone, past which the others join: near saturation, as a
    // client probing one at a time keeps it more than half busy with nothing for another loop to
    // take.
    static constexpr double kBusy = 0.9;
    // Every loop's share together, below which the first takes the connections alone again...
    static constexpr double kCalm = 0.25;
    // ... for this many samples in a row.
    static constexpr int kCalmSamples = 20;

    enum class Change { None, Widen, Narrow };

    // One sample: the busy share of a core of the first loop and of every loop together since
    // the last. What to change, if anything.
    Change sample(double firstBusy, double allBusy);
    bool widened() const { return widened_; }

private:
    bool widened_ = false;
    int calm_ = 0;
};
