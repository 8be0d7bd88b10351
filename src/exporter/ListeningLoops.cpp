/*
 * One sample is enough to widen; narrowing takes an unbroken run of calm ones.
 */
#include "exporter/ListeningLoops.h"

ListeningLoops::Change ListeningLoops::sample(double firstBusy, double allBusy)
{
    if (!widened_) {
        if (firstBusy <= kBusy)
            return Change::None;
        widened_ = true;
        calm_ = 0;
        return Change::Widen;
    }
    // A single sample at 0.25 or more restarts the count.
    calm_ = allBusy < kCalm ? calm_ + 1 : 0;
    if (calm_ < kCalmSamples)
        return Change::None;
    widened_ = false;
    calm_ = 0;
    return Change::Narrow;
}
