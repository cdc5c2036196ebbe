#!/usr/bin/python3
"""The other end of the window's socket, as someone else may play it:
    socket_peer.py answer SOCKET READY_FILE
        listens at SOCKET and answers every sender "OK", as a window would,
        appending what it got to SOCKET.got.
READY_FILE (run_quickadd.sh passes SOCKET.ready) is written once the
server listens. Runs until it is killed."""
import socket
import sys

path, ready = sys.argv[2], sys.argv[3]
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
