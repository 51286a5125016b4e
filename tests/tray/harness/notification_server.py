#!/usr/bin/env python3
"""An org.freedesktop.Notifications server on the session bus named by
DBUS_SESSION_BUS_ADDRESS, the part a desktop's notification daemon plays.

Each call goes to standard output as one JSON object per line, flushed at once, with the
wall-clock time ("time", seconds since the epoch) at which it arrived:

    {"event": "READY"}
    {"event": "Notify", "id": 1, "app_name": ..., "replaces_id": ..., "app_icon": ...,
     "summary": ..., "body": ..., "actions": [...], "hints": {name: value or a summary},
     "expire_timeout": ...}
    {"event": "CloseNotification", "id": 1}
    {"event": "GetCapabilities"}
    {"event": "ActionInvoked", "id": 1, "key": "default"}

    notification_server.py [--reply-delay SECONDS] [--capabilities "WORD ..."]

With --reply-delay, Notify answers only that long after each call (a slow daemon); the
other calls go on being answered meanwhile. Its capabilities are the blank-separated words
of --capabilities ("body" unless given). A test plays the user's click on a notification's
button or body through the test-only method
org.varnolt.Test.NotificationDouble.InvokeAction(id, key) on the same object, which emits
ActionInvoked as a daemon does, then closes the notification (reason 2, dismissed by the
user); InvokeActionWithToken(id, key, token) first emits ActivationToken(id, token), as
Plasma does on Wayland. DismissNotification(id) there is the user closing a notification
without choosing an action: NotificationClosed with reason 2 and nothing else.
"""

import argparse
import json
import signal
import sys
import time

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

SERVICE = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"
IFACE = "org.freedesktop.Notifications"
TEST_IFACE = "org.varnolt.Test.NotificationDouble"


def emit(**event):
    print(json.dumps({**event, "time": time.time()}), flush=True)


def plain(value):
    """A hint's value as JSON can carry it; image data as its header fields and length."""
    if isinstance(value, dbus.Struct):
        fields = [plain(v) for v in value]
        if len(fields) == 7 and isinstance(fields[6], list):
            width, height, rowstride, has_alpha, bits, channels, data = fields
            return {"width": width, "height": height, "rowstride": rowstride,
                    "has_alpha": has_alpha, "bits_per_sample": bits, "channels": channels,
                    "bytes": len(data)}
        return fields
    if isinstance(value, (dbus.Array, list)):
        return [plain(v) for v in value]
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.Byte, dbus.Int16, dbus.Int32, dbus.Int64, dbus.UInt16, dbus.UInt32,
                          dbus.UInt64)):
        return int(value)
    if isinstance(value, dbus.Double):
        return float(value)
    return str(value)


class Notifications(dbus.service.Object):
    def __init__(self, bus, reply_delay, capabilities):
        super().__init__(bus, PATH)
        self.next_id = 1
        self.reply_delay = reply_delay
        self.capabilities = capabilities

    @dbus.service.method(IFACE, in_signature="susssasa{sv}i", out_signature="u",
                         async_callbacks=("reply", "error"))
    def Notify(self, app_name, replaces_id, app_icon, summary, body, actions, hints,
               expire_timeout, reply, error):
        notification_id = int(replaces_id) or self.next_id
        if not replaces_id:
            self.next_id += 1
        emit(event="Notify", id=notification_id, app_name=str(app_name),
             replaces_id=int(replaces_id), app_icon=str(app_icon), summary=str(summary),
             body=str(body), actions=[str(a) for a in actions],
             hints={str(k): plain(v) for k, v in hints.items()},
             expire_timeout=int(expire_timeout))
        answer = dbus.UInt32(notification_id)
        if self.reply_delay <= 0:
            reply(answer)
            return

        def late_reply():
            emit(event="NotifyReply", id=notification_id)
            reply(answer)
            return False

        GLib.timeout_add(int(self.reply_delay * 1000), late_reply)

    @dbus.service.method(IFACE, in_signature="u", out_signature="")
    def CloseNotification(self, notification_id):
        emit(event="CloseNotification", id=int(notification_id))
        self.NotificationClosed(notification_id, dbus.UInt32(3))

    @dbus.service.method(IFACE, in_signature="", out_signature="as")
    def GetCapabilities(self):
        emit(event="GetCapabilities")
        return dbus.Array(self.capabilities, signature="s")

    @dbus.service.method(IFACE, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ["notification-double", "varnolt-tests", "1", "1.2"]

    @dbus.service.signal(IFACE, signature="uu")
    def NotificationClosed(self, notification_id, reason):
        pass

    @dbus.service.signal(IFACE, signature="us")
    def ActionInvoked(self, notification_id, action_key):
        pass

    @dbus.service.signal(IFACE, signature="us")
    def ActivationToken(self, notification_id, token):
        pass

    @dbus.service.method(TEST_IFACE, in_signature="uss", out_signature="")
    def InvokeActionWithToken(self, notification_id, action_key, token):
        emit(event="ActivationToken", id=int(notification_id), token=str(token))
        self.ActivationToken(dbus.UInt32(notification_id), token)
        self.InvokeAction(notification_id, action_key)

    @dbus.service.method(TEST_IFACE, in_signature="us", out_signature="")
    def InvokeAction(self, notification_id, action_key):
        emit(event="ActionInvoked", id=int(notification_id), key=str(action_key))
        self.ActionInvoked(dbus.UInt32(notification_id), action_key)
        self.NotificationClosed(dbus.UInt32(notification_id), dbus.UInt32(2))

    @dbus.service.method(TEST_IFACE, in_signature="u", out_signature="")
    def DismissNotification(self, notification_id):
        emit(event="Dismissed", id=int(notification_id))
        self.NotificationClosed(dbus.UInt32(notification_id), dbus.UInt32(2))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--reply-delay", type=float, default=0.0)
    parser.add_argument("--capabilities", default="body")
    options = parser.parse_args()
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    server = Notifications(bus, options.reply_delay, options.capabilities.split())
    name = dbus.service.BusName(SERVICE, bus, do_not_queue=True)
    loop = GLib.MainLoop()
    for sig in (signal.SIGTERM, signal.SIGINT):
        GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, sig, loop.quit)
    emit(event="READY")
    loop.run()
    del server, name
    return 0


if __name__ == "__main__":
    sys.exit(main())
