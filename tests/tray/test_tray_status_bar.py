"""A status bar's modes with a tray running: --watch takes its lines from the tray's agenda
and --join-next has the tray open the link (answering a ring that plays until answered), both
over the instance socket; --next reads the calendars itself. The tray keeps a calendar's last good read when its file goes, while a
start that reads for itself finds nothing: what each prints tells where it came from."""

import datetime
import json
import signal
import socket
import time

from test_tray_calendar import OPEN_LIMIT, ZOOM_LINK, TrayCalendarTest, calendar, event, hh_mm
from test_tray_dbus import EXIT_LIMIT, STARTUP_LIMIT, settings, wait_past_midnight_if_near
from test_tray_instance import instance_name
from test_tray_reminder import (ANSWER_LIMIT, GAP_SLACK, LINK, PLAY_SECONDS, REPEAT_GAP, WINDOW_LIMIT,
                                ReminderSessionTest)
from test_tray_reminder import labels as reminder_labels

NONE_LINE = "No meeting in the next 8 days"


class TrayStatusBarTest(TrayCalendarTest):
    def test_watch_and_join_next_ask_the_running_tray(self):
        wait_past_midnight_if_near()
        start = (datetime.datetime.now().astimezone().replace(second=0, microsecond=0)
                 + datetime.timedelta(minutes=40))
        session = self.open_calendar_session()
        path = self.calendar_file(session, "work.ics", calendar(
            event("bar-1@google.com", "Standup", start, location=f"Zoom: {ZOOM_LINK}")))
        session.write_config(**settings(calendars=[str(path)], daily_meeting=False))
        program = session.start_program("--verbose")
        item = session.wait_for_item(program)
        self.wait_for_menu(session, item, lambda menu: any("Standup" in line for line in menu),
                           "the calendar's meeting in the menu")
        # The tray keeps its read; a start of its own would find no calendar at all.
        path.unlink()

        alone = session.start_program("--next", "--json")
        self.assertEqual(alone.wait_exit(EXIT_LIMIT), 0, alone.stderr())
        self.assertEqual(json.loads(alone.stdout())["text"], NONE_LINE)

        # The tray's answer on its socket: the reply byte, then the line.
        with socket.socket(socket.AF_UNIX) as connection:
            connection.settimeout(5)
            connection.connect(b"\0" + instance_name(session.config_dir).encode())
            connection.sendall(b"REQUEST=NEXT_JSON\n")
            connection.shutdown(socket.SHUT_WR)
            answer = b""
            while chunk := connection.recv(4096):
                answer += chunk
        self.assertTrue(answer.startswith(b"!"), answer)
        line = json.loads(answer[1:].decode())
        self.assertEqual(line, {"text": f"{hh_mm(start)} Standup", "tooltip": line["tooltip"],
                                "class": "later", "start": f"{start:%Y-%m-%dT%H:%M:%S}",
                                "link": ZOOM_LINK, "title": "Standup"})

        watch = session.start_program("--watch", "--json")
        session.wait_until(lambda: watch.stdout_lines() or not watch.running(), STARTUP_LIMIT,
                           "the watch's first line")
        self.assertEqual(json.loads(watch.stdout_lines()[0]), line)
        watch.send_signal(signal.SIGTERM)
        self.assertEqual(watch.wait_exit(EXIT_LIMIT), 0, watch.stderr())

        join = session.start_program("--join-next")
        self.assertEqual(join.wait_exit(EXIT_LIMIT), 0, join.stderr())
        session.wait_until(session.opener_calls, OPEN_LIMIT, "the tray's opener")
        time.sleep(1.0)  # room for a wrong second open
        self.assertEqual(session.opener_calls(), [[ZOOM_LINK]])
        self.assertIn("joining the next meeting, as asked", program.stdout())
        # Neither request opened the settings window, as an activation would.
        self.assertNotIn("a later start asked for the settings window", program.stdout())
        self.assertTrue(program.running(), program.stderr())


class TrayStatusBarRingTest(ReminderSessionTest):
    def test_join_next_answers_a_ring_that_plays_until_answered(self):
        session = self.open_session(watcher=True)
        trigger, meeting = self.open_answer_session(session, repeat_ring=True, reminder_window=False,
                                                    meeting_link=LINK)
        program = session.start_program("--verbose")
        item = session.wait_for_item(program)
        self.wait_for_plays(session, 1, trigger.timestamp() - time.time() + WINDOW_LIMIT)
        session.wait_until(lambda: "Stop ringing" in reminder_labels(item), ANSWER_LIMIT,
                           "Stop ringing in the menu")

        join = session.start_program("--join-next")
        self.assertEqual(join.wait_exit(EXIT_LIMIT), 0, join.stderr())
        session.wait_until(session.opener_calls, ANSWER_LIMIT, "the opener's start")
        session.wait_until(lambda: "Stop ringing" not in reminder_labels(item), ANSWER_LIMIT,
                           "Stop ringing gone")
        self.assertIn("ring answered: join", program.stdout())
        self.assert_no_play_for(session, PLAY_SECONDS + REPEAT_GAP + GAP_SLACK, "a play after the join")
        self.assertEqual(session.opener_calls(), [[LINK]])
