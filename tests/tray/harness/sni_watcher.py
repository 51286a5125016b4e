#!/usr/bin/env python3
"""A StatusNotifierWatcher on the session bus named by DBUS_SESSION_BUS_ADDRESS.

It plays the part of a desktop's tray host: items register with it, it lists them in
RegisteredStatusNotifierItems and answers IsStatusNotifierHostRegistered with true.
Each event goes to standard output as one line, flushed at once:

    READY <unique bus name>
    ITEM_REGISTERED <service> <object path> <sender>
    ITEM_UNREGISTERED <service> <object path>
    HOST_REGISTERED <service>

With --delay SECONDS it connects at once but claims its well-known name only after that
many seconds, so a test can watch a program that starts before any tray host exists.
"""

import argparse
import signal
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

WATCHER_SERVICE = "org.kde.StatusNotifierWatcher"
WATCHER_PATH = "/StatusNotifierWatcher"
WATCHER_IFACE = "org.kde.StatusNotifierWatcher"
PROPERTIES_IFACE = "org.freedesktop.DBus.Properties"
DEFAULT_ITEM_PATH = "/StatusNotifierItem"

# Qt reads the watcher's properties through a QDBusInterface, which consults the
# introspection data: properties missing here read as invalid, and Qt then assumes no host.
INTROSPECTION_XML = """<!DOCTYPE node PUBLIC "-//freedesktop//DTD D-BUS Object Introspection 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd">
<node>
  <interface name="org.freedesktop.DBus.Introspectable">
    <method name="Introspect">
      <arg name="xml_data" type="s" direction="out"/>
    </method>
  </interface>
  <interface name="org.freedesktop.DBus.Properties">
    <method name="Get">
      <arg name="interface_name" type="s" direction="in"/>
      <arg name="property_name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="GetAll">
      <arg name="interface_name" type="s" direction="in"/>
      <arg name="properties" type="a{sv}" direction="out"/>
    </method>
    <method name="Set">
      <arg name="interface_name" type="s" direction="in"/>
      <arg name="property_name" type="s" direction="in"/>
      <arg name="value" type="v" direction="in"/>
    </method>
    <signal name="PropertiesChanged">
      <arg name="interface_name" type="s"/>
      <arg name="changed_properties" type="a{sv}"/>
      <arg name="invalidated_properties" type="as"/>
    </signal>
  </interface>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem">
      <arg name="service" type="s" direction="in"/>
    </method>
    <method name="RegisterStatusNotifierHost">
      <arg name="service" type="s" direction="in"/>
    </method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered">
      <arg type="s"/>
    </signal>
    <signal name="StatusNotifierItemUnregistered">
      <arg type="s"/>
    </signal>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
</node>
"""


def emit(*parts):
    print(" ".join(str(part) for part in parts), flush=True)


class StatusNotifierWatcher(dbus.service.Object):
    def __init__(self, connection):
        super().__init__(connection, WATCHER_PATH)
        self._connection = connection
        self._items = {}  # "service/path" -> the name watch that drops it when its owner leaves
        self._hosts = set()

    # org.kde.StatusNotifierWatcher

    @dbus.service.method(WATCHER_IFACE, in_signature="s", out_signature="", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        # The argument is either a bus name (the item then lives at /StatusNotifierItem)
        # or an object path on the caller's own connection.
        if service.startswith("/"):
            bus_name, path = sender, service
        else:
            bus_name, path = service, DEFAULT_ITEM_PATH
        key = bus_name + path
        if key in self._items:
            return
        self._items[key] = self._connection.watch_name_owner(
            bus_name, lambda owner, k=key, n=bus_name, p=path: self._on_owner(k, n, p, owner))
        emit("ITEM_REGISTERED", bus_name, path, sender)
        self.StatusNotifierItemRegistered(key)

    @dbus.service.method(WATCHER_IFACE, in_signature="s", out_signature="", sender_keyword="sender")
    def RegisterStatusNotifierHost(self, service, sender=None):
        if service not in self._hosts:
            self._hosts.add(service)
            emit("HOST_REGISTERED", service)
        self.StatusNotifierHostRegistered()

    @dbus.service.signal(WATCHER_IFACE, signature="s")
    def StatusNotifierItemRegistered(self, service):
        pass

    @dbus.service.signal(WATCHER_IFACE, signature="s")
    def StatusNotifierItemUnregistered(self, service):
        pass

    @dbus.service.signal(WATCHER_IFACE, signature="")
    def StatusNotifierHostRegistered(self):
        pass

    @dbus.service.signal(WATCHER_IFACE, signature="")
    def StatusNotifierHostUnregistered(self):
        pass

    def _on_owner(self, key, bus_name, path, owner):
        # Called once at once with the current owner, then on every change; "" means gone.
        if owner or key not in self._items:
            return
        self._items.pop(key).cancel()
        emit("ITEM_UNREGISTERED", bus_name, path)
        self.StatusNotifierItemUnregistered(key)

    def _properties(self):
        return {
            "RegisteredStatusNotifierItems": dbus.Array(sorted(self._items), signature="s"),
            # This double is the host as well as the watcher.
            "IsStatusNotifierHostRegistered": dbus.Boolean(True),
            "ProtocolVersion": dbus.Int32(0),
        }

    # org.freedesktop.DBus.Properties

    @dbus.service.method(PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface_name, property_name):
        properties = self._properties()
        if interface_name not in (WATCHER_IFACE, "") or property_name not in properties:
            raise dbus.exceptions.DBusException(
                f"no property {property_name} on {interface_name}",
                name="org.freedesktop.DBus.Error.UnknownProperty")
        return properties[property_name]

    @dbus.service.method(PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface_name):
        if interface_name not in (WATCHER_IFACE, ""):
            return dbus.Dictionary({}, signature="sv")
        return dbus.Dictionary(self._properties(), signature="sv")

    @dbus.service.method(PROPERTIES_IFACE, in_signature="ssv", out_signature="")
    def Set(self, interface_name, property_name, value):
        raise dbus.exceptions.DBusException(
            f"property {property_name} is read-only",
            name="org.freedesktop.DBus.Error.PropertyReadOnly")

    @dbus.service.signal(PROPERTIES_IFACE, signature="sa{sv}as")
    def PropertiesChanged(self, interface_name, changed, invalidated):
        pass

    # org.freedesktop.DBus.Introspectable, replacing dbus-python's generated XML,
    # which has no property elements.

    @dbus.service.method(dbus.INTROSPECTABLE_IFACE, in_signature="", out_signature="s",
                         path_keyword="object_path", connection_keyword="connection")
    def Introspect(self, object_path, connection):
        return INTROSPECTION_XML


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--delay", type=float, default=0.0,
                        help="seconds to wait before claiming the watcher's bus name")
    args = parser.parse_args()

    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    connection = dbus.SessionBus()
    loop = GLib.MainLoop()
    for signum in (signal.SIGTERM, signal.SIGINT):
        GLib.unix_signal_add(GLib.PRIORITY_HIGH, signum, loop.quit)

    holder = {}

    def claim():
        holder["watcher"] = StatusNotifierWatcher(connection)
        holder["name"] = dbus.service.BusName(WATCHER_SERVICE, connection, do_not_queue=True)
        emit("READY", connection.get_unique_name())
        return False

    if args.delay > 0:
        GLib.timeout_add(int(args.delay * 1000), claim)
    else:
        claim()
    loop.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
