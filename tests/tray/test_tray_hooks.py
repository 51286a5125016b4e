"""What else a ring does: the user's ring command, started at each ring and each join with
the meeting in its environment (a fake command records what it got), its failure shown once
however often it fails, and the media players on the session bus paused at the ring (fake
MPRIS players record what they are asked)."""

import datetime
import signal
import time

from test_tray_calendar import EVENT_ZONE, calendar, event, meeting_soon, write_atomically
from test_tray_dbus import (TraySessionTest, default_meeting_time, schedule_trigger_soon, settings,
                            wait_for_first_pass)

ZOOM_LINK = "https://us02web.zoom.us/j/85512345678?pwd=bXlQd2RzZUFaNnBnSTdoZz09"
ISO_FORMAT = "%Y-%m-%dT%H:%M:%S"
RING_COMMAND_FAILED = "The ring command failed"
# Failure limits only.
RING_LIMIT = 10.0
HOOK_LIMIT = 5.0


class TrayHookTest(TraySessionTest):
    def open_hook_session(self, hook_status=0):
        """A session with a ring, a fake player, opener and hook, and a notification double
        that shows actions."""
        session = self.open_session()
        session.install_ring()
        session.write_fake_player("ffplay")
        session.write_fake_opener()
        session.write_fake_hook(status=hook_status)
        session.start_notification_server(capabilities=("body", "actions"))
        return session

    def calendar_file(self, session, *events):
        path = session.root / "calendars" / "work.ics"
        write_atomically(path, calendar(*events, zones=False))
        return path

    def wait_for_hook_calls(self, session, count, limit):
        session.wait_until(lambda: len(session.hook_calls()) >= count, limit, f"{count} start(s) of the hook")
        return session.hook_calls()


class TrayRingCommandTest(TrayHookTest):
    def test_a_ring_and_the_join_from_its_notification_start_the_command_with_the_meeting(self):
        trigger, start, offset = meeting_soon(6)
        # Quotes, a shell's words, a line break and more than a menu shows: no shell reads it,
        # so the command gets the summary as the calendar has it.
        title = 'Design "review" $(touch pwned); `id`\nsecond line ' + "x" * 100
        session = self.open_hook_session()
        path = self.calendar_file(session, event("r1-review@example.com", title, start, zone=EVENT_ZONE,
                                                 location=f"Zoom: {ZOOM_LINK}"))
        session.write_config(**settings(offset_seconds=offset, calendars=[str(path)], daily_meeting=False,
                                        ring_command=["ring-hook", "--from", "varnolt *"]))
        program = session.start_program("--verbose")
        session.wait_for_item(program)

        [ring] = self.wait_for_hook_calls(session, 1, trigger.timestamp() - time.time() + RING_LIMIT)
        meeting_env = {"VARNOLT_TITLE": title, "VARNOLT_START": start.astimezone().strftime(ISO_FORMAT),
                       "VARNOLT_LINK": ZOOM_LINK}
        self.assertEqual(ring, {"args": ["--from", "varnolt *"], "env": {**meeting_env, "VARNOLT_EVENT": "ring"}})
        self.assertEqual(len(session.player_calls()), 1, "the ring played")

        server = session.notification_server
        session.wait_until(server.notifications, RING_LIMIT, "the ring's notification")
        notice = server.notifications()[0]
        server.invoke_action(session.client, notice["id"], "join")
        session.wait_until(session.opener_calls, HOOK_LIMIT, "the opener's start")
        calls = self.wait_for_hook_calls(session, 2, HOOK_LIMIT)
        time.sleep(1.0)  # room for a wrong third start
        self.assertEqual(session.hook_calls(), calls)
        self.assertEqual(calls[1], {"args": ["--from", "varnolt *"], "env": {**meeting_env, "VARNOLT_EVENT": "join"}})
        self.assertEqual(list(session.root.rglob("pwned")), [])
        self.assertNotIn(RING_COMMAND_FAILED, [n["summary"] for n in server.notifications()])

    def test_the_menus_join_of_the_fixed_meeting_starts_the_command_as_a_join(self):
        session = self.open_hook_session()
        meeting_time = default_meeting_time()
        session.write_config(**settings(meeting_time=meeting_time, meeting_link=ZOOM_LINK,
                                        ring_command=["ring-hook"]))
        program = session.start_program()
        item = session.wait_for_item(program)
        wait_for_first_pass(session, item)
        self.assertEqual(session.hook_calls(), [], "started before any ring or join")

        item.menu.click(item.menu.entry("Join meeting"))
        session.wait_until(session.opener_calls, HOOK_LIMIT, "the opener's start")
        [join] = self.wait_for_hook_calls(session, 1, HOOK_LIMIT)
        # No ring came: the join is for today's fixed meeting until a quarter of an hour after
        # it began, then for tomorrow's.
        now = datetime.datetime.now()
        hour, minute = (int(part) for part in meeting_time.split(":"))
        meeting = now.replace(hour=hour, minute=minute, second=0, microsecond=0)
        if meeting + datetime.timedelta(minutes=15) <= now:
            meeting += datetime.timedelta(days=1)
        self.assertEqual(join, {"args": [], "env": {"VARNOLT_TITLE": "Meeting", "VARNOLT_LINK": ZOOM_LINK,
                                                    "VARNOLT_START": meeting.strftime(ISO_FORMAT),
                                                    "VARNOLT_EVENT": "join"}})

    def test_a_failing_command_is_shown_once_however_many_rings_start_it(self):
        trigger, start, offset = meeting_soon(6)
        # Three meetings four seconds apart: three rings.
        starts = [start + datetime.timedelta(seconds=4 * i) for i in range(3)]
        session = self.open_hook_session(hook_status=3)
        path = self.calendar_file(session, *(event(f"f{i}@example.com", f"Meeting {i}", moment)
                                             for i, moment in enumerate(starts)))
        session.write_config(**settings(offset_seconds=offset, calendars=[str(path)], daily_meeting=False,
                                        ring_command=["ring-hook"]))
        program = session.start_program()
        session.wait_for_item(program)

        last_trigger = trigger + datetime.timedelta(seconds=8)
        calls = self.wait_for_hook_calls(session, 3, last_trigger.timestamp() - time.time() + RING_LIMIT)
        self.assertEqual([call["env"]["VARNOLT_TITLE"] for call in calls], ["Meeting 0", "Meeting 1", "Meeting 2"])
        self.assertEqual(len(session.player_calls()), 3)
        server = session.notification_server
        session.wait_until(lambda: RING_COMMAND_FAILED in [n["summary"] for n in server.notifications()],
                           HOOK_LIMIT, "the failure's notification")
        time.sleep(2.0)  # room for a wrong second one
        failures = [n for n in server.notifications() if n["summary"] == RING_COMMAND_FAILED]
        self.assertEqual([n["body"] for n in failures],
                         ["ring-hook ended with status 3\nLater failures are not shown until Varnolt starts again."])
        self.assertTrue(program.running())

    def test_a_command_that_cannot_start_is_shown_and_the_ring_goes_on(self):
        trigger, config = schedule_trigger_soon(4)
        session = self.open_hook_session()
        session.write_config(**{**config, "ring_command": ["varnolt-no-such-hook", "x"]})
        program = session.start_program()
        session.wait_for_item(program)
        server = session.notification_server
        session.wait_until(lambda: RING_COMMAND_FAILED in [n["summary"] for n in server.notifications()],
                           trigger.timestamp() - time.time() + RING_LIMIT, "the failure's notification")
        [failure] = [n for n in server.notifications() if n["summary"] == RING_COMMAND_FAILED]
        self.assertEqual(failure["body"], "cannot start varnolt-no-such-hook: No such file or directory\n"
                                          "Later failures are not shown until Varnolt starts again.")
        self.assertEqual(len(session.player_calls()), 1)
        self.assertTrue(any(n["summary"].startswith("Meeting at ") for n in server.notifications()))


class TrayMediaPauseTest(TrayHookTest):
    def open_player_session(self, **changes):
        """A ring about 6 seconds away with `changes` to the settings, and three players: one
        playing, one paused, and one playing that hangs (stopped with SIGSTOP) before the ring."""
        trigger, config = schedule_trigger_soon(6)
        config.update(changes)
        session = self.open_session()
        session.write_config(**config)
        session.install_ring()
        session.write_fake_player("ffplay")
        session.start_notification_server()
        playing = session.start_media_player("fake_music", "Playing")
        paused = session.start_media_player("fake_video", "Paused")
        hung = session.start_media_player("fake_hung", "Playing")
        hung.send_signal(signal.SIGSTOP)
        self.addCleanup(lambda: hung.running() and hung.send_signal(signal.SIGCONT))
        return trigger, session, playing, paused

    def test_the_ring_pauses_only_the_playing_players_and_never_resumes_them(self):
        trigger, session, playing, paused = self.open_player_session(pause_media_at_ring=True)
        program = session.start_program("--verbose")
        item = session.wait_for_item(program)
        wait_for_first_pass(session, item)
        self.assertEqual(playing.status_queries(), [], "asked before the ring")

        session.wait_until(lambda: playing.controls(), trigger.timestamp() - time.time() + RING_LIMIT,
                           "the playing player's Pause")
        [pause] = [e for e in playing.events() if e["event"] == "Pause"]
        self.assertGreaterEqual(pause["time"], trigger.timestamp() - 1.0, "paused before the ring")
        # A player that hangs holds up neither the others nor the ring's notification.
        server = session.notification_server
        session.wait_until(server.notifications, HOOK_LIMIT, "the ring's notification")
        self.assertLess(server.notifications()[0]["time"], trigger.timestamp() + 3.0)
        time.sleep(3.0)  # room for a wrong resume
        self.assertEqual(playing.controls(), ["Pause"])
        self.assertEqual(len(paused.status_queries()), 1, "the paused player was asked")
        self.assertEqual(paused.controls(), [])
        self.assertIn("pausing the media player org.mpris.MediaPlayer2.fake_music", program.stdout())
        self.assertTrue(item.menu.layout()[0].label.startswith("Next trigger: "))

    def test_without_the_key_no_player_is_asked(self):
        trigger, session, playing, paused = self.open_player_session()
        program = session.start_program()
        session.wait_for_item(program)
        session.wait_until(session.player_calls, trigger.timestamp() - time.time() + RING_LIMIT, "the ring")
        time.sleep(2.0)
        self.assertEqual(playing.events()[1:], [])
        self.assertEqual(paused.events()[1:], [])


if __name__ == "__main__":
    import unittest

    unittest.main()
