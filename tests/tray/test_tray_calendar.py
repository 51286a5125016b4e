"""Calendar meetings in the tray: the program reads calendar files and a link served on the
loopback interface, written here the way calendar services export them, rings each meeting
at its trigger with the meeting's own title and link, lists the next meeting and every
failed calendar in its menu, and keeps a link's secret out of everything it shows."""

import datetime
import json
import os
import signal
import subprocess
import sys
import time
import urllib.request
import zoneinfo
from pathlib import Path

from test_tray_dbus import (KEY_FORMAT, STARTUP_LIMIT, STATUS_PATTERN, TraySessionTest,
                            settings, status_text, title_text, wait_past_midnight_if_near)
from test_tray_settings import settings_windows

ZOOM_LINK = "https://us02web.zoom.us/j/85512345678?pwd=bXlQd2RzZUFaNnBnSTdoZz09"
MEET_LINK = "https://meet.google.com/abc-defg-hij"
# The settings' own link, for the fixed meeting: a calendar meeting's ring never opens it.
FIXED_LINK = "https://meet.google.com/fix-edme-eti"
JOIN_ACTIONS = ["join", "Join", "default", "Join"]
# Where the events are written: a zone other than the program's (ctest runs it in New York),
# so a time read in the wrong zone lands on the wrong hour.
EVENT_ZONE = "Europe/Berlin"
# How often the program looks at its calendar files again (CALENDAR_FILE_CHECK).
FILE_CHECK_SECONDS = 20
NONE_AHEAD = "none in the next 8 days"
HTTP_SERVER_SCRIPT = Path(__file__).resolve().parent.parent / "unit" / "calendar_http_server.py"
# A calendar whose one rule can never match: libical searches centuries for it, seconds a file.
NEVER_MATCHING = ("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:never@example.com\r\n"
                  "DTSTART:20260101T090000Z\r\nRRULE:FREQ=HOURLY;BYMONTH=2;BYMONTHDAY=30\r\n"
                  "SUMMARY:Never\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n")
READING = "Reading calendars\u2026"
# Failure limits only.
RING_LIMIT = 10.0
# Quit and SIGTERM end the program this soon whatever its calendars' reads do.
QUIT_LIMIT = 3.0
OPEN_LIMIT = 5.0

# Google Calendar's definition of the zone, as its exports carry it.
BERLIN_VTIMEZONE = [
    "BEGIN:VTIMEZONE", "TZID:Europe/Berlin", "X-LIC-LOCATION:Europe/Berlin",
    "BEGIN:DAYLIGHT", "TZOFFSETFROM:+0100", "TZOFFSETTO:+0200", "TZNAME:CEST",
    "DTSTART:19700329T020000", "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU", "END:DAYLIGHT",
    "BEGIN:STANDARD", "TZOFFSETFROM:+0200", "TZOFFSETTO:+0100", "TZNAME:CET",
    "DTSTART:19701025T030000", "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU", "END:STANDARD",
    "END:VTIMEZONE"]


def ics_text(value):
    """A TEXT value escaped as RFC 5545 writes it."""
    return (value.replace("\\", "\\\\").replace(";", "\\;").replace(",", "\\,")
            .replace("\n", "\\n"))


def folded(line):
    """A content line folded at 75 octets, as exports fold long lines."""
    data = line.encode()
    parts = [data[:75]]
    data = data[75:]
    while data:
        parts.append(b" " + data[:74])
        data = data[74:]
    return b"\r\n".join(parts).decode()


def utc_stamp(moment):
    return moment.astimezone(datetime.timezone.utc).strftime("%Y%m%dT%H%M%SZ")


def event(uid, summary, start, *, location="", description="", zone=None, sequence=0):
    """One VEVENT of 30 minutes from `start` (an aware date-time), in `zone` (TZID) or UTC."""
    end = start + datetime.timedelta(minutes=30)
    if zone:
        local = zoneinfo.ZoneInfo(zone)
        times = [f"DTSTART;TZID={zone}:{start.astimezone(local):%Y%m%dT%H%M%S}",
                 f"DTEND;TZID={zone}:{end.astimezone(local):%Y%m%dT%H%M%S}"]
    else:
        times = [f"DTSTART:{utc_stamp(start)}", f"DTEND:{utc_stamp(end)}"]
    stamp = utc_stamp(datetime.datetime.now(datetime.timezone.utc))
    return (["BEGIN:VEVENT"] + times +
            [f"DTSTAMP:{stamp}", "ORGANIZER;CN=Alex Example:mailto:alex@example.com",
             f"UID:{uid}", f"CREATED:{stamp}", f"DESCRIPTION:{ics_text(description)}",
             f"LAST-MODIFIED:{stamp}", f"LOCATION:{ics_text(location)}", f"SEQUENCE:{sequence}",
             "STATUS:CONFIRMED", f"SUMMARY:{ics_text(summary)}", "TRANSP:OPAQUE", "END:VEVENT"])


def calendar(*events, zones=False):
    """A whole calendar as Google Calendar exports it: CRLF line ends, long lines folded."""
    lines = ["BEGIN:VCALENDAR", "PRODID:-//Google Inc//Google Calendar 70.9054//EN",
             "VERSION:2.0", "CALSCALE:GREGORIAN", "METHOD:PUBLISH",
             "X-WR-CALNAME:alex@example.com", f"X-WR-TIMEZONE:{EVENT_ZONE}"]
    if zones:
        lines += BERLIN_VTIMEZONE
    for lines_of_event in events:
        lines += lines_of_event
    lines.append("END:VCALENDAR")
    return "".join(folded(line) + "\r\n" for line in lines)


def write_atomically(path, text):
    """Replaces the file as editors and sync tools do: a new file renamed over the old one."""
    path.parent.mkdir(parents=True, exist_ok=True)
    temporary = path.with_name(f".{path.name}.new")
    temporary.write_bytes(text.encode())
    os.replace(temporary, path)


def meeting_soon(lead_seconds, minutes_later=0):
    """A meeting on a whole minute, and the lead time that puts its trigger on a whole second
    about `lead_seconds` from now. Returns (trigger, start, lead time): the trigger as a naive
    local date-time, the start as an aware one, `minutes_later` minutes after that meeting."""
    wait_past_midnight_if_near()
    now = datetime.datetime.now()
    trigger = now.replace(microsecond=0) + datetime.timedelta(seconds=lead_seconds + 1)
    start = (trigger + datetime.timedelta(seconds=60)).replace(second=0) + datetime.timedelta(minutes=1)
    offset = int((start - trigger).total_seconds())
    start += datetime.timedelta(minutes=minutes_later)
    return trigger + datetime.timedelta(minutes=minutes_later), start.astimezone(), offset


def trigger_of(start, offset):
    """The naive local trigger of a calendar meeting starting at `start` (aware)."""
    return start.astimezone().replace(tzinfo=None) - datetime.timedelta(seconds=offset)


def display_title(summary):
    """A title as the program shows it: control and bidirectional characters escaped, blanks
    run together, at most 80 characters with an ellipsis."""
    hidden = set(range(0x80, 0xa0)) | {0xad, 0x61c, 0x180e, 0xfeff} | set(range(0x200b, 0x2010)) | \
        set(range(0x2028, 0x202f)) | set(range(0x2060, 0x2065)) | set(range(0x2066, 0x2070))
    pieces = []
    for word in summary.split():
        escaped = "".join(f"\\x{ord(c):02x}" if ord(c) < 0x20 or ord(c) == 0x7f or
                          (ord(c) in hidden and ord(c) < 0x100) else
                          f"\\u{ord(c):04x}" if ord(c) in hidden else c for c in word)
        pieces.append(escaped)
    text = " ".join(pieces)
    return text if len(text) <= 80 else text[:79].rstrip() + "\u2026"


def hh_mm(start):
    return f"{start.astimezone():%H:%M}"


def day_lines(*meetings):
    """The menu's lines of the day's meetings left now, for (start, title) pairs of 30-minute
    meetings in start order, as long as one is left today."""
    now = datetime.datetime.now().astimezone()
    lines = []
    for start, title in meetings:
        end = start + datetime.timedelta(minutes=30)
        if start <= now < end:
            lines.append(f"Now: {title} (until {hh_mm(end)})")
        elif start > now and start.astimezone().date() == now.date():
            lines.append(f"{hh_mm(start)} {title}")
    return lines


def labels(item):
    """The menu's entries as a panel shows them."""
    return [entry.shown_label for entry in item.menu.layout()]


class TrayCalendarTest(TraySessionTest):
    def open_calendar_session(self, capabilities=("body", "actions")):
        """A session with a ring, a fake player, a fake opener and a notification double."""
        session = self.open_session()
        session.install_ring()
        session.write_fake_player("ffplay")
        session.write_fake_opener()
        session.start_notification_server(capabilities=capabilities)
        return session

    def start_http_server(self, session, text):
        """The loopback calendar server (tests/unit/calendar_http_server.py) serving `text`."""
        served = session.root / "served.ics"
        served.write_text(text)
        server = subprocess.Popen([sys.executable, str(HTTP_SERVER_SCRIPT), str(served)],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.addCleanup(server.wait, 10)
        self.addCleanup(server.stdout.close)
        self.addCleanup(server.stdin.close)
        return server, int(server.stdout.readline())

    def calendar_file(self, session, name, text):
        path = session.root / "calendars" / name
        write_atomically(path, text)
        return path

    def wait_for_notices(self, session, count, trigger):
        server = session.notification_server
        limit = max(trigger.timestamp() - time.time(), 0) + RING_LIMIT
        session.wait_until(lambda: len(server.notifications()) >= count, limit,
                           f"{count} ring notification(s)")
        return server.notifications()

    def assert_rang_once_at(self, session, trigger, earlier_rings=0):
        """The fake player started once for `trigger`, within its last second."""
        session.wait_until(lambda: len(session.player_calls()) > earlier_rings,
                           max(trigger.timestamp() - time.time(), 0) + RING_LIMIT,
                           f"the ring for {trigger}")
        time.sleep(max(0.0, trigger.timestamp() + 2.5 - time.time()))  # a second ring shows by now
        calls = session.player_calls()[earlier_rings:]
        self.assertEqual(len(calls), 1, calls)
        self.assertGreaterEqual(calls[0].time, trigger.timestamp() - 1.0, "rang too early")
        self.assertLessEqual(calls[0].time, trigger.timestamp() + 0.05, "rang after the trigger")

    def wait_for_menu(self, session, item, predicate, what):
        def shown():
            current = labels(item)
            return current if predicate(current) else None

        try:
            return session.wait_until(shown, STARTUP_LIMIT, what)
        except AssertionError as error:
            raise AssertionError(f"{error}; the menu: {labels(item)}") from None


class TrayCalendarRingTest(TrayCalendarTest):
    def test_a_meeting_rings_at_its_trigger_with_its_title_and_joins_its_own_link(self):
        trigger, start, offset = meeting_soon(6)
        session = self.open_calendar_session()
        path = self.calendar_file(session, "work.ics", calendar(
            event("0k2n4r7ulv@google.com", "Standup", start, zone=EVENT_ZONE,
                  location=f"Zoom: {ZOOM_LINK}", description="Daily, 15 minutes; camera on"),
            zones=True))
        session.write_config(**settings(offset_seconds=offset, calendars=[str(path)],
                                        daily_meeting=False, meeting_link=FIXED_LINK))
        program = session.start_program()
        session.wait_for_item(program)

        [notice] = self.wait_for_notices(session, 1, trigger)
        self.assertEqual(notice["summary"], f"Standup at {hh_mm(start)}")
        self.assertEqual(notice["actions"], JOIN_ACTIONS)
        self.assert_rang_once_at(session, trigger)
        self.assertEqual(session.opener_calls(), [], "opened before the click")

        server = session.notification_server
        server.invoke_action(session.client, notice["id"], "join")
        session.wait_until(session.opener_calls, OPEN_LIMIT, "the opener's start")
        time.sleep(1.0)  # room for a wrong second open
        self.assertEqual(session.opener_calls(), [[ZOOM_LINK]])
        self.assertEqual(len(server.notifications()), 1, server.notifications())
        self.assertTrue(program.running())

    def test_a_meeting_without_a_link_never_offers_or_opens_the_fixed_meetings_link(self):
        trigger, start, offset = meeting_soon(8)
        # A title as hostile as a calendar can send: a terminal escape, a right-to-left
        # override, and far more than a menu entry holds.
        title = "Offsite \u202eplanning\x1b[2J " + "x" * 300
        shown = display_title(title)
        session = self.open_calendar_session()
        path = self.calendar_file(session, "work.ics", calendar(
            event("d4-offsite@google.com", title, start, location="Room 4.12, Berlin office")))
        session.write_config(**settings(offset_seconds=offset, calendars=[str(path)],
                                        meeting_link=FIXED_LINK, join_automatically=True))
        program = session.start_program()
        item = session.wait_for_item(program)
        # Before the ring the fixed meeting's link is offered as always.
        self.wait_for_menu(session, item,
                           lambda menu: "Join meeting" in menu and
                           f"Next meeting: {shown} at {hh_mm(start)}" in menu,
                           "the fixed meeting's Join and the next meeting")

        [notice] = self.wait_for_notices(session, 1, trigger)
        self.assertEqual(notice["summary"], f"{shown} at {hh_mm(start)}")
        self.assertEqual(notice["actions"], [])
        self.assertNotIn(FIXED_LINK, notice["body"])
        time.sleep(1.5)  # room for a wrong join at the ring
        self.assertEqual(session.opener_calls(), [])
        # Until the meeting is over, the menu joins no other meeting in its place.
        self.assertNotIn("Join meeting", labels(item))

    def test_meetings_of_one_second_ring_once_in_one_notification_naming_them_all(self):
        review_description = (f"Join with Google Meet: {MEET_LINK}\n\nLearn more about Meet at: "
                              "https://support.google.com/a/users/answer/9282720")
        cases = [
            # (case, calendar meetings, whether the fixed meeting is one of them, title)
            ("two calendar meetings", ["Standup", "Review"], False, "Standup and Review"),
            ("the fixed meeting and a calendar one", ["Review"], True, "Meeting and Review"),
        ]
        for case, summaries, with_daily, title in cases:
            with self.subTest(case=case):
                trigger, start, offset = meeting_soon(6)
                session = self.open_calendar_session()
                events = {"Standup": event("a1-standup@google.com", "Standup", start,
                                           location="Room 4.12, Berlin office"),
                          "Review": event("b2-review@google.com", "Review", start,
                                          description=review_description)}
                path = self.calendar_file(session, "team.ics",
                                          calendar(*(events[summary] for summary in summaries)))
                config = settings(offset_seconds=offset, calendars=[str(path)])
                if with_daily:
                    config.update(meeting_time=hh_mm(start), meeting_link=FIXED_LINK)
                else:
                    config.update(daily_meeting=False)
                session.write_config(**config)
                program = session.start_program()
                session.wait_for_item(program)

                self.assert_rang_once_at(session, trigger)
                notices = self.wait_for_notices(session, 1, trigger)
                self.assertEqual([n["summary"] for n in notices], [f"{title} at {hh_mm(start)}"])
                # The ring joins the first of its calendar meetings that has a link.
                session.notification_server.invoke_action(session.client, notices[0]["id"], "join")
                session.wait_until(session.opener_calls, OPEN_LIMIT, "the opener's start")
                self.assertEqual(session.opener_calls(), [[MEET_LINK]])
                session.close()


class TrayCalendarMenuTest(TrayCalendarTest):
    def test_the_next_meeting_under_the_status_which_shows_the_earliest_trigger_of_all(self):
        # The fixed meeting (daily_meeting absent: it rings) comes first, the calendar's
        # meeting five minutes later.
        trigger, start, offset = meeting_soon(8)
        daily_meeting = start.astimezone().replace(tzinfo=None)
        calendar_start = start + datetime.timedelta(minutes=5)
        # Both marks of an access key, QMenu's and dbusmenu's, meant as text.
        title = "R&D sync & design_review"
        session = self.open_calendar_session()
        path = self.calendar_file(session, "work.ics", calendar(
            event("c3-rnd@google.com", title, calendar_start, zone=EVENT_ZONE, location=MEET_LINK),
            zones=True))
        session.write_config(**settings(meeting_time=f"{daily_meeting:%H:%M}", offset_seconds=offset,
                                        calendars=[str(path)]))
        program = session.start_program()
        item = session.wait_for_item(program)

        next_meeting = f"Next meeting: {title} at {hh_mm(calendar_start)}"
        shown = self.wait_for_menu(session, item, lambda menu: next_meeting in menu,
                                   "the next meeting in the menu")
        # The day's meetings follow, the fixed one among them.
        day = day_lines((start, "Meeting"), (calendar_start, title))
        self.assertEqual(shown, [status_text(trigger), next_meeting, *day, "", "Open settings",
                                 "Config help", "Test sound", "Quit"])
        entries = item.menu.layout()
        # Exported with an access key of its own before the first "&", one that no panel draws:
        # as "_&" dbusmenu-qt's panels (LXQt, KDE) read the "&" as their access-key mark and
        # underline the "D" after it.
        self.assertEqual(entries[1].label,
                         f"Next meeting: R_\u200b&D sync & design__review at {hh_mm(calendar_start)}")
        self.assertEqual(entries[1].qt_panel_label, (next_meeting, "\u200b"))
        self.assertFalse(entries[1].enabled, "the meeting line is no action")
        self.assertEqual(entries[2 + len(day)].type, "separator")
        self.assertEqual(item.tooltip.title, title_text(trigger))

        self.assert_rang_once_at(session, trigger)
        [notice] = self.wait_for_notices(session, 1, trigger)
        self.assertEqual(notice["summary"], f"Meeting at {daily_meeting:%H:%M}")
        # Past the fixed meeting's trigger, the calendar's is the earliest.
        calendar_trigger = trigger_of(calendar_start, offset)
        self.wait_for_menu(session, item, lambda menu: menu[:2] == [status_text(calendar_trigger),
                                                                   next_meeting],
                           "the calendar meeting's trigger on the status line")
        self.assertEqual(item.tooltip.title, title_text(calendar_trigger))


class TrayCalendarFileChangeTest(TrayCalendarTest):
    def test_a_rewritten_file_is_read_again_and_its_moved_meeting_rings(self):
        # Planned beyond the days read, then moved to a time a little more than one look
        # at the files away.
        trigger, start, offset = meeting_soon(FILE_CHECK_SECONDS + 12)
        uid = "5f7d9e@google.com"
        session = self.open_calendar_session()
        path = self.calendar_file(session, "work.ics", calendar(
            event(uid, "Planning", start + datetime.timedelta(days=9), zone=EVENT_ZONE), zones=True))
        session.write_config(**settings(offset_seconds=offset, calendars=[str(path)],
                                        daily_meeting=False, verbose=True))
        program = session.start_program()
        item = session.wait_for_item(program)
        self.wait_for_menu(session, item, lambda menu: menu[:2] == ["Next trigger: " + NONE_AHEAD,
                                                                   "Next meeting: " + NONE_AHEAD],
                           "no meeting ahead")

        write_atomically(path, calendar(
            event(uid, "Planning (moved)", start, zone=EVENT_ZONE, sequence=1), zones=True))
        self.assertGreater(trigger.timestamp() - time.time(), FILE_CHECK_SECONDS + 1,
                           "the file was rewritten too late for the test to tell")
        self.assert_rang_once_at(session, trigger)
        [notice] = self.wait_for_notices(session, 1, trigger)
        self.assertEqual(notice["summary"], f"Planning (moved) at {hh_mm(start)}")
        self.assertEqual(item.menu.layout()[1].label, "Next meeting: " + NONE_AHEAD)


class TrayCalendarLinkTest(TrayCalendarTest):
    # Parts of the address that only its owner may see.
    SECRETS = ("p4ss-w0rd", "private-8f3kq9zz1x", "Zm9vYmFyLXRva2Vu")

    def test_a_link_rings_and_after_a_failed_fetch_rings_from_its_copy_keeping_its_secret(self):
        # One meeting for each start of the program, a minute apart.
        first_trigger, first_start, offset = meeting_soon(8)
        second_start = first_start + datetime.timedelta(minutes=1)
        second_trigger = trigger_of(second_start, offset)
        session = self.open_calendar_session()
        server, port = self.start_http_server(session, calendar(
            event("d4-sync@google.com", "Sync", first_start, zone=EVENT_ZONE, location=ZOOM_LINK),
            event("e5-retro@google.com", "Retro", second_start, zone=EVENT_ZONE), zones=True))
        server_address = f"http://127.0.0.1:{port}"
        # What the program shows of the link: its scheme, host and port, no more.
        shown_name = server_address
        link = (f"http://alex:{self.SECRETS[0]}@127.0.0.1:{port}/cal/{self.SECRETS[1]}/basic.ics"
                f"?token={self.SECRETS[2]}&hl=en")
        session.write_config(**settings(offset_seconds=offset, calendars=[link], daily_meeting=False,
                                        verbose=True))
        cache = session.root / "cache"
        env = {"XDG_CACHE_HOME": cache}
        shown = []

        fetched_after = datetime.datetime.now()
        first = session.start_program(env=env)
        item = session.wait_for_item(first)
        self.assert_rang_once_at(session, first_trigger)
        fetched_before = datetime.datetime.now()
        shown += labels(item) + [item.tooltip.title]
        requests = urllib.request.urlopen(f"{server_address}/log", timeout=5).read().decode()
        self.assertIn(f"GET /cal/{self.SECRETS[1]}/basic.ics?token={self.SECRETS[2]}&hl=en", requests)
        self.assertTrue(item.menu.click(item.menu.entry("Quit")))
        self.assert_exits_with_zero(first)

        urllib.request.urlopen(f"{server_address}/answer/500", timeout=5).read()
        second = session.start_program(env=env)
        item = session.wait_for_item(second)
        copies = {f"{moment:%H:%M}" for moment in (fetched_after, fetched_before)}
        failures = {f"Calendar {shown_name}: the server answered 500, using the copy from {copy}"
                    for copy in copies}
        menu = self.wait_for_menu(session, item, lambda menu: failures & set(menu),
                                  "the failed fetch in the menu")
        self.assertEqual(menu[1], f"Next meeting: Retro at {hh_mm(second_start)}")
        [failure] = failures & set(menu)
        self.assertEqual(menu[2], failure)
        self.assertEqual(menu[3:menu.index("")], day_lines((first_start, "Sync"), (second_start, "Retro")))
        self.assertTrue(STATUS_PATTERN.fullmatch(menu[0]), menu)
        shown += menu + [item.tooltip.title]
        self.assert_rang_once_at(session, second_trigger, earlier_rings=1)
        self.assertIn("[varnolt] " + failure, second.stdout().splitlines())

        notices = self.wait_for_notices(session, 2, second_trigger)
        self.assertEqual([n["summary"] for n in notices],
                         [f"Sync at {hh_mm(first_start)}", f"Retro at {hh_mm(second_start)}"])
        seen = {"menu and tooltip": "\n".join(shown),
                "notifications": json.dumps(notices),
                "cache file names": "\n".join(p.name for p in cache.rglob("*"))}
        for program in (first, second):
            seen[f"{program.name}'s output"] = program.stdout() + program.stderr()
        for where, text in seen.items():
            for secret in self.SECRETS:
                with self.subTest(where=where, secret=secret):
                    self.assertNotIn(secret, text)


    def test_a_link_that_does_not_answer_holds_up_no_other_calendar_nor_quit(self):
        trigger, start, offset = meeting_soon(6)
        session = self.open_calendar_session()
        server, port = self.start_http_server(session, calendar(
            event("g8-sync@google.com", "Sync", start, location=ZOOM_LINK)))
        path = self.calendar_file(session, "work.ics", calendar(
            event("h9-standup@google.com", "Standup", start, zone=EVENT_ZONE), zones=True))
        # Answers only after the fetch's own time limit.
        hanging = f"http://127.0.0.1:{port}/slow/120/basic.ics"
        session.write_config(**settings(offset_seconds=offset, daily_meeting=False,
                                        calendars=[hanging, str(path)]))
        program = session.start_program(env={"XDG_CACHE_HOME": session.root / "cache"})
        item = session.wait_for_item(program)

        menu = self.wait_for_menu(session, item, lambda menu: menu[0] == status_text(trigger),
                                  "the file's meeting on the status line")
        self.assertEqual(menu[1], f"Next meeting: Standup at {hh_mm(start)}")
        self.assert_rang_once_at(session, trigger)
        [notice] = self.wait_for_notices(session, 1, trigger)
        self.assertEqual(notice["summary"], f"Standup at {hh_mm(start)}")
        self.assertTrue(item.menu.click(item.menu.entry("Quit")))
        self.assert_exits_with_zero(program)


class TrayCalendarSlowSourceTest(TrayCalendarTest):
    def hanging_links(self, session, count):
        """Links to a loopback server that never answers them, and a way to see them asked."""
        _server, port = self.start_http_server(session, calendar())
        links = [f"http://127.0.0.1:{port}/slow/600/hanging-{i}.ics" for i in range(count)]

        def all_asked():
            log = urllib.request.urlopen(f"http://127.0.0.1:{port}/log", timeout=5).read().decode()
            return all(link.split(str(port))[1] in log for link in links)

        return links, all_asked

    def test_sigterm_and_quit_end_at_once_while_a_link_hangs_and_a_folder_reads_slowly(self):
        session = self.open_calendar_session()
        [link], asked = self.hanging_links(session, 1)
        folder = session.root / "calendars" / "slow"
        for i in range(4):
            write_atomically(folder / f"never-{i}.ics", NEVER_MATCHING)
        session.write_config(**settings(daily_meeting=False, calendars=[link, str(folder)]))
        for how in ("SIGTERM", "Quit"):
            with self.subTest(how=how):
                program = session.start_program(env={"XDG_CACHE_HOME": session.root / "cache"})
                item = session.wait_for_item(program)
                self.wait_for_menu(session, item, lambda menu: READING in menu, "the first read in the menu")
                session.wait_until(asked, STARTUP_LIMIT, "the fetch of the link")
                time.sleep(1.0)  # well into the folder's first file
                self.assertIn(READING, labels(item), "the reads still run")
                if how == "SIGTERM":
                    program.send_signal(signal.SIGTERM)
                else:
                    self.assertTrue(item.menu.click(item.menu.entry("Quit")))
                self.assert_exits_with_zero(program, limit=QUIT_LIMIT)

    def test_a_file_added_by_save_rings_though_two_links_hang(self):
        trigger, start, offset = meeting_soon(30)
        session = self.open_calendar_session()
        links, asked = self.hanging_links(session, 2)
        session.write_config(**settings(offset_seconds=offset, daily_meeting=False, calendars=links))
        program = session.start_program(env={"XDG_CACHE_HOME": session.root / "cache"})
        item = session.wait_for_item(program)
        session.wait_until(asked, STARTUP_LIMIT, "the fetches of both links")

        path = self.calendar_file(session, "added.ics", calendar(
            event("k2-planning@google.com", "Planning", start, zone=EVENT_ZONE), zones=True))
        item.menu.click(item.menu.entry("Open settings"))
        [window] = session.wait_until(lambda: settings_windows(session, program.pid), STARTUP_LIMIT,
                                      "the settings window")
        # Backwards from the first field: Close, Test sound, Save, the ring's two boxes, the
        # alarms' box, the daily meeting's box, the desktop's box, then the calendars; forwards from
        # there to Save.
        session.xdotool("windowfocus", "--sync", window)
        session.xdotool("key", "--clearmodifiers", *["shift+Tab"] * 9, "ctrl+End", "Return")
        session.xdotool("type", "--delay", "5", str(path))
        session.xdotool("key", "--clearmodifiers", *["Tab"] * 6, "space")
        config_file = session.config_dir / "config.json"
        session.wait_until(lambda: json.loads(config_file.read_text()).get("calendars") == links + [str(path)],
                           STARTUP_LIMIT, "the saved calendars")

        self.assert_rang_once_at(session, trigger)
        [notice] = self.wait_for_notices(session, 1, trigger)
        self.assertEqual(notice["summary"], f"Planning at {hh_mm(start)}")
        self.assertTrue(item.menu.click(item.menu.entry("Quit")))
        self.assert_exits_with_zero(program, limit=QUIT_LIMIT)


class TrayCalendarSuspendTest(TrayCalendarTest):
    def test_a_trigger_passed_while_stopped_rings_late_only_before_its_meeting(self):
        # SIGSTOP and SIGCONT stand in for a suspend: the wall clock runs on meanwhile.
        for resume_after_start in (False, True):
            with self.subTest(resume_after_start=resume_after_start):
                wait_past_midnight_if_near()
                # A meeting on the next whole minute at least 20 seconds away (room for a slow
                # start on a busy machine), rung 3 seconds before it.
                now = datetime.datetime.now()
                local_start = (now + datetime.timedelta(seconds=80)).replace(second=0, microsecond=0)
                if (local_start - now).total_seconds() > 80:
                    local_start -= datetime.timedelta(minutes=1)
                start = local_start.astimezone()
                trigger = trigger_of(start, 3)
                session = self.open_calendar_session()
                path = self.calendar_file(session, "work.ics", calendar(
                    event("a7-standup@google.com", "Standup", start, zone=EVENT_ZONE), zones=True))
                session.write_config(**settings(offset_seconds=3, calendars=[str(path)],
                                                daily_meeting=False, verbose=True))
                program = session.start_program()
                item = session.wait_for_item(program)
                self.wait_for_menu(session, item, lambda menu: menu[0] == status_text(trigger),
                                   "the meeting's trigger on the status line")
                time.sleep(max(0.0, trigger.timestamp() - 4 - time.time()))
                program.send_signal(signal.SIGSTOP)
                self.assertLess(time.time(), trigger.timestamp() - 1, "stopped too late, after the ring")
                resume_at = start.timestamp() + 2 if resume_after_start else trigger.timestamp() + 1.5
                time.sleep(max(0.0, resume_at - time.time()))
                program.send_signal(signal.SIGCONT)
                key = trigger.strftime(KEY_FORMAT)
                if resume_after_start:
                    # The first pass after the resume finds nothing ahead. (Whether it logs the
                    # missed ring depends on which comes first: that pass, or a calendar read,
                    # whose days begin now and so leave out the meeting that has begun.)
                    self.wait_for_menu(session, item,
                                       lambda menu: menu[0] == "Next trigger: " + NONE_AHEAD,
                                       "the first pass after the resume")
                    time.sleep(1.5)  # room for a wrong ring
                    self.assertEqual(session.player_calls(), [])
                    self.assertEqual(session.notification_server.notifications(), [])
                else:
                    [notice] = self.wait_for_notices(session, 1, trigger)
                    time.sleep(1.5)  # room for a wrong second ring
                    self.assertEqual(len(session.player_calls()), 1, session.player_calls())
                    self.assertGreaterEqual(session.player_calls()[0].time, resume_at, "rang while stopped")
                    self.assertEqual(notice["summary"], f"Standup at {hh_mm(start)}")
                    late = [line for line in program.stdout_lines() if " ring for " in line]
                    self.assertEqual(len(late), 1, program.stdout())
                    self.assertTrue(late[0].startswith(f"[varnolt] late ring for {key} "), late[0])
                session.close()


class TrayCalendarFailureTest(TrayCalendarTest):
    def test_broken_calendars_are_named_in_the_menu_and_the_good_one_rings(self):
        trigger, start, offset = meeting_soon(8)
        session = self.open_calendar_session()
        good = calendar(event("f6-standup@google.com", "Standup", start, location=MEET_LINK))
        # A sign-in page saved in place of the calendar, and a download that broke off.
        sign_in = self.calendar_file(session, "sign_in.ics",
                                     "<!DOCTYPE html>\n<html><body>Sign in</body></html>\n")
        cut = self.calendar_file(session, "cut.ics", good[:good.index("END:VEVENT")])
        path = self.calendar_file(session, "work.ics", good)
        session.write_config(**settings(offset_seconds=offset, daily_meeting=False, verbose=True,
                                        calendars=[str(sign_in), str(path), str(cut)]))
        program = session.start_program()
        item = session.wait_for_item(program)

        expected = [f"Next meeting: Standup at {hh_mm(start)}",
                    "Calendar sign_in.ics: not an iCalendar file (it does not begin with "
                    "BEGIN:VCALENDAR)",
                    "Calendar cut.ics: the calendar is cut short (END:VEVENT is missing)"]
        menu = self.wait_for_menu(session, item, lambda menu: menu[1:4] == expected,
                                  "the broken calendars in the menu")
        self.assertEqual(menu[0], status_text(trigger))
        self.assert_rang_once_at(session, trigger)
        [notice] = self.wait_for_notices(session, 1, trigger)
        self.assertEqual(notice["summary"], f"Standup at {hh_mm(start)}")
        self.assertTrue(program.running(), f"ended with {program.returncode}: {program.stderr()!r}")
        log = program.stdout().splitlines()
        for line in expected[1:]:
            self.assertIn("[varnolt] " + line, log)


class TrayCalendarAlarmTest(TrayCalendarTest):
    def test_an_events_own_alarm_rings_as_well_as_the_lead_time(self):
        """With calendar_event_alarms the event's VALARM rings besides the lead time: one 75
        seconds before the start, then the lead time's 10 seconds before it; a second alarm
        less than a minute after the first rings with it, and an e-mail alarm not at all."""
        wait_past_midnight_if_near()
        start = (datetime.datetime.now().replace(microsecond=0) +
                 datetime.timedelta(seconds=95)).astimezone()
        alarm = trigger_of(start, 75)
        lead = trigger_of(start, 10)
        lines = event("alarmed@example.com", "Design review", start, location=MEET_LINK)
        lines[-1:-1] = ["BEGIN:VALARM", "ACTION:DISPLAY", "DESCRIPTION:Design review",
                        "TRIGGER:-PT75S", "END:VALARM",
                        "BEGIN:VALARM", "ACTION:AUDIO", "TRIGGER:-PT40S", "END:VALARM",
                        "BEGIN:VALARM", "ACTION:EMAIL", "SUMMARY:Design review",
                        "DESCRIPTION:Design review", "ATTENDEE:mailto:alex@example.com",
                        "TRIGGER:-PT30S", "END:VALARM"]
        session = self.open_calendar_session()
        path = self.calendar_file(session, "work.ics", calendar(lines))
        session.write_config(**settings(offset_seconds=10, calendars=[str(path)], daily_meeting=False,
                                        calendar_event_alarms=True))
        program = session.start_program()
        item = session.wait_for_item(program)
        self.wait_for_menu(session, item, lambda menu: menu[0] == status_text(alarm),
                           "the alarm as the next trigger")

        self.assert_rang_once_at(session, alarm)
        self.wait_for_menu(session, item, lambda menu: menu[0] == status_text(lead),
                           "the lead time as the next trigger after the alarm")
        self.assert_rang_once_at(session, lead, earlier_rings=1)
        first, second = self.wait_for_notices(session, 2, lead)
        for notice in (first, second):
            self.assertEqual(notice["summary"], f"Design review at {hh_mm(start)}")
            self.assertEqual(notice["actions"], JOIN_ACTIONS)
        self.assertTrue(first["body"].startswith("It begins in 7"), first["body"])
        self.assertTrue(second["body"].startswith("It begins in 1"), second["body"])
        apart = session.player_calls()[1].time - session.player_calls()[0].time
        self.assertAlmostEqual(apart, 65, delta=1.5)
        time.sleep(max(0.0, start.timestamp() + 2 - time.time()))
        self.assertEqual(len(session.player_calls()), 2, session.player_calls())
        self.assertEqual(len(session.notification_server.notifications()), 2)
        self.assertTrue(program.running(), f"ended with {program.returncode}: {program.stderr()!r}")


if __name__ == "__main__":
    import unittest

    unittest.main()
