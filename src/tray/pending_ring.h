// One ring's answer, as a plain record of wall-clock deadlines: whether it has been
// answered, when its ring plays again, and when a snoozed ring rings again.
#pragma once

#include <chrono>
#include <optional>

namespace varnolt::tray {

// How the user answered a ring, from its window, its notification or the menu.
enum class RingAnswer { join, snooze, dismiss };

// Knows no timer and no clock: every call is told the time. Wall-clock deadlines, so that a
// suspend in between moves none of them (a snoozed ring still rings at the meeting's start).
class PendingRing {
public:
    using TimePoint = std::chrono::system_clock::time_point;

    // After each play, the next one this much later.
    static constexpr std::chrono::seconds REPEAT_GAP{15};
    // No play begins later than this after the meeting's start.
    static constexpr std::chrono::minutes REPEAT_LIMIT{5};
    // A snooze after the meeting's start rings again this much later.
    static constexpr std::chrono::minutes SNOOZE_AFTER_START{1};

    // A ring for the meeting at `meeting_start`; `repeat` plays it again until it is answered.
    PendingRing(TimePoint meeting_start, bool repeat) : meeting_start_(meeting_start), repeat_(repeat) {}

    // A play of the ring ended at `now`: with the repeat on and no answer yet, the next play
    // is due REPEAT_GAP later, unless that is past REPEAT_LIMIT after the start, which ends
    // the repeat.
    void play_ended(TimePoint now);
    // The first answer counts; later ones change nothing. Every answer ends the repeat; a
    // snooze rings again at the meeting's start, or SNOOZE_AFTER_START after `now` once it
    // has begun.
    void answer(RingAnswer answer, TimePoint now);

    // What is due at `now`, taken: it is due once.
    enum class Due { nothing, play, ring };
    [[nodiscard]] Due take_due(TimePoint now);
    // The earliest deadline still ahead of a take_due, or nothing while none is set.
    [[nodiscard]] std::optional<TimePoint> next_deadline() const;

    [[nodiscard]] bool answered() const noexcept { return answer_.has_value(); }
    [[nodiscard]] std::optional<RingAnswer> answer() const noexcept { return answer_; }
    // Whether the ring is still played again (the menu's Stop ringing): the repeat is on, it
    // has not been answered and has not reached its limit.
    [[nodiscard]] bool repeating() const noexcept { return repeat_ && !answer_ && !repeat_over_; }
    [[nodiscard]] TimePoint meeting_start() const noexcept { return meeting_start_; }

private:
    TimePoint meeting_start_;
    bool repeat_;
    bool repeat_over_ = false;
    std::optional<RingAnswer> answer_;
    std::optional<TimePoint> play_at_;
    std::optional<TimePoint> ring_at_;
};

}  // namespace varnolt::tray
