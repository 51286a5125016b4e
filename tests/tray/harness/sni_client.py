"""A tray host's view of a StatusNotifierItem and its com.canonical.dbusmenu menu.

It reads what a desktop panel reads (the item's Id, ToolTip, IconPixmap and Menu
properties, the menu layout) and clicks menu entries the way a panel does, so tests see
the program through the same protocol as a real desktop.
"""

import re
import time
from dataclasses import dataclass, field

import warnings

import dbus
import dbus.mainloop.glib

with warnings.catch_warnings():
    # gi's importer predates exec_module; the warning says nothing about these tests.
    warnings.simplefilter("ignore", ImportWarning)
    from gi.repository import GLib

ITEM_IFACE = "org.kde.StatusNotifierItem"
MENU_IFACE = "com.canonical.dbusmenu"
PROPERTIES_IFACE = "org.freedesktop.DBus.Properties"
DBUS_SERVICE = "org.freedesktop.DBus"
ITEM_PATH = "/StatusNotifierItem"
ZERO_WIDTH_SPACE = "\u200b"

# Errors that mean the peer has gone away rather than refused the call.
PEER_GONE_ERRORS = {
    "org.freedesktop.DBus.Error.NoReply",
    "org.freedesktop.DBus.Error.ServiceUnknown",
    "org.freedesktop.DBus.Error.NameHasNoOwner",
    "org.freedesktop.DBus.Error.Disconnected",
    "org.freedesktop.DBus.Error.UnknownObject",
    "org.freedesktop.DBus.Error.UnknownMethod",
}


@dataclass(frozen=True)
class Pixmap:
    """One entry of IconPixmap: ARGB32 pixels in network byte order, row by row."""

    width: int
    height: int
    data: bytes

    def pixel(self, x, y):
        """The pixel at (x, y) as (red, green, blue, alpha)."""
        if not (0 <= x < self.width and 0 <= y < self.height):
            raise IndexError(f"pixel ({x}, {y}) outside a {self.width}x{self.height} pixmap")
        offset = (y * self.width + x) * 4
        a, r, g, b = self.data[offset:offset + 4]
        return (r, g, b, a)

    def to_png(self, path):
        """Writes the pixmap as an RGBA PNG file, for a person to look at."""
        import struct
        import zlib

        rows = bytearray()
        for y in range(self.height):
            rows.append(0)  # filter type: none
            for x in range(self.width):
                rows.extend(self.pixel(x, y))

        def chunk(kind, payload):
            body = kind + payload
            return struct.pack(">I", len(payload)) + body + struct.pack(">I", zlib.crc32(body))

        header = struct.pack(">IIBBBBB", self.width, self.height, 8, 6, 0, 0, 0)
        with open(path, "wb") as out:
            out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
                      + chunk(b"IDAT", zlib.compress(bytes(rows))) + chunk(b"IEND", b""))


@dataclass(frozen=True)
class ToolTip:
    icon_name: str
    pixmaps: list
    title: str
    description: str


@dataclass(frozen=True)
class MenuEntry:
    id: int
    label: str
    enabled: bool
    type: str  # "standard" or "separator"
    visible: bool
    children: list = field(default_factory=list)

    @property
    def is_separator(self):
        return self.type == "separator"

    @property
    def shown_label(self):
        """The label as a GTK panel (xfce4-panel, waybar) shows it: "__" as "_"; any other "_"
        marks the access key and is not shown; a zero-width space shows as nothing."""
        return re.sub(r"_(.?)", lambda match: match[1], self.label).replace(ZERO_WIDTH_SPACE, "")

    @property
    def qt_panel_label(self):
        """(text, access key) as a panel built on dbusmenu-qt (LXQt's, KDE's) shows the label.

        dbusmenu-qt turns the first "_x" into Qt's "&x", "__" into "_", a later single "_" into
        a blank, a "_" at the end into nothing, and "&" into "&&"; the Qt menu then shows "&&"
        as "&" and "&x" as x, underlined. The key is "" when none is marked."""
        qt_text, marked, at = "", False, 0
        label = self.label
        while at < len(label):
            char = label[at]
            if char == "_":
                if at + 1 == len(label):
                    pass
                elif label[at + 1] == "_":
                    qt_text += "_"
                    at += 1
                elif not marked:
                    qt_text += "&"
                    marked = True
                else:
                    qt_text += " "
            elif char == "&":
                qt_text += "&&"
            else:
                qt_text += char
            at += 1
        shown, key, at = "", "", 0
        while at < len(qt_text):
            if qt_text[at] == "&" and at + 1 < len(qt_text):
                at += 1
                if qt_text[at] != "&" and not key:
                    key = qt_text[at]
            shown += qt_text[at]
            at += 1
        return shown.replace(ZERO_WIDTH_SPACE, ""), key


def _entry_from_layout(node):
    item_id, props, children = node
    return MenuEntry(
        id=int(item_id),
        # Defaults as the dbusmenu protocol defines them for absent properties.
        label=str(props.get("label", "")),
        enabled=bool(props.get("enabled", True)),
        type=str(props.get("type", "standard")),
        visible=bool(props.get("visible", True)),
        children=[_entry_from_layout(child) for child in children],
    )


class DBusMenu:
    def __init__(self, client, service, path):
        self._client = client
        self.service = service
        self.path = str(path)
        self._menu = dbus.Interface(client.connection.get_object(service, self.path,
                                                                 introspect=False), MENU_IFACE)

    def layout(self, about_to_show=True):
        """The top-level entries, read with GetLayout(0, -1, []).

        A panel calls AboutToShow on the root before it shows the menu, which lets the
        application bring computed entries up to date; about_to_show=False skips that.
        """
        if about_to_show:
            self._menu.AboutToShow(dbus.Int32(0))
        _revision, root = self._menu.GetLayout(dbus.Int32(0), dbus.Int32(-1),
                                               dbus.Array([], signature="s"))
        return _entry_from_layout(root).children

    def entry(self, label, about_to_show=True):
        matches = [e for e in self.layout(about_to_show) if e.label == label]
        if len(matches) != 1:
            raise LookupError(f"expected one menu entry {label!r}, found {len(matches)}")
        return matches[0]

    def click(self, entry):
        """Sends the "clicked" event for an entry, as a panel does on a left click.

        Returns True when the application answered, False when it went away first (an
        entry that ends the program may do so before its reply is sent).
        """
        entry_id = entry.id if isinstance(entry, MenuEntry) else int(entry)
        try:
            self._menu.Event(dbus.Int32(entry_id), "clicked", dbus.Int32(0, variant_level=1),
                             dbus.UInt32(int(time.time()) & 0xFFFFFFFF))
            return True
        except dbus.exceptions.DBusException as error:
            if error.get_dbus_name() in PEER_GONE_ERRORS:
                return False
            raise


class StatusNotifierItem:
    def __init__(self, client, service, path=ITEM_PATH):
        self._client = client
        self.service = str(service)
        self.path = str(path)
        self._properties = dbus.Interface(
            client.connection.get_object(self.service, self.path, introspect=False),
            PROPERTIES_IFACE)

    def __repr__(self):
        return f"StatusNotifierItem({self.service!r}, {self.path!r})"

    def get(self, name):
        return self._properties.Get(ITEM_IFACE, name)

    def get_all(self):
        return self._properties.GetAll(ITEM_IFACE)

    @property
    def id(self):
        return str(self.get("Id"))

    @property
    def tooltip(self):
        icon_name, pixmaps, title, description = self.get("ToolTip")
        return ToolTip(str(icon_name), [_pixmap(p) for p in pixmaps], str(title), str(description))

    @property
    def icon_pixmaps(self):
        return [_pixmap(p) for p in self.get("IconPixmap")]

    def icon_pixmap(self, width, height):
        for pixmap in self.icon_pixmaps:
            if (pixmap.width, pixmap.height) == (width, height):
                return pixmap
        sizes = [(p.width, p.height) for p in self.icon_pixmaps]
        raise LookupError(f"no {width}x{height} pixmap in IconPixmap (sizes: {sizes})")

    @property
    def menu(self):
        return DBusMenu(self._client, self.service, self.get("Menu"))

    def provide_xdg_activation_token(self, token):
        """What a Wayland panel sends before Activate, so the window it opens may take the focus."""
        item = self._client.connection.get_object(self.service, self.path, introspect=False)
        item.ProvideXdgActivationToken(token, dbus_interface=ITEM_IFACE)

    def activate(self, x=0, y=0):
        """A plain click, as a panel sends it."""
        item = self._client.connection.get_object(self.service, self.path, introspect=False)
        item.Activate(dbus.Int32(x), dbus.Int32(y), dbus_interface=ITEM_IFACE)

    def secondary_activate(self, x=0, y=0):
        """A middle click, as a panel sends it."""
        item = self._client.connection.get_object(self.service, self.path, introspect=False)
        item.SecondaryActivate(dbus.Int32(x), dbus.Int32(y), dbus_interface=ITEM_IFACE)

    def scroll(self, delta, orientation):
        """A turn of the mouse wheel over the item."""
        item = self._client.connection.get_object(self.service, self.path, introspect=False)
        item.Scroll(dbus.Int32(delta), orientation, dbus_interface=ITEM_IFACE)

    def context_menu(self, x, y):
        """A right click, as a host that draws no menu of its own (swaybar) sends it."""
        item = self._client.connection.get_object(self.service, self.path, introspect=False)
        item.ContextMenu(dbus.Int32(x), dbus.Int32(y), dbus_interface=ITEM_IFACE)


def _pixmap(struct):
    width, height, data = struct
    return Pixmap(int(width), int(height), bytes(bytearray(data)))


@dataclass(frozen=True)
class Signal:
    time: float
    sender: str
    path: str
    interface: str
    member: str
    args: tuple


class SniClient:
    """A connection to one session bus, with a GLib main loop for its signals."""

    def __init__(self, bus_address):
        self._mainloop = dbus.mainloop.glib.DBusGMainLoop(set_as_default=False)
        self.connection = dbus.bus.BusConnection(bus_address, mainloop=self._mainloop)
        self._bus = dbus.Interface(self.connection.get_object(DBUS_SERVICE, "/org/freedesktop/DBus"),
                                   DBUS_SERVICE)
        self.signals = []
        self._receivers = []

    def close(self):
        for receiver in self._receivers:
            receiver.remove()
        self._receivers.clear()
        self.connection.close()

    def pump(self):
        """Delivers the signals that have arrived; call it while waiting."""
        context = GLib.MainContext.default()
        while context.iteration(False):
            pass

    def record_signals(self, service):
        """Starts keeping every signal that `service` sends in self.signals."""

        def on_signal(*args, **where):
            self.signals.append(Signal(time.time(), where["sender"], where["path"],
                                       where["interface"], where["member"], args))

        self._receivers.append(self.connection.add_signal_receiver(
            on_signal, bus_name=service, sender_keyword="sender", path_keyword="path",
            interface_keyword="interface", member_keyword="member"))

    def signals_named(self, member):
        self.pump()
        return [s for s in self.signals if s.member == member]

    def name_has_owner(self, name):
        return bool(self._bus.NameHasOwner(name))

    def name_owner(self, name):
        try:
            return str(self._bus.GetNameOwner(name))
        except dbus.exceptions.DBusException:
            return None

    def connection_pid(self, name):
        return int(self._bus.GetConnectionUnixProcessID(name))

    def registered_items(self):
        """RegisteredStatusNotifierItems of the bus's watcher, or [] without a watcher."""
        try:
            watcher = self.connection.get_object("org.kde.StatusNotifierWatcher",
                                                 "/StatusNotifierWatcher", introspect=False)
            items = watcher.Get("org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems",
                                dbus_interface=PROPERTIES_IFACE)
        except dbus.exceptions.DBusException:
            return []
        return [str(i) for i in items]

    def item(self, service, path=ITEM_PATH):
        return StatusNotifierItem(self, service, path)

    def find_item(self, pid=None):
        """The item exported by the process `pid` (any process when None), or None.

        Looks at every connection on the bus for an object at /StatusNotifierItem, so it
        also finds an item that no watcher has heard of.
        """
        for name in self._bus.ListNames():
            name = str(name)
            if not name.startswith(":"):
                continue
            if pid is not None:
                try:
                    if self.connection_pid(name) != pid:
                        continue
                except dbus.exceptions.DBusException:
                    continue
            candidate = StatusNotifierItem(self, name)
            try:
                candidate.get("Id")
            except dbus.exceptions.DBusException:
                continue
            return candidate
        return None
