#!/usr/bin/python3
"""Reads, as a screen reader does, the text attributes at an offset of the
accessible text named NAME of any program on the session's accessibility bus,
and prints them as "name=value" pairs, then the run's start and end:
    atspi_attributes.py NAME OFFSET"""
import sys

import dbus

name, offset = sys.argv[1], int(sys.argv[2])
session = dbus.SessionBus()
address = session.get_object("org.a11y.Bus", "/org/a11y/bus").GetAddress(
    dbus_interface="org.a11y.Bus")
bus = dbus.bus.BusConnection(address)
ACCESSIBLE = "org.a11y.atspi.Accessible"


def find(owner, path, depth=0):
    node = bus.get_object(owner, path)
    props = dbus.Interface(node, "org.freedesktop.DBus.Properties")
    if str(props.Get(ACCESSIBLE, "Name")) == name:
        return node
    if depth > 8:
        return None
    for child_owner, child_path in node.GetChildren(dbus_interface=ACCESSIBLE):
        found = find(child_owner, child_path, depth + 1)
        if found is not None:
            return found
    return None


root = bus.get_object("org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root")
for app_owner, app_path in root.GetChildren(dbus_interface=ACCESSIBLE):
    try:
        text = find(app_owner, app_path)
    except dbus.DBusException:
        continue
    if text is not None:
        attributes, start, end = text.GetAttributeRun(
            offset, False, dbus_interface="org.a11y.atspi.Text")
        pairs = sorted(f"{k}={v}" for k, v in attributes.items())
        print(" ".join(pairs + [str(int(start)), str(int(end))]))
        sys.exit(0)
sys.exit(f"no accessible text named {name}")
