#!/usr/bin/env python3
"""The tray mode's running costs, measured on a private Xvfb display and session bus.

Prints idle resident memory, CPU time and wakeups over an idle stretch, the start-up time to
the first status, and for a set of real-time rings the offset of each ring from its trigger,
first with idle cores and then with every core busy. Prints figures only; asserts nothing.

With --meeting-link the tray runs with that link set (a Join meeting entry, the capability
query of a notification double that shows actions) and --join-automatically also opens it at
each ring through a fake xdg-open.

With --calendar the idle stretch runs with a calendar set as well: "file", one .ics file of a
few hundred events as a Google Calendar export holds them, or "folder", 200 one-event files
as a CalDAV sync tool keeps them. The start-up is then also timed to the menu's first "Next
meeting" line (the calendar read), and the idle figures are split by thread.

Usage: bench/bench_tray.py [BUILD_DIR] [--idle-seconds S] [--rings N] [--meeting-link URL]
                           [--join-automatically] [--calendar file|folder]
Needs python3 with the dbus and gi modules (Debian's /usr/bin/python3 with python3-dbus and
python3-gi), Xvfb and dbus-daemon.
"""
import argparse
import datetime
import json
import multiprocessing
import os
import shutil
import signal
import statistics
import sys
import time
import zoneinfo
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "tray"))

from harness.session import TraySession, default_ring_path  # noqa: E402



def cpu_seconds(pid):
    """CPU time of each thread so far, in seconds by thread id, from schedstat's nanoseconds
    (clock ticks are too coarse for an idle program)."""
    times = {}
    for task in Path(f"/proc/{pid}/task").iterdir():
        try:
            times[task.name] = int((task / "schedstat").read_text().split()[0]) / 1e9
        except FileNotFoundError:  # the thread ended meanwhile
            continue
    return times


def resident_mib(pid):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) / 1024
    return float("nan")


def proportional_mib(pid):
    """PSS: the resident memory with each shared page split among the processes that map it."""
    for line in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
        if line.startswith("Pss:"):
            return int(line.split()[1]) / 1024
    return float("nan")


def thread_names(pid):
    names = {}
    for task in Path(f"/proc/{pid}/task").iterdir():
        try:
            names[task.name] = (task / "comm").read_text().strip()
        except FileNotFoundError:
            continue
    return names


def context_switches(pid):
    """Voluntary and involuntary switches of each thread (a wakeup costs one), by thread id."""
    counts = {}
    for task in Path(f"/proc/{pid}/task").iterdir():
        try:
            lines = (task / "status").read_text().splitlines()
        except FileNotFoundError:  # the thread ended meanwhile
            continue
        counts[task.name] = sum(int(line.split()[1]) for line in lines
                                if line.startswith(("voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:")))
    return counts


def growth(before, after):
    """What per-thread counters grew between two samples; a new thread counts from zero."""
    return sum(count - before.get(tid, 0) for tid, count in after.items())


def settings_for(trigger):
    meeting = (trigger + datetime.timedelta(seconds=60)).replace(second=0) + datetime.timedelta(minutes=1)
    return {"meeting_time": meeting.strftime("%H:%M"),
            "offset_seconds": int((meeting - trigger).total_seconds()),
            "launch_on_login": False, "verbose": False}


# The meeting link keys the runs are measured with (none by default).
LINK_SETTINGS = {}


def start_link_doubles(session):
    """With a link set: a notification server that shows actions, and an opener that records."""
    if LINK_SETTINGS:
        session.start_notification_server(capabilities=("body", "actions"))
        session.write_fake_opener()


# --- calendars as users have them ------------------------------------------------------------
# Every event lies at least CALENDAR_CLEAR hours away from the run's time of day, on any day, so
# no calendar meeting rings during a measure; each source still has meetings in the next days.

CALENDAR_ZONE = zoneinfo.ZoneInfo("Europe/Berlin")
CALENDAR_CLEAR = 3
CALENDAR_FILE_EVENTS = 300
CALENDAR_FILE_SERIES = 30
CALENDAR_FOLDER_FILES = 200
CALENDAR_FOLDER_SERIES = 20

VTIMEZONE_BERLIN = """BEGIN:VTIMEZONE
TZID:Europe/Berlin
X-LIC-LOCATION:Europe/Berlin
BEGIN:DAYLIGHT
TZOFFSETFROM:+0100
TZOFFSETTO:+0200
TZNAME:CEST
DTSTART:19700329T020000
RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU
END:DAYLIGHT
BEGIN:STANDARD
TZOFFSETFROM:+0200
TZOFFSETTO:+0100
TZNAME:CET
DTSTART:19701025T030000
RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU
END:STANDARD
END:VTIMEZONE
"""

SERIES_RULES = ("FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR", "FREQ=WEEKLY;BYDAY=MO",
                "FREQ=WEEKLY;INTERVAL=2;BYDAY=TH", "FREQ=MONTHLY;BYDAY=1WE", "FREQ=DAILY;COUNT=400",
                "FREQ=WEEKLY;BYDAY=TU,TH")
TITLES = ("Stand-up", "Design review", "1:1 with Robin", "Sprint planning", "Customer call",
          "Architecture sync", "Hiring panel", "Retro", "Budget check-in", "Release go/no-go")


def fold(line):
    """A content line folded at 75 octets, as RFC 5545 and every exporter write it."""
    data = line.encode()
    parts = [data[:75]]
    data = data[75:]
    while data:
        parts.append(b" " + data[:74])
        data = data[74:]
    return "\r\n".join(part.decode(errors="ignore") for part in parts) + "\r\n"


def wall(instant):
    return instant.astimezone(CALENDAR_ZONE).strftime("%Y%m%dT%H%M%S")


def calendar_event(index, start, rule=None, declined=False, all_day=False):
    """One VEVENT as Google writes it: organizer, attendees, a Meet conference, an alarm."""
    uid = f"{index:04d}{'r' if rule else 's'}7q2k9m3v1x8b5n4c6z0@google.com"
    title = TITLES[index % len(TITLES)] + f" #{index}"
    lines = ["BEGIN:VEVENT"]
    if all_day:
        lines += [f"DTSTART;VALUE=DATE:{start:%Y%m%d}",
                  f"DTEND;VALUE=DATE:{start + datetime.timedelta(days=1):%Y%m%d}"]
    else:
        lines += [f"DTSTART;TZID=Europe/Berlin:{wall(start)}",
                  f"DTEND;TZID=Europe/Berlin:{wall(start + datetime.timedelta(minutes=30))}"]
    if rule:
        lines += [f"RRULE:{rule}",
                  f"EXDATE;TZID=Europe/Berlin:{wall(start + datetime.timedelta(days=28))}"]
    meet = f"https://meet.google.com/{index % 1000:03d}-abcd-efg"
    lines += [
        "DTSTAMP:20261201T101500Z",
        "ORGANIZER;CN=Robin Roe:mailto:robin.roe@example.org",
        f"UID:{uid}",
        "ATTENDEE;CUTYPE=INDIVIDUAL;ROLE=REQ-PARTICIPANT;PARTSTAT=ACCEPTED;CN=Robin Roe;X-NUM-GUESTS=0:"
        "mailto:robin.roe@example.org",
        "ATTENDEE;CUTYPE=INDIVIDUAL;ROLE=REQ-PARTICIPANT;PARTSTAT="
        f"{'DECLINED' if declined else 'ACCEPTED'};CN=Alex Doe;X-NUM-GUESTS=0:mailto:alex.doe@example.com",
        "ATTENDEE;CUTYPE=INDIVIDUAL;ROLE=OPT-PARTICIPANT;PARTSTAT=NEEDS-ACTION;CN=Kai Lee;X-NUM-GUESTS=0:"
        "mailto:kai.lee@example.com",
        f"X-GOOGLE-CONFERENCE:{meet}",
        "CREATED:20261101T090000Z",
        f"DESCRIPTION:Agenda: {title}\\n\\n-::~:~::~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~::~:~::-\\n"
        f"Join with Google Meet: {meet}\\nOr dial: (US) +1 555-0100 PIN: 123456789#\\n\\n"
        "Learn more about Meet at: https://support.google.com/a/users/answer/9282720\\n\\n"
        "Please do not edit this section.\\n-::~:~::~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~:~::~:~::-",
        "LAST-MODIFIED:20261201T101500Z",
        "LOCATION:" + ("Room 4.01 (12)" if index % 3 == 0 else ""),
        "SEQUENCE:0",
        "STATUS:CONFIRMED",
        f"SUMMARY:{title}",
        "TRANSP:" + ("TRANSPARENT" if all_day else "OPAQUE"),
        "BEGIN:VALARM", "ACTION:DISPLAY", "DESCRIPTION:This is an event reminder",
        "TRIGGER:-P0DT0H10M0S", "END:VALARM",
        "END:VEVENT",
    ]
    return "".join(fold(line) for line in lines)


def calendar_start(now, index, days):
    """A start `days` from now whose time of day keeps CALENDAR_CLEAR hours from now's, on a
    quarter hour."""
    hours = CALENDAR_CLEAR + (index * 7) % (24 - 2 * CALENDAR_CLEAR)
    start = now + datetime.timedelta(days=days, hours=hours)
    return start.replace(minute=start.minute // 15 * 15, second=0, microsecond=0)


def calendar_events(now, count, series):
    """`series` recurring events begun months ago, and single events, one of them all-day and
    one declined every so often, spread over a year around now."""
    events = []
    for index in range(series):
        events.append(calendar_event(index, calendar_start(now, index, -200 + index),
                                     rule=SERIES_RULES[index % len(SERIES_RULES)]))
    singles = count - series
    for number in range(singles):
        index = series + number
        days = -180 + number * 360 // singles
        events.append(calendar_event(index, calendar_start(now, index, days), declined=number % 17 == 0,
                                     all_day=number % 23 == 0))
    return events


def write_calendar(directory, kind):
    """Writes a calendar of `kind` ("file" or "folder") under `directory`; returns its path."""
    now = datetime.datetime.now(datetime.timezone.utc)
    header = "BEGIN:VCALENDAR\r\nPRODID:-//Google Inc//Google Calendar 70.9054//EN\r\nVERSION:2.0\r\n" \
             "CALSCALE:GREGORIAN\r\nMETHOD:PUBLISH\r\nX-WR-CALNAME:Work\r\nX-WR-TIMEZONE:Europe/Berlin\r\n"
    if kind == "file":
        path = directory / "work.ics"
        events = calendar_events(now, CALENDAR_FILE_EVENTS, CALENDAR_FILE_SERIES)
        path.write_text(header + VTIMEZONE_BERLIN.replace("\n", "\r\n") + "".join(events) + "END:VCALENDAR\r\n",
                        newline="")
        return path
    path = directory / "calendars" / "work"
    path.mkdir(parents=True)
    # vdirsyncer and DAVx5 keep one event per file, named after its UID, each a calendar of its own.
    for event in calendar_events(now, CALENDAR_FOLDER_FILES, CALENDAR_FOLDER_SERIES):
        uid = event.split("UID:", 1)[1].split("\r\n", 1)[0]
        (path / f"{uid}.ics").write_text(
            "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//bitfire web engineering//DAVx5//EN\r\n"
            + VTIMEZONE_BERLIN.replace("\n", "\r\n") + event + "END:VCALENDAR\r\n", newline="")
    return path


def calendar_size(path):
    files = [path] if path.is_file() else list(path.iterdir())
    return len(files), sum(f.stat().st_size for f in files)


def next_meeting_shown(item):
    """Whether the menu shows the calendar's next meeting, which the first calendar read brings."""
    return any(entry.label.startswith("Next meeting: ") and not entry.label.startswith("Next meeting: none")
               for entry in item.menu.layout())


def measure_idle(idle_seconds, calendar=None):
    """The idle tray's figures; with `calendar` ("file" or "folder") one such calendar is set."""
    with TraySession(f"bench-idle-{calendar or 'plain'}") as session:
        calendar_keys, calendar_files, calendar_bytes = {}, 0, 0
        if calendar:
            path = write_calendar(session.root, calendar)
            calendar_files, calendar_bytes = calendar_size(path)
            calendar_keys = {"calendars": [str(path)]}
        session.write_config(meeting_time="13:00", offset_seconds=58, **LINK_SETTINGS, **calendar_keys)
        start_link_doubles(session)
        started = time.monotonic()
        program = session.start_program()
        item = session.wait_for_item(program)
        session.wait_until(lambda: item.tooltip.title.startswith("Varnolt \u2014 Next trigger: "), 30,
                           "the first status")
        startup = time.monotonic() - started
        calendar_startup = None
        if calendar:
            session.wait_until(lambda: next_meeting_shown(item), 30, "the calendar's next meeting in the menu")
            calendar_startup = time.monotonic() - started
        time.sleep(2)  # let start-up work settle
        pid = program.pid
        cpu0, switches0, t0 = cpu_seconds(pid), context_switches(pid), time.monotonic()
        time.sleep(idle_seconds)
        cpu1, switches1, t1 = cpu_seconds(pid), context_switches(pid), time.monotonic()
        minutes = (t1 - t0) / 60
        names = thread_names(pid)
        threads = sorted(((tid, names.get(tid, "?"), (switches1[tid] - switches0.get(tid, 0)) / minutes,
                           (cpu1.get(tid, 0) - cpu0.get(tid, 0)) / minutes * 10)
                          for tid in switches1), key=lambda thread: int(thread[0]))
        return {
            "startup": startup,
            "calendar_startup": calendar_startup,
            "calendar_files": calendar_files,
            "calendar_bytes": calendar_bytes,
            "rss": resident_mib(pid),
            "pss": proportional_mib(pid),
            "cpu_per_10min": growth(cpu0, cpu1) / minutes * 10,
            "wakeups_per_min": growth(switches0, switches1) / minutes,
            "idle_seconds": t1 - t0,
            # (thread id, name, wakeups per minute, CPU seconds per 10 minutes), oldest first.
            "threads": threads,
        }


def measure_hand_over(runs):
    """Wall time of a second start on the same configuration directory, from its start to its
    exit once the running tray has answered, in seconds, one figure a run."""
    with TraySession("bench-hand-over") as session:
        session.write_config(meeting_time="13:00", offset_seconds=58)
        first = session.start_program()
        session.wait_for_item(first)
        times = []
        for _ in range(runs):
            started = time.monotonic()
            second = session.start_program()
            second.wait_exit(10)
            times.append(time.monotonic() - started)
        return times


def measure_stopped_hand_over(runs):
    """Wall time of starts against a stopped tray (SIGSTOP), from each start to its exit, in
    seconds: they give up at the answer's time limit once the tray's request queue is full."""
    with TraySession("bench-stopped-hand-over") as session:
        session.write_config(meeting_time="13:00", offset_seconds=58)
        first = session.start_program()
        session.wait_for_item(first)
        first.send_signal(signal.SIGSTOP)
        try:
            times = []
            for _ in range(runs):
                started = time.monotonic()
                later = session.start_program()
                later.wait_exit(10)
                times.append(time.monotonic() - started)
            return times
        finally:
            first.send_signal(signal.SIGCONT)


def busy_loop():
    while True:
        pass


def measure_rings(count, busy):
    workers = []
    if busy:
        workers = [multiprocessing.Process(target=busy_loop, daemon=True) for _ in range(os.cpu_count() or 1)]
        for worker in workers:
            worker.start()
    try:
        with TraySession(f"bench-rings-{'busy' if busy else 'idle'}") as session:
            session.write_fake_player("ffplay")
            start_link_doubles(session)
            now = datetime.datetime.now().replace(microsecond=0)
            triggers = [now + datetime.timedelta(seconds=12 + 3 * i) for i in range(count)]
            for index, trigger in enumerate(triggers):
                # One configuration directory each: a second tray on the same one hands over.
                config_home = session.root / f"config-{index}"
                (config_home / "varnolt").mkdir(parents=True)
                (config_home / "varnolt" / "config.json").write_text(json.dumps({**settings_for(trigger), **LINK_SETTINGS}))
                shutil.copy(default_ring_path(), config_home / "varnolt" / "ring.mp3")
                program = session.start_program(env={"XDG_CONFIG_HOME": config_home})
                session.wait_for_item(program)
            session.wait_until(lambda: len(session.player_calls()) >= count,
                               (triggers[-1] - datetime.datetime.now()).total_seconds() + 10, "every ring")
            starts = sorted(call.time for call in session.player_calls())
            return [start - trigger.timestamp() for start, trigger in zip(starts, triggers)]
    finally:
        for worker in workers:
            worker.kill()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build_dir", nargs="?", default=str(ROOT / "build"))
    parser.add_argument("--idle-seconds", type=float, default=180)
    parser.add_argument("--rings", type=int, default=5)
    parser.add_argument("--meeting-link")
    parser.add_argument("--join-automatically", action="store_true")
    parser.add_argument("--calendar", choices=("file", "folder"))
    args = parser.parse_args()
    if args.meeting_link:
        LINK_SETTINGS["meeting_link"] = args.meeting_link
        if args.join_automatically:
            LINK_SETTINGS["join_automatically"] = True
    os.environ.setdefault("VARNOLT_BINARY", str(Path(args.build_dir).resolve() / "bin" / "varnolt"))

    idle = measure_idle(args.idle_seconds, args.calendar)
    if args.calendar:
        print(f"calendar:                  {args.calendar}, {idle['calendar_files']} file(s), "
              f"{idle['calendar_bytes'] / 1024:.0f} KiB")
    print(f"start-up to first status:  {idle['startup'] * 1000:8.0f} ms")
    if args.calendar:
        print(f"start-up to next meeting:  {idle['calendar_startup'] * 1000:8.0f} ms   (the calendar read, in the menu)")
    print(f"idle resident memory:      {idle['rss']:8.1f} MiB   (PSS {idle['pss']:.1f} MiB)")
    print(f"CPU time per 10 idle min:  {idle['cpu_per_10min']:8.3f} s   (over {idle['idle_seconds']:.0f} s)")
    print(f"wakeups per idle minute:   {idle['wakeups_per_min']:8.1f}")
    for tid, name, wakeups, cpu in idle["threads"]:
        print(f"  thread {tid:>8} {name:16} {wakeups:6.1f} wakeups/min, {cpu:.4f} s CPU per 10 min")
    hand_over = measure_hand_over(20)
    print(f"second start, hand-over:   {statistics.median(hand_over) * 1000:8.1f} ms median "
          f"(max {max(hand_over) * 1000:.1f} ms)")
    stopped = measure_stopped_hand_over(20)
    print(f"start against a stopped tray: {statistics.median(stopped) * 1000:5.1f} ms median "
          f"(max {max(stopped) * 1000:.1f} ms)")
    for busy in (False, True):
        offsets = measure_rings(args.rings, busy)
        label = f"ring offsets, {'every core busy' if busy else 'idle cores'}"
        shown = ", ".join(f"{o:+.3f}" for o in offsets)
        print(f"{label + ':':27}{shown} s (median {statistics.median(offsets):+.3f} s; "
              f"in the last second: {sum(-1.0 <= o <= 0 for o in offsets)}/{len(offsets)})")


if __name__ == "__main__":
    main()
