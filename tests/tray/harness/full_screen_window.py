"""A full-screen window of one colour, standing for another program's full-screen window
(a video, a presentation) in the reminder tests: a GTK 3 window, on Wayland or X11 as GDK
chooses.

    python3 full_screen_window.py '#00ff00'
"""

import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402


def main():
    colour = sys.argv[1] if len(sys.argv) > 1 else "#00ff00"
    style = Gtk.CssProvider()
    style.load_from_data(f"window {{ background-color: {colour}; }}".encode())
    Gtk.StyleContext.add_provider_for_screen(Gdk.Screen.get_default(), style,
                                             Gtk.STYLE_PROVIDER_PRIORITY_APPLICATION)
    window = Gtk.Window(title="full screen")
    window.connect("destroy", Gtk.main_quit)
    window.fullscreen()
    window.show_all()
    Gtk.main()


if __name__ == "__main__":
    main()
