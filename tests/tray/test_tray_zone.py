"""A change of the machine's time zone while the tray runs: the program, started in a mount
namespace of its own whose /etc/localtime is a copy of a zone file, sees the copy rewritten
in place from UTC to Asia/Tokyo (as timedatectl set-timezone or a desktop's automatic zone
change it for the whole machine), and from its next pass on rings the fixed meeting at the
Tokyo clock time and shows a calendar meeting's start on the Tokyo clock."""

import datetime
import os
import shutil
import subprocess
import time
import unittest
import zoneinfo
from pathlib import Path

from harness.session import program_binary
from test_tray_dbus import TraySessionTest, settings, title_text, wait_for_first_pass

ZONEINFO = Path("/usr/share/zoneinfo")
BEFORE = "UTC"
AFTER = "Asia/Tokyo"
# The longest wait of a pass, and a margin: the change shows within one pass.
ONE_PASS_LIMIT = 30.0 + 5.0
RING_LIMIT = 10.0


def private_zone_command(zone_file):
    """The argument list that runs the program with `zone_file` bind-mounted on /etc/localtime
    in a mount namespace of its own; skips where that cannot be done here."""
    unshare = shutil.which("unshare")
    if unshare is None:
        raise unittest.SkipTest("unshare is not installed")
    if os.geteuid() != 0:
        raise unittest.SkipTest("a private mount of /etc/localtime needs root")
    probe = subprocess.run([unshare, "-m", "--propagation", "private", "sh", "-c",
                            'mount --bind "$0" /etc/localtime', str(zone_file)],
                           capture_output=True, text=True)
    if probe.returncode != 0:
        raise unittest.SkipTest(f"no private mount namespace here: {probe.stderr.strip()}")
    # exec all the way, so that the program keeps this process's id.
    return [unshare, "-m", "--propagation", "private", "sh", "-c",
            'mount --bind "$0" /etc/localtime && exec "$@"', str(zone_file), str(program_binary())]


def rewrite_in_place(path, zone):
    """Replaces the file's bytes without a new file: the mount still shows it. glibc takes a
    file of the same inode and modification second for unchanged, so the first copy is dated
    an hour back."""
    with open(path, "r+b") as target:
        target.write((ZONEINFO / zone).read_bytes())
        target.truncate()


def one_event(summary, start):
    return ("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Varnolt tests//EN\r\nBEGIN:VEVENT\r\n"
            f"UID:{summary}@example.com\r\nDTSTAMP:20260101T000000Z\r\n"
            f"DTSTART:{start.astimezone(datetime.timezone.utc):%Y%m%dT%H%M%SZ}\r\nDURATION:PT30M\r\n"
            f"SUMMARY:{summary}\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n")


class TrayZoneChangeTest(TraySessionTest):
    def test_the_fixed_meeting_follows_a_zone_change_within_one_pass(self):
        # A trigger on a whole second about 70 s from now, for a meeting on a whole minute
        # given in Tokyo's clock time.
        now = datetime.datetime.now(datetime.timezone.utc)
        trigger = now.replace(microsecond=0) + datetime.timedelta(seconds=70)
        meeting = (trigger + datetime.timedelta(seconds=60)).replace(second=0) \
            + datetime.timedelta(minutes=1)
        offset = int((meeting - trigger).total_seconds())
        tokyo = zoneinfo.ZoneInfo(AFTER)
        meeting_time = meeting.astimezone(tokyo).strftime("%H:%M")

        # A calendar meeting three hours on, at an instant: its clock time moves with the zone.
        review = (now + datetime.timedelta(hours=3)).replace(second=0, microsecond=0)

        session = self.open_session()
        zone_file = session.root / "localtime"
        zone_file.write_bytes((ZONEINFO / BEFORE).read_bytes())
        hour_ago = time.time() - 3600
        os.utime(zone_file, (hour_ago, hour_ago))
        command = private_zone_command(zone_file)
        calendar_file = session.root / "review.ics"
        calendar_file.write_text(one_event("Review", review))
        session.write_config(**settings(meeting_time=meeting_time, offset_seconds=offset,
                                        calendars=[str(calendar_file)]))
        session.install_ring()
        session.write_fake_player("ffplay")
        program = session.start_program(*command[1:], "--verbose", binary=command[0],
                                        env={"TZ": None})
        item = session.wait_for_item(program)

        # In UTC the same clock time is another instant: that trigger shows first.
        # In UTC the fixed meeting's clock time is another instant, nine hours on, so the
        # calendar meeting's trigger comes first; its start shows on the UTC clock.
        title, _ = wait_for_first_pass(session, item)
        review_trigger = review - datetime.timedelta(seconds=offset)
        self.assertEqual(title, title_text(review_trigger.replace(tzinfo=None)))
        utc_line = f"Next meeting: Review at {review.astimezone(datetime.timezone.utc):%H:%M}"
        session.wait_until(lambda: item.menu.layout()[1].label == utc_line, ONE_PASS_LIMIT,
                           f"{utc_line!r} in the menu")

        rewrite_in_place(zone_file, AFTER)
        # Within one pass the menu shows the Tokyo clock, and the title the fixed meeting's
        # trigger on it, now the earliest.
        tokyo_line = f"Next meeting: Review at {review.astimezone(tokyo):%H:%M}"
        session.wait_until(lambda: item.menu.layout()[1].label == tokyo_line, ONE_PASS_LIMIT,
                           f"{tokyo_line!r} in the menu; shown: {item.menu.layout()[1].label!r}")
        in_tokyo = trigger.astimezone(tokyo).replace(tzinfo=None)
        session.wait_until(lambda: item.tooltip.title == title_text(in_tokyo), ONE_PASS_LIMIT,
                           f"the Tokyo trigger {in_tokyo} in the title; shown: {item.tooltip.title!r}")

        # It rings once, in the last second before that instant.
        session.wait_until(session.player_calls, trigger.timestamp() - time.time() + RING_LIMIT,
                           "the ring at the Tokyo trigger")
        time.sleep(max(0.0, trigger.timestamp() + 2.5 - time.time()))
        calls = session.player_calls()
        self.assertEqual(len(calls), 1, calls)
        self.assertGreaterEqual(calls[0].time, trigger.timestamp() - 1.0, "rang too early")
        self.assertLessEqual(calls[0].time, trigger.timestamp() + 0.05, "rang after the trigger")
        self.assertIn(f"triggering ring for {in_tokyo:%Y-%m-%dT%H:%M:%S}", program.stdout())


if __name__ == "__main__":
    unittest.main()
