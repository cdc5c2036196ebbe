#!/usr/bin/python3
"""The other end of the window's socket, as someone else may play it:
    socket_peer.py hold SOCKET COUNT READY_FILE
        opens COUNT connections and keeps them open, sending nothing;
    socket_peer.py answer SOCKET READY_FILE
        listens at SOCKET and answers every sender "OK", as a window would,
        appending what it got to SOCKET.got.
READY_FILE (run_quickadd.sh passes SOCKET.ready) is written once the
connections are open or the server listens. Runs until it is killed."""
import socket
import struct
import sys
import time

mode, path = sys.argv[1], sys.argv[2]
if mode == "hold":
    count, ready = int(sys.argv[3]), sys.argv[4]
    held = []
    for _ in range(count):
        peer = socket.socket(socket.AF_UNIX)
        # Blocking, so a connection waits for room in the server's queue,
        # but not for good.
        peer.setsockopt(socket.SOL_SOCKET, socket.SO_SNDTIMEO, struct.pack("ll", 2, 0))
        try:
            peer.connect(path)
            held.append(peer)
        except OSError:
            peer.close()
    open(ready, "w").write(f"{len(held)}\n")
    time.sleep(3600)
else:
    ready = sys.argv[3]
    server = socket.socket(socket.AF_UNIX)
    server.bind(path)
    server.listen(8)
    open(ready, "w").write("listening\n")
    while True:
        peer, _ = server.accept()
        peer.settimeout(2)
        try:
            got = peer.recv(4096)
        except OSError:
            got = b""
        with open(path + ".got", "ab") as log:
            log.write(got)
        peer.sendall(b"OK\n")
        peer.close()
