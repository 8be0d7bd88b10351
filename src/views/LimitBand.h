// When a sensor's device value leaves the band between its two limits, and when it comes back.
#pragma once

#include <optional>

// A value has to come this far back inside, as a share of the band's width, before it counts
// as back: a value on the edge would otherwise notify at every poll.
inline constexpr double kBandHysteresis = 0.03;

// The smaller limit is the lower one, whichever tag it came in.
struct Band {
    double lower;
    double upper;
};
std::optional<Band> bandOf(std::optional<double> l, std::optional<double> h);

enum class BandPosition { Unknown, Inside, Below, Above };

struct BandCrossing {
    BandPosition to; // Below or Above when it left, Inside when it came back
    double limit; // the limit crossed (for a return, the one it had left by)
};

// Follows one sensor from poll to poll. Outside means strictly beyond a limit; a value equal to
// one is inside. A jump from below to above (or back) is one crossing of the other limit.
class BandWatch {
public:
    // The crossing this value makes, if any. Without a band the position becomes Unknown; the
    // first value seen outside counts as leaving.
    std::optional<BandCrossing> step(double value, std::optional<Band> band);
    BandPosition position() const { return position_; }

private:
    BandPosition position_ = BandPosition::Unknown;
};
