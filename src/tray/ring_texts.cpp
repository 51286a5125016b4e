#include "tray/ring_texts.h"

#include <QChar>
#include <QStringList>

#include <cmath>

#include "core/text/quoting.h"

namespace varnolt::tray {
namespace {

// A calendar's summary is the user's text: one line, short enough for a title, and nothing
// in it that reorders or hides what the ring says.
QString meeting_title(const RingMeeting& meeting) {
    const QString title = QString::fromStdString(display_title(meeting.summary));
    return title.isEmpty() ? QStringLiteral("Meeting") : title;
}

// "58 seconds", "1 second", "5 minutes": whole seconds up to two minutes, whole minutes
// beyond, both rounded down (a ring comes a fraction of a second early: 58.4 s is "58 seconds").
QString duration_text(double seconds) {
    const auto whole = static_cast<long long>(std::floor(seconds));
    if (whole < 120) {
        return whole == 1 ? QStringLiteral("1 second") : QStringLiteral("%1 seconds").arg(whole);
    }
    return QStringLiteral("%1 minutes").arg(whole / 60);
}

}  // namespace

QString ring_meeting_names(const TriggerInfo& due) {
    QStringList names;
    if (due.daily) {
        names << QStringLiteral("Meeting");
    }
    for (const RingMeeting& meeting : due.calendar) {
        const QString title = meeting_title(meeting);
        if (!names.contains(title)) {
            names << title;
        }
    }
    if (names.isEmpty()) {
        return QStringLiteral("Meeting");
    }
    if (names.size() == 1) {
        return names.front();
    }
    const QString last = names.takeLast();
    return names.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
}

QString clock_time_text(const LocalDateTime& at) {
    return QStringLiteral("%1:%2").arg(at.hour(), 2, 10, QChar('0')).arg(at.minute(), 2, 10, QChar('0'));
}

QString begins_text(const LocalDateTime& meeting_at, const LocalDateTime& now) {
    const double left = seconds_between(now, meeting_at);
    if (left > -1 && left < 1) {
        return QStringLiteral("It begins now.");
    }
    if (left > 0) {
        return QStringLiteral("It begins in %1.").arg(duration_text(left));
    }
    return QStringLiteral("It began %1 ago.").arg(duration_text(-left));
}

}  // namespace varnolt::tray
