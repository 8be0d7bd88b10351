// What one of the window's polls did, for what follows it: the history, the notifications and
// the error box read this, never the document or an exception's type.
#pragma once

#include "views/DevicePoll.h"

#include <optional>

enum class PanelPollResult {
    Shown, // fetched, taken and shown
    EmptyBody, // the device answered with nothing; the panel keeps what it shows
    FetchFailed, // no document; the panel keeps what it shows
    ShowFailed, // fetched and taken; the display refresh stopped at a row that raised
};

struct PanelPollOutcome {
    PanelPollResult result = PanelPollResult::Shown;
    PollFailure failure; // for FetchFailed and ShowFailed

    // Whether the values were taken from a new document.
    bool taken() const
    {
        return result == PanelPollResult::Shown || result == PanelPollResult::ShowFailed;
    }
    bool failed() const
    {
        return result == PanelPollResult::FetchFailed || result == PanelPollResult::ShowFailed;
    }
};
