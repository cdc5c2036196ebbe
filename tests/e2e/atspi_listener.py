#!/usr/bin/python3
"""Listens, as a screen reader does, for text changes, caret moves and
selection changes of every program on the session's accessibility bus and
writes each on a line of its own (a caret move with the character before the
caret, read back as a screen reader reads it):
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


def shown(text):
    return str(text).replace("\r", "\\r").replace("\n", "\\n")


def text_changed(kind, start, length, data, *_, **__):
    events.write(f"{kind} {int(start)} {int(length)} {shown(data)}\n")


def caret_moved(_kind, offset, _detail, _data, *_, sender=None, path=None):
    offset = int(offset)
    before = ""
    if offset > 0:
        before = bus.get_object(sender, path).GetText(
            offset - 1, offset, dbus_interface="org.a11y.atspi.Text")
    events.write(f"caret {offset} {shown(before)}\n")


def selection_changed(*_, **__):
    events.write("selection\n")


for signal, handler in (("TextChanged", text_changed), ("TextCaretMoved", caret_moved),
                        ("TextSelectionChanged", selection_changed)):
    bus.add_signal_receiver(handler, signal_name=signal,
                            dbus_interface="org.a11y.atspi.Event.Object",
                            sender_keyword="sender", path_keyword="path")
registry = bus.get_object("org.a11y.atspi.Registry", "/org/a11y/atspi/registry")
for event in ("object:text-changed", "object:text-caret-moved",
              "object:text-selection-changed"):
    registry.RegisterEvent(event, dbus.Array([], signature="s"), "",
                           dbus_interface="org.a11y.atspi.Registry")
with open(ready_path, "w") as ready:
    ready.write("ready\n")
GLib.MainLoop().run()
