/*
 * Turns each dialog call into a log entry and runs the test's hook while the box counts as open.
 */
#include "support/RecordingDialogs.h"

#include "text/Win1252.h"

#include <algorithm>

std::vector<std::string> DialogLog::texts(Box::Kind kind) const
{
    std::vector<std::string> out;
    for (const auto& b : boxes) {
        if (b.kind == kind)
            out.push_back(b.text);
    }
    return out;
}

void RecordingDialogs::record(DialogLog::Box::Kind kind, const std::string& text)
{
    // The hook gets this local copy, as a nested box may reallocate log_.boxes.
    DialogLog::Box box { kind, cp1252::toUtf8(text) };
    log_.boxes.push_back(box);
    // A box raised inside the hook takes this from 1 to 2, which mostOpenAtOnce keeps.
    ++log_.open;
    log_.mostOpenAtOnce = std::max(log_.mostOpenAtOnce, log_.open);
    if (log_.whileOpen)
        log_.whileOpen(box);
    --log_.open;
}
