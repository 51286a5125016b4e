#!/usr/bin/env python3
"""A media player on the session bus named by DBUS_SESSION_BUS_ADDRESS, as MPRIS 2 has one:
the name org.mpris.MediaPlayer2.NAME, the object /org/mpris/MediaPlayer2 with the interfaces
org.mpris.MediaPlayer2 and org.mpris.MediaPlayer2.Player, and PlaybackStatus among the
latter's properties (org.freedesktop.DBus.Properties).

    mpris_player.py NAME STATUS    (STATUS: Playing, Paused or Stopped)

Each call goes to standard output as one JSON object per line, flushed at once:

    {"event": "READY"}
    {"event": "Get", "interface": ..., "property": ...}
    {"event": "Pause"}          (Play, PlayPause, Stop, Next, Previous alike)

Pause, Stop and PlayPause change the status as a player does, and announce it with
PropertiesChanged.
"""

import json
import signal
import sys
import time

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

PATH = "/org/mpris/MediaPlayer2"
ROOT_IFACE = "org.mpris.MediaPlayer2"
PLAYER_IFACE = "org.mpris.MediaPlayer2.Player"
PROPERTIES_IFACE = "org.freedesktop.DBus.Properties"


def emit(**event):
    print(json.dumps({**event, "time": time.time()}), flush=True)


class Player(dbus.service.Object):
    def __init__(self, bus, name, status):
        super().__init__(bus, PATH)
        self.name = name
        self.status = status

    def properties(self, interface):
        if interface == ROOT_IFACE:
            return {"Identity": self.name, "CanQuit": False, "CanRaise": False,
                    "HasTrackList": False, "SupportedUriSchemes": dbus.Array([], signature="s"),
                    "SupportedMimeTypes": dbus.Array([], signature="s")}
        if interface == PLAYER_IFACE:
            return {"PlaybackStatus": self.status, "CanPlay": True, "CanPause": True,
                    "CanControl": True, "CanGoNext": False, "CanGoPrevious": False,
                    "CanSeek": False, "Volume": dbus.Double(1.0), "Rate": dbus.Double(1.0),
                    "Position": dbus.Int64(0)}
        raise dbus.exceptions.DBusException(f"no interface {interface}",
                                            name="org.freedesktop.DBus.Error.UnknownInterface")

    def set_status(self, status):
        if status != self.status:
            self.status = status
            self.PropertiesChanged(PLAYER_IFACE, {"PlaybackStatus": status}, [])

    @dbus.service.method(PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, prop):
        emit(event="Get", interface=str(interface), property=str(prop))
        return self.properties(str(interface))[str(prop)]

    @dbus.service.method(PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        emit(event="GetAll", interface=str(interface))
        return self.properties(str(interface))

    @dbus.service.signal(PROPERTIES_IFACE, signature="sa{sv}as")
    def PropertiesChanged(self, interface, changed, invalidated):
        pass

    @dbus.service.method(PLAYER_IFACE, in_signature="", out_signature="")
    def Pause(self):
        emit(event="Pause")
        if self.status == "Playing":
            self.set_status("Paused")

    @dbus.service.method(PLAYER_IFACE, in_signature="", out_signature="")
    def Play(self):
        emit(event="Play")
        self.set_status("Playing")

    @dbus.service.method(PLAYER_IFACE, in_signature="", out_signature="")
    def PlayPause(self):
        emit(event="PlayPause")
        self.set_status("Paused" if self.status == "Playing" else "Playing")

    @dbus.service.method(PLAYER_IFACE, in_signature="", out_signature="")
    def Stop(self):
        emit(event="Stop")
        self.set_status("Stopped")

    @dbus.service.method(PLAYER_IFACE, in_signature="", out_signature="")
    def Next(self):
        emit(event="Next")

    @dbus.service.method(PLAYER_IFACE, in_signature="", out_signature="")
    def Previous(self):
        emit(event="Previous")


def main():
    name, status = sys.argv[1], sys.argv[2]
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    player = Player(bus, name, status)
    bus_name = dbus.service.BusName(f"org.mpris.MediaPlayer2.{name}", bus, do_not_queue=True)
    loop = GLib.MainLoop()
    for sig in (signal.SIGTERM, signal.SIGINT):
        GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, sig, loop.quit)
    emit(event="READY")
    loop.run()
    del player, bus_name
    return 0


if __name__ == "__main__":
    sys.exit(main())
