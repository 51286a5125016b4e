// A GNOME Shell extension for the GNOME tray tests (harness/gnome_shell.py): it lists the
// shell's windows as mutter sees them, hides the overview, and types keys and clicks through
// virtual input devices, all over the session bus.
/* exported init */
const {Clutter, Gio, GLib} = imports.gi;
const Main = imports.ui.main;

const IFACE = `<node>
  <interface name="org.varnolt.ShellProbe">
    <method name="Windows"><arg type="s" direction="out" name="json"/></method>
    <method name="HideOverview"/>
    <method name="PressKey"><arg type="u" direction="in" name="keyval"/></method>
    <method name="Click">
      <arg type="d" direction="in" name="x"/><arg type="d" direction="in" name="y"/>
    </method>
    <method name="DoubleClick">
      <arg type="d" direction="in" name="x"/><arg type="d" direction="in" name="y"/>
    </method>
    <method name="ItemFrame">
      <arg type="s" direction="in" name="id"/><arg type="ad" direction="out" name="frame"/>
    </method>
  </interface>
</node>`;

function rect(r) {
    return [r.x, r.y, r.width, r.height];
}

class Probe {
    enable() {
        const seat = Clutter.get_default_backend().get_default_seat();
        this._keyboard = seat.create_virtual_device(Clutter.InputDeviceType.KEYBOARD_DEVICE);
        this._pointer = seat.create_virtual_device(Clutter.InputDeviceType.POINTER_DEVICE);
        this._object = Gio.DBusExportedObject.wrapJSObject(IFACE, this);
        this._object.export(Gio.DBus.session, '/org/varnolt/ShellProbe');
        // The name tells the tests that the shell is ready: its start-up, which ends in the
        // overview, is over, and the overview is hidden again.
        const ready = () => {
            Main.overview.hide();
            this._name = Gio.bus_own_name_on_connection(Gio.DBus.session, 'org.varnolt.ShellProbe',
                Gio.BusNameOwnerFlags.NONE, null, null);
        };
        if (Main.layoutManager._startingUp) {
            this._startup = Main.layoutManager.connect('startup-complete', () => {
                Main.layoutManager.disconnect(this._startup);
                this._startup = 0;
                ready();
            });
        } else {
            ready();
        }
    }

    disable() {
        if (this._startup)
            Main.layoutManager.disconnect(this._startup);
        if (this._name)
            Gio.bus_unown_name(this._name);
        this._object.unexport();
        this._keyboard = null;
        this._pointer = null;
    }

    Windows() {
        const windows = global.get_window_actors().map(actor => {
            const w = actor.meta_window;
            const parent = w.get_transient_for();
            return {
                shown: actor.is_mapped() && !w.is_hidden(),
                title: w.get_title(), pid: w.get_pid(), type: w.get_window_type(),
                frame: rect(w.get_frame_rect()), buffer: rect(w.get_buffer_rect()),
                parent: parent ? parent.get_title() : null,
                parent_frame: parent ? rect(parent.get_frame_rect()) : null,
                can_maximize: w.can_maximize(), maximized: w.get_maximized(),
                attached: w.is_attached_dialog(), focus: w.has_focus(),
            };
        });
        return JSON.stringify(windows);
    }

    HideOverview() {
        Main.overview.hide();
    }

    PressKey(keyval) {
        const now = GLib.get_monotonic_time();
        this._keyboard.notify_keyval(now, keyval, Clutter.KeyState.PRESSED);
        this._keyboard.notify_keyval(now + 1000, keyval, Clutter.KeyState.RELEASED);
    }

    Click(x, y) {
        const now = GLib.get_monotonic_time();
        this._pointer.notify_absolute_motion(now, x, y);
        this._pointer.notify_button(now + 1000, Clutter.BUTTON_PRIMARY, Clutter.ButtonState.PRESSED);
        this._pointer.notify_button(now + 2000, Clutter.BUTTON_PRIMARY, Clutter.ButtonState.RELEASED);
    }

    // Two clicks within the double-click time: what activates an item in GNOME's tray.
    DoubleClick(x, y) {
        const now = GLib.get_monotonic_time();
        this._pointer.notify_absolute_motion(now, x, y);
        for (const start of [now + 1000, now + 50000]) {
            this._pointer.notify_button(start, Clutter.BUTTON_PRIMARY, Clutter.ButtonState.PRESSED);
            this._pointer.notify_button(start + 1000, Clutter.BUTTON_PRIMARY, Clutter.ButtonState.RELEASED);
        }
    }

    // The frame on the screen of the tray item whose Id is `id` (the AppIndicator extension's
    // button in the top bar), or nothing while there is none.
    ItemFrame(id) {
        for (const button of Object.values(Main.panel.statusArea)) {
            if (button && button._indicator && button._indicator.id === id && button.is_mapped()) {
                const [x, y] = button.get_transformed_position();
                const [width, height] = button.get_transformed_size();
                return [x, y, width, height];
            }
        }
        return [];
    }
}

function init() {
    return new Probe();
}
