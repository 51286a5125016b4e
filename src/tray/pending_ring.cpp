#include "tray/pending_ring.h"

#include <algorithm>

namespace varnolt::tray {

void PendingRing::play_ended(TimePoint now) {
    if (!repeating()) {
        return;
    }
    const TimePoint next = now + REPEAT_GAP;
    if (next > meeting_start_ + REPEAT_LIMIT) {
        repeat_over_ = true;
        play_at_.reset();
        return;
    }
    play_at_ = next;
}

void PendingRing::answer(RingAnswer answer, TimePoint now) {
    if (answer_) {
        return;
    }
    answer_ = answer;
    play_at_.reset();
    if (answer == RingAnswer::snooze) {
        ring_at_ = now < meeting_start_ ? meeting_start_ : now + SNOOZE_AFTER_START;
    }
}

PendingRing::Due PendingRing::take_due(TimePoint now) {
    if (ring_at_ && *ring_at_ <= now) {
        ring_at_.reset();
        return Due::ring;
    }
    if (play_at_ && *play_at_ <= now) {
        play_at_.reset();
        // A play overdue past the limit (the machine slept through it) is not made up for.
        if (now > meeting_start_ + REPEAT_LIMIT) {
            repeat_over_ = true;
            return Due::nothing;
        }
        return Due::play;
    }
    return Due::nothing;
}

std::optional<PendingRing::TimePoint> PendingRing::next_deadline() const {
    if (ring_at_ && play_at_) {
        return std::min(*ring_at_, *play_at_);
    }
    return ring_at_ ? ring_at_ : play_at_;
}

}  // namespace varnolt::tray
