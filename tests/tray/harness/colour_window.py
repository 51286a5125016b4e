"""A window of one colour, standing for another program's window in the reminder tests:
full-screen (a video, a presentation), or with --size an ordinary window of that size. A GTK 3
window, on Wayland or X11 as GDK chooses.

    python3 colour_window.py '#00ff00'
    python3 colour_window.py '#ff0000' --size 400x300
"""

import argparse

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("colour")
    parser.add_argument("--size", help="WIDTHxHEIGHT of an ordinary window")
    parser.add_argument("--title", default="colour")
    options = parser.parse_args()
    style = Gtk.CssProvider()
    style.load_from_data(f"window {{ background-color: {options.colour}; }}".encode())
    Gtk.StyleContext.add_provider_for_screen(Gdk.Screen.get_default(), style,
                                             Gtk.STYLE_PROVIDER_PRIORITY_APPLICATION)
    window = Gtk.Window(title=options.title)
    window.connect("destroy", Gtk.main_quit)
    if options.size:
        width, height = (int(n) for n in options.size.split("x"))
        window.set_default_size(width, height)
    else:
        window.fullscreen()
    window.show_all()
    Gtk.main()


if __name__ == "__main__":
    main()
