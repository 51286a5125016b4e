"""Joining the meeting from the tray: the ring's notification with its Join button (or the
link in its body where the server shows no actions), the click on it, the menu's Join
meeting entry, and the join at the ring, each through a fake xdg-open that records its
arguments."""

import datetime
import signal
import time

from test_tray_dbus import (STARTUP_LIMIT, TraySessionTest, schedule_trigger_soon, settings,
                            wait_for_first_pass, wait_past_midnight_if_near)

ZOOM_LINK = "https://us02web.zoom.us/j/85512345678?pwd=bXlQd2RzZUFaNnBnSTdoZz09"
# Shell-hostile text that must reach the opener as one argument, as written.
HOSTILE_LINK = "https://meet.example.org/room;$(touch${IFS}pwned)&x=`id`|y"
JOIN_ACTIONS = ["join", "Join", "default", "Join"]
MENU_WITHOUT_LINK = ["", "Open settings", "Config help", "Test sound", "Quit"]
# Failure limits only.
OPEN_LIMIT = 5.0


def labels(item):
    return [entry.label for entry in item.menu.layout()][1:]


class TrayMeetingSessionTest(TraySessionTest):
    def open_join_session(self, capabilities=("body", "actions"), lead_seconds=4, opener=True,
                          **changes):
        """A ring about `lead_seconds` away, a notification double with `capabilities`, the
        settings' `changes` and, unless told, a fake opener. Returns (trigger, meeting, session)."""
        trigger, config = schedule_trigger_soon(lead_seconds)
        config.update(changes)
        session = self.open_session()
        session.write_config(**config)
        session.install_ring()
        session.write_fake_player("ffplay")
        if opener:
            session.write_fake_opener()
        session.start_notification_server(capabilities=capabilities)
        meeting = trigger + datetime.timedelta(seconds=config["offset_seconds"])
        return trigger, meeting, session

    def wait_for_ring_notice(self, session, trigger):
        server = session.notification_server
        limit = max(trigger.timestamp() - time.time(), 0) + 10
        session.wait_until(lambda: server.notifications(), limit, "the ring's notification")
        return server.notifications()[0]

    def begins_in(self, trigger, meeting):
        seconds = round((meeting - trigger).total_seconds())
        soon = f"{seconds} seconds" if seconds < 120 else f"{seconds // 60} minutes"
        return f"It begins in {soon}."


class TrayJoinNotificationTest(TrayMeetingSessionTest):
    def test_join_and_a_click_on_the_notification_open_the_link_once_and_close_it(self):
        for key in ("join", "default"):
            with self.subTest(key=key):
                trigger, meeting, session = self.open_join_session(meeting_link=ZOOM_LINK)
                program = session.start_program("--verbose")
                session.wait_for_item(program)
                notice = self.wait_for_ring_notice(session, trigger)
                self.assertEqual(notice["actions"], JOIN_ACTIONS)
                # Where the server draws no button (mako), the body says what a click does.
                self.assertEqual(notice["body"], self.begins_in(trigger, meeting) + "\nClick to join")
                self.assertEqual(session.opener_calls(), [], "opened before the click")

                server = session.notification_server
                # Another program's notification: its clicks are not the ring's.
                server.invoke_action(session.client, notice["id"] + 100, key)
                server.invoke_action(session.client, notice["id"], key)
                session.wait_until(session.opener_calls, OPEN_LIMIT, "the opener's start")
                session.wait_until(lambda: notice["id"] in server.closed_ids(), OPEN_LIMIT,
                                   "the notification closed after the join")
                # The same click again (a server that sends both keys) opens nothing more.
                server.invoke_action(session.client, notice["id"], "join")
                time.sleep(1.0)
                self.assertEqual(session.opener_calls(), [[ZOOM_LINK]])
                self.assertEqual(len(session.player_calls()), 1, "the ring played first")
                session.close()

    def test_without_actions_the_body_ends_with_the_link(self):
        webinar = "https://zoom.us/w/91234567890?tk=Xy1&pwd=ZXh<1>"
        cases = [(("body",), ZOOM_LINK, ZOOM_LINK),
                 # A server that reads markup gets the link's "&", "<" and ">" escaped.
                 (("body", "body-markup"), webinar, "https://zoom.us/w/91234567890?tk=Xy1&amp;pwd=ZXh&lt;1&gt;")]
        for capabilities, link, shown in cases:
            with self.subTest(capabilities=capabilities):
                trigger, meeting, session = self.open_join_session(capabilities=capabilities,
                                                                   meeting_link=link)
                program = session.start_program()
                session.wait_for_item(program)
                notice = self.wait_for_ring_notice(session, trigger)
                self.assertEqual(notice["actions"], [])
                self.assertEqual(notice["body"], self.begins_in(trigger, meeting) + "\n" + shown)
                self.assertGreaterEqual(len(session.notification_server.capability_queries()), 1)
                self.assertEqual(session.opener_calls(), [])
                session.close()

    def test_without_a_link_the_notification_stays_as_it_was(self):
        trigger, meeting, session = self.open_join_session()
        program = session.start_program()
        session.wait_for_item(program)
        notice = self.wait_for_ring_notice(session, trigger)
        self.assertEqual(notice["actions"], [])
        self.assertEqual(notice["body"], self.begins_in(trigger, meeting))


class TrayJoinMenuTest(TrayMeetingSessionTest):
    def test_join_meeting_follows_the_status_only_while_a_link_is_set(self):
        session = self.open_session(notifications=True)
        session.write_config(**settings(meeting_link=HOSTILE_LINK))
        # Only the fake programs' directory on the search path: no xdg-open to start yet.
        program = session.start_program(env={"PATH": session.fake_bin})
        item = session.wait_for_item(program)
        wait_for_first_pass(session, item)
        # With the actions, not among the greyed lines above the separator.
        self.assertEqual(labels(item), ["", "Join meeting"] + MENU_WITHOUT_LINK[1:])
        self.assertTrue(item.menu.entry("Join meeting").enabled)

        # No opener at all: the link comes in a notification, to be opened by hand.
        item.menu.click(item.menu.entry("Join meeting"))
        server = session.notification_server
        session.wait_until(server.notifications, STARTUP_LIMIT, "the failure's notification")
        [failure] = server.notifications()
        self.assertEqual(failure["summary"], "The meeting link could not be opened")
        self.assertTrue(failure["body"].startswith(HOSTILE_LINK + "\n"), failure["body"])

        session.write_fake_opener()
        item.menu.click(item.menu.entry("Join meeting"))
        session.wait_until(session.opener_calls, OPEN_LIMIT, "the opener's start")
        self.assertEqual(session.opener_calls(), [[HOSTILE_LINK]])
        self.assertEqual(list(session.root.rglob("pwned")), [])

    def test_a_failure_shown_by_a_server_that_reads_markup_gives_the_link_as_written(self):
        link = "https://zoom.us/w/91234567890?tk=Xy1&pwd=ZXh<1>"
        session = self.open_session()
        session.write_config(**settings(meeting_link=link))
        server = session.start_notification_server(capabilities=("body", "body-markup"))
        program = session.start_program(env={"PATH": session.fake_bin})
        item = session.wait_for_item(program)
        wait_for_first_pass(session, item)
        session.wait_until(server.capability_queries, STARTUP_LIMIT, "the server's capabilities asked")
        item.menu.click(item.menu.entry("Join meeting"))
        session.wait_until(server.notifications, STARTUP_LIMIT, "the failure's notification")
        [failure] = server.notifications()
        self.assertTrue(failure["body"].startswith(
            "https://zoom.us/w/91234567890?tk=Xy1&amp;pwd=ZXh&lt;1&gt;\n"), failure["body"])

    def test_without_a_link_the_menu_is_as_before(self):
        session, program, item = self.start_tray(config=settings(join_automatically=True))
        wait_for_first_pass(session, item)
        self.assertEqual(labels(item), MENU_WITHOUT_LINK)

    def test_a_bad_link_shows_as_the_status_error_and_no_join_entry(self):
        session, program, item = self.start_tray(config=settings(meeting_link="file:///etc/passwd"))
        session.wait_until(lambda: item.menu.layout()[0].label.startswith("Error: "), STARTUP_LIMIT,
                           "the failure on the status line")
        # As written, on a panel too: dbusmenu reads a single "_" as an access key's mark.
        self.assertEqual(item.menu.layout()[0].shown_label,
                         'Error: meeting_link must be a web address (https://\u2026), not "file:"')
        self.assertEqual(labels(item), MENU_WITHOUT_LINK)

    def test_test_sound_never_joins(self):
        session, program, item = self.start_tray(
            config=settings(meeting_link=ZOOM_LINK, join_automatically=True))
        session.write_fake_player("ffplay")
        session.write_fake_opener()
        wait_for_first_pass(session, item)
        item.menu.click(item.menu.entry("Test sound"))
        session.wait_until(session.player_calls, STARTUP_LIMIT, "the player's start")
        time.sleep(1.0)
        self.assertEqual(session.opener_calls(), [])


class TrayJoinAutomaticallyTest(TrayMeetingSessionTest):
    def test_the_ring_opens_the_link_once_after_it_plays(self):
        trigger, meeting, session = self.open_join_session(meeting_link=ZOOM_LINK,
                                                           join_automatically=True)
        program = session.start_program()
        session.wait_for_item(program)
        session.wait_until(session.opener_calls, trigger.timestamp() - time.time() + 10,
                           "the opener at the ring")
        opened = time.time()
        time.sleep(2.5)  # room for a wrong second open
        self.assertEqual(session.opener_calls(), [[ZOOM_LINK]])
        calls = session.player_calls()
        self.assertEqual(len(calls), 1, calls)
        self.assertLessEqual(calls[0].time, opened, "the ring plays first")

    def test_a_late_ring_opens_and_a_trigger_whose_meeting_has_begun_never_does(self):
        # SIGSTOP and SIGCONT stand in for a suspend: the wall clock runs on meanwhile.
        for resume_after_meeting in (False, True):
            with self.subTest(resume_after_meeting=resume_after_meeting):
                wait_past_midnight_if_near()
                # A meeting on the next whole minute at least 12 seconds away, rung 3 seconds
                # before it.
                now = datetime.datetime.now()
                meeting = (now + datetime.timedelta(seconds=72)).replace(second=0, microsecond=0)
                if (meeting - now).total_seconds() > 72:
                    meeting -= datetime.timedelta(minutes=1)
                trigger = meeting - datetime.timedelta(seconds=3)
                session = self.open_session()
                session.write_config(**settings(meeting_time=meeting.strftime("%H:%M"), offset_seconds=3,
                                                meeting_link=ZOOM_LINK, join_automatically=True))
                session.install_ring()
                session.write_fake_player("ffplay")
                session.write_fake_opener()
                program = session.start_program("--verbose")
                item = session.wait_for_item(program)
                wait_for_first_pass(session, item)
                time.sleep(max(0.0, trigger.timestamp() - 4 - time.time()))
                program.send_signal(signal.SIGSTOP)
                resume_at = meeting.timestamp() + 2 if resume_after_meeting else trigger.timestamp() + 1.5
                time.sleep(max(0.0, resume_at - time.time()))
                program.send_signal(signal.SIGCONT)
                if resume_after_meeting:
                    session.wait_until(lambda: "missed ring for" in program.stdout(), 10,
                                       "the missed ring in the log")
                    time.sleep(1.0)
                    self.assertEqual(session.player_calls(), [])
                    self.assertEqual(session.opener_calls(), [])
                else:
                    session.wait_until(session.opener_calls, 10, "the opener at the late ring")
                    time.sleep(1.5)
                    self.assertEqual(len(session.player_calls()), 1)
                    self.assertEqual(session.opener_calls(), [[ZOOM_LINK]])
                    self.assertIn("late ring for", program.stdout())
                session.close()


if __name__ == "__main__":
    import unittest

    unittest.main()
