/*
 * Follows a value against a band and reports only changes of side. Leaving counts at once, while
 * coming back takes a margin, so step() depends on the position kept from the call before.
 */
#include "views/LimitBand.h"

#include <algorithm>

std::optional<Band> bandOf(std::optional<double> l, std::optional<double> h)
{
    if (!l || !h)
        return std::nullopt;
    return Band { std::min(*l, *h), std::max(*l, *h) };
}

std::optional<BandCrossing> BandWatch::step(double value, std::optional<Band> band)
{
    // Only NaN differs from itself; it drops the position just as a missing band does.
    if (!band || value != value) {
        position_ = BandPosition::Unknown;
        return std::nullopt;
    }
    // With limits 10 and 20 the margin is 0.3: after a value below 10, 10.2 still counts as Below
    // and 10.4 as Inside.
    const double margin = kBandHysteresis * (band->upper - band->lower);
    const BandPosition from = position_;
    if (value < band->lower) {
        if (from == BandPosition::Below)
            return std::nullopt;
        position_ = BandPosition::Below;
        return BandCrossing { BandPosition::Below, band->lower };
    }
    if (value > band->upper) {
        if (from == BandPosition::Above)
            return std::nullopt;
        position_ = BandPosition::Above;
        return BandCrossing { BandPosition::Above, band->upper };
    }
    if (from == BandPosition::Below && value < band->lower + margin)
        return std::nullopt;
    if (from == BandPosition::Above && value > band->upper - margin)
        return std::nullopt;
    position_ = BandPosition::Inside;
    if (from == BandPosition::Below)
        return BandCrossing { BandPosition::Inside, band->lower };
    if (from == BandPosition::Above)
        return BandCrossing { BandPosition::Inside, band->upper };
    // Unknown or Inside to Inside is no crossing.
    return std::nullopt;
}
