#!/usr/bin/env python3
"""Adds the shared folder to a running Syncthing instance through its REST
API, on the engine's defaults for folders: rescanned every 2 s, watched, a
file that changed under the engine tried again after 2 s (not a minute), and
shared with the peer device.

Usage: sync_folder.py GUI_PORT API_KEY FOLDER OWN_ID PEER_ID"""
import json
import sys
import urllib.request

gui_port, api_key, path, own_id, peer_id = sys.argv[1:6]
base = f"http://127.0.0.1:{gui_port}/rest/config"


def call(method, url, body=None):
    data = None if body is None else json.dumps(body).encode()
    request = urllib.request.Request(base + url, data=data, method=method,
                                     headers={"X-API-Key": api_key,
                                              "Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=10) as reply:
        text = reply.read()
    return json.loads(text) if text else None


folder = call("GET", "/defaults/folder")
folder.update({
    "id": "journal", "label": "journal", "path": path, "type": "sendreceive",
    "rescanIntervalS": 2, "fsWatcherEnabled": True, "fsWatcherDelayS": 1, "pullerPauseS": 2,
    "devices": [{"deviceID": own_id}, {"deviceID": peer_id}],
})
call("PUT", "/folders/journal", folder)
