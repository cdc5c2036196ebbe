#!/usr/bin/python3
"""Listens, as a screen reader does, for text changes of every program on the
session's accessibility bus and writes each on a line of its own:
    atspi_listener.py EVENTS_FILE READY_FILE
READY_FILE is written once the listener is registered."""
import sys

import dbus
import dbus.mainloop.glib
from gi.repository import GLib

events_path, ready_path = sys.argv[1], sys.argv[2]
dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
session = dbus.SessionBus()
address = session.get_object("org.a11y.Bus", "/org/a11y/bus").GetAddress(
    dbus_interface="org.a11y.Bus")
bus = dbus.bus.BusConnection(address)
events = open(events_path, "a", buffering=1, encoding="utf-8")


def text_changed(kind, start, length, data, *_):
    text = str(data).replace("\r", "\\r").replace("\n", "\\n")
    events.write(f"{kind} {int(start)} {int(length)} {text}\n")


bus.add_signal_receiver(text_changed, signal_name="TextChanged",
                        dbus_interface="org.a11y.atspi.Event.Object")
registry = bus.get_object("org.a11y.atspi.Registry", "/org/a11y/atspi/registry")
registry.RegisterEvent("object:text-changed", dbus.Array([], signature="s"), "",
                       dbus_interface="org.a11y.atspi.Registry")
with open(ready_path, "w") as ready:
    ready.write("ready\n")
GLib.MainLoop().run()
