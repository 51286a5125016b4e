"""Helpers that run the tray program against real X11 and D-Bus peers in a private session."""
