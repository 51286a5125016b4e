"""The day at a glance in the tray: with calendars set, the menu lists the meetings left
today under the status (a click on one with a link joins it; one without is greyed) and the
tool tip's description counts down to the next meeting; without calendars both stay as they
were. The program runs in a zone where it is about noon, so no case meets midnight."""

import datetime
import math
import time

import dbus

from test_tray_calendar import MEET_LINK, TrayCalendarTest, calendar, event, labels
from test_tray_dbus import STARTUP_LIMIT, settings

# How often the program looks at its calendar files again (CALENDAR_FILE_CHECK), and how
# long past that a change may take to show.
FILE_CHECK_SECONDS = 20
CHANGE_LIMIT = FILE_CHECK_SECONDS + 5.0
OPEN_LIMIT = 5.0


def noon_zone():
    """A fixed-offset zone (its TZ name, its tzinfo) in which it is now between 12:00 and
    12:59."""
    hours = (12 - datetime.datetime.now(datetime.timezone.utc).hour + 11) % 24 - 11
    name = "Etc/GMT" if hours == 0 else f"Etc/GMT{'-' if hours > 0 else '+'}{abs(hours)}"
    return name, datetime.timezone(datetime.timedelta(hours=hours))


def on_minute(moment):
    return moment.replace(second=0, microsecond=0)


class TrayDayMenuTest(TrayCalendarTest):
    def start_with_calendar(self, *events, **changes):
        """A session whose program reads one calendar file of `events`, in the noon zone."""
        session = self.open_calendar_session()
        path = self.calendar_file(session, "work.ics", calendar(*events))
        session.write_config(**settings(**{"daily_meeting": False, "calendars": [str(path)],
                                           **changes}))
        program = session.start_program(env={"TZ": self.zone_name})
        return session, path, program, session.wait_for_item(program)

    def setUp(self):
        self.zone_name, self.zone = noon_zone()

    def hh_mm(self, moment):
        return f"{moment.astimezone(self.zone):%H:%M}"

    def test_the_days_meetings_under_the_status_join_their_own_links(self):
        now = datetime.datetime.now(self.zone)
        under_way = on_minute(now) - datetime.timedelta(minutes=5)
        retro = on_minute(now) + datetime.timedelta(minutes=40)
        session, _path, program, item = self.start_with_calendar(
            event("d1-review@google.com", "Design review", under_way, location=MEET_LINK),
            event("d1-retro@google.com", "Retro & planning_notes", retro),
            # Tomorrow's: not listed while today has meetings left.
            event("d1-tomorrow@google.com", "Standup", retro + datetime.timedelta(days=1),
                  location=MEET_LINK))
        until = self.hh_mm(under_way + datetime.timedelta(minutes=30))
        review_line = f"Now: Design review (until {until})"
        retro_line = f"{self.hh_mm(retro)} Retro & planning_notes"
        menu = self.wait_for_menu(session, item, lambda menu: review_line in menu,
                                  "the meeting under way in the menu")
        self.assertEqual(menu[1:5], [f"Next meeting: Retro & planning_notes at {self.hh_mm(retro)}",
                                     review_line, retro_line, ""])
        self.assertEqual(menu[5:], ["Open settings", "Config help", "Test sound", "Quit"])

        entries = item.menu.layout()
        review, retro_entry = entries[2], entries[3]
        self.assertTrue(review.enabled, "a meeting with a link is joined from the menu")
        self.assertFalse(retro_entry.enabled, "a meeting without a link is greyed")
        # The "&" and "_" show as written on GTK's panels and on dbusmenu-qt's.
        self.assertEqual(retro_entry.label, f"{self.hh_mm(retro)} Retro _\u200b& planning__notes")
        self.assertEqual(retro_entry.qt_panel_label, (retro_line, "\u200b"))

        self.assertTrue(item.menu.click(retro_entry))
        self.assertTrue(item.menu.click(review))
        session.wait_until(lambda: session.opener_calls(), OPEN_LIMIT, "the meeting's link opened")
        time.sleep(0.5)
        self.assertEqual(session.opener_calls(), [[MEET_LINK]], "only the enabled entry opens")
        # The tool tip's title stays the status; its description names the meeting under way.
        tip = item.tooltip
        self.assertTrue(tip.title.startswith("Varnolt \u2014 Next trigger: "), tip.title)
        self.assertEqual(tip.description, "Design review now")
        self.assertTrue(program.running(), program.stderr())

    def test_the_tool_tip_counts_the_minutes_and_tells_the_host_each_minute(self):
        # A start that the count reaches a minute boundary of a few seconds from now.
        start = datetime.datetime.now(self.zone).replace(microsecond=0) + datetime.timedelta(
            minutes=10, seconds=8)
        session, _path, _program, item = self.start_with_calendar(
            event("d2-standup@google.com", "Standup", start, location=MEET_LINK))
        session.client.record_signals(item.service)

        def counted():
            return f"Standup in {math.ceil((start.timestamp() - time.time()) / 60)} minutes"

        def shows_count():
            before = counted()
            shown = item.tooltip.description
            return shown if shown in (before, counted()) else None

        first = session.wait_until(shows_count, STARTUP_LIMIT, "the countdown in the tool tip")
        self.assertIn(first, ("Standup in 11 minutes", "Standup in 10 minutes"))
        told = len(session.client.signals_named("NewToolTip"))
        boundary = start.timestamp() - 600
        session.wait_until(lambda: item.tooltip.description == "Standup in 10 minutes",
                           max(boundary - time.time(), 0) + 2.0, "the count one minute on")
        self.assertLess(time.time(), boundary + 2.0, "the count changed late")
        self.assertGreater(len(session.client.signals_named("NewToolTip")), told,
                           "hosts are told of the new description")
        self.assertEqual([line for line in labels(item) if line.startswith(self.hh_mm(start))],
                         [f"{self.hh_mm(start)} Standup"])

    def test_an_open_menu_changes_at_most_once_a_minute_and_in_full_once_closed(self):
        now = datetime.datetime.now(self.zone)
        first = on_minute(now) + datetime.timedelta(minutes=30)
        session, _path, _program, item = self.start_with_calendar(
            event("d3-sync@google.com", "Sync", first))
        first_line = f"{self.hh_mm(first)} Sync"
        self.wait_for_menu(session, item, lambda menu: first_line in menu, "the day's meeting")
        # The host opens the menu (AboutToShow, then "opened") and keeps it open.
        menu = item.menu._menu
        menu.AboutToShow(dbus.Int32(0))
        menu.Event(dbus.Int32(0), "opened", dbus.Int32(0, variant_level=1), dbus.UInt32(0))
        later = first + datetime.timedelta(minutes=15)
        self.calendar_file(session, "work.ics", calendar(
            event("d3-sync@google.com", "Sync", first), event("d3-demo@google.com", "Demo", later)))
        later_line = f"{self.hh_mm(later)} Demo"
        # Long enough for the program to have read the rewritten file.
        time.sleep(CHANGE_LIMIT)
        shown = [entry.shown_label for entry in item.menu.layout(about_to_show=False)]
        self.assertIn(first_line, shown)
        self.assertNotIn(later_line, shown, "the open menu's list changed within a minute")
        menu.Event(dbus.Int32(0), "closed", dbus.Int32(0, variant_level=1), dbus.UInt32(0))
        session.wait_until(
            lambda: later_line in [e.shown_label for e in item.menu.layout(about_to_show=False)],
            1.0, "the held change once the menu closed")


class TrayDayMenuWithoutCalendarsTest(TrayCalendarTest):
    def test_without_calendars_the_menu_and_tool_tip_stay_as_they_were(self):
        zone_name, zone = noon_zone()
        session = self.open_calendar_session()
        # The fixed meeting rings later today: still no list of the day without calendars.
        meeting = datetime.datetime.now(zone) + datetime.timedelta(minutes=20)
        session.write_config(**settings(meeting_time=f"{meeting:%H:%M}", offset_seconds=60))
        program = session.start_program(env={"TZ": zone_name})
        item = session.wait_for_item(program)
        session.wait_until(lambda: item.tooltip.title.startswith("Varnolt \u2014 Next trigger: "),
                           STARTUP_LIMIT, "the first pass")
        entries = labels(item)
        self.assertEqual(len(entries), 6, entries)
        self.assertEqual(entries[1:], ["", "Open settings", "Config help", "Test sound", "Quit"])
        self.assertEqual(item.tooltip.description, "")
