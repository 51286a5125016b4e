"""Changes a calendar through Evolution Data Server, as GNOME Calendar does: run with the
session's environment, `add SOURCE-UID ICS` creates the event ICS (one VEVENT), `remove
SOURCE-UID EVENT-UID` deletes an event, `password SOURCE-UID PASSWORD` keeps the source's
password in the keyring."""

import sys
import time

import gi

gi.require_version("ECal", "2.0")
gi.require_version("EDataServer", "1.2")
gi.require_version("ICalGLib", "3.0")
from gi.repository import ECal, EDataServer, ICalGLib  # noqa: E402


def main(command, source_uid, argument):
    registry = EDataServer.SourceRegistry.new_sync(None)
    # A key file written just now reaches the registry a moment later.
    deadline = time.monotonic() + 20
    source = registry.ref_source(source_uid)
    while source is None and time.monotonic() < deadline:
        time.sleep(0.2)
        registry = EDataServer.SourceRegistry.new_sync(None)
        source = registry.ref_source(source_uid)
    if source is None:
        raise SystemExit(f"no source {source_uid}")
    if command == "password":
        source.store_password_sync(argument, True, None)
        return
    client = ECal.Client.connect_sync(source, ECal.ClientSourceType.EVENTS, 30, None)
    if command == "add":
        component = ICalGLib.Component.new_from_string(argument)
        client.create_object_sync(component, ECal.OperationFlags.NONE, None)
    elif command == "remove":
        client.remove_object_sync(argument, None, ECal.ObjModType.ALL, ECal.OperationFlags.NONE, None)
    else:
        raise SystemExit(f"unknown command {command}")


if __name__ == "__main__":
    main(*sys.argv[1:])
