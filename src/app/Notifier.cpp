/*
 * Keeps a bounded list of limit crossings and hands each new one to the sender, if there is one
 * and notifications are switched on.
 */
#include "app/Notifier.h"

CrossingNotifier::CrossingNotifier(std::unique_ptr<Notifier> sender)
    : sender_(std::move(sender))
{
}

void CrossingNotifier::post(const std::vector<CrossingNotice>& notices)
{
    for (const CrossingNotice& n : notices) {
        crossings_.push_back({ n.timeMs, n.sensor, n.texts.line });
        if (crossings_.size() > kCrossingListCapacity)
            crossings_.pop_front();
        if (on_ && sender_)
            sender_->notify(n.texts.summary, n.texts.body);
    }
}
