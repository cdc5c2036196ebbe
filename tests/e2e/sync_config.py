#!/usr/bin/env python3
"""Writes a Syncthing instance's config for the end-to-end test of the journal
on two machines, before it starts: everything on 127.0.0.1, nothing that
reaches beyond it (global and local discovery, relays, NAT traversal, usage
reporting, upgrades off), no folder yet, and the peer device known by its ID
and address. (The shared folder is added through the running instance's API,
sync_folder.py, which gives it the engine's defaults: a folder written into
config.xml by hand takes zero for every setting it leaves out, such as
keeping no conflict copies at all.)

Usage: sync_config.py HOME GUI_PORT LISTEN_PORT PEER_ID PEER_PORT
Prints the instance's API key."""
import sys
import xml.etree.ElementTree as ET

home, gui_port, listen_port, peer_id, peer_port = sys.argv[1:6]
path = f"{home}/config.xml"
tree = ET.parse(path)
root = tree.getroot()

own = root.find("device")
own_id = own.get("id")

def set_text(parent, tag, text):
    node = parent.find(tag)
    if node is None:
        node = ET.SubElement(parent, tag)
    node.text = text

gui = root.find("gui")
gui.set("enabled", "true")
gui.set("tls", "false")
set_text(gui, "address", f"127.0.0.1:{gui_port}")
api_key = gui.find("apikey").text

options = root.find("options")
for tag in options.findall("listenAddress"):
    options.remove(tag)
ET.SubElement(options, "listenAddress").text = f"tcp://127.0.0.1:{listen_port}"
for tag, text in {
    "globalAnnounceEnabled": "false",
    "localAnnounceEnabled": "false",
    "relaysEnabled": "false",
    "natEnabled": "false",
    "urAccepted": "-1",
    "urSeen": "3",
    "autoUpgradeIntervalH": "0",
    "startBrowser": "false",
    "crashReportingEnabled": "false",
    "announceLANAddresses": "false",
}.items():
    set_text(options, tag, text)

for node in root.findall("folder"):
    root.remove(node)

peer = ET.Element("device", {"id": peer_id, "name": "peer", "compression": "metadata",
                             "introducer": "false", "skipIntroductionRemovals": "false",
                             "introducedBy": ""})
ET.SubElement(peer, "address").text = f"tcp://127.0.0.1:{peer_port}"
ET.SubElement(peer, "paused").text = "false"
ET.SubElement(peer, "autoAcceptFolders").text = "false"
root.insert(list(root).index(own) + 1, peer)

tree.write(path)
print(api_key)
