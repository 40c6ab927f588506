"""usage: cables.py WINEPREFIX COMMAND...

Runs a Windows program and lends it serial ports. Each connection to the TCP port RK_CABLES_PORT
gets a pty, linked into the prefix as a COM port. The port's name comes back as the first line; after
that the connection is the far end of the cable, and closing it pulls the plug.
"""

import itertools
import os
import select
import socket
import subprocess
import sys
import threading
import tty
from pathlib import Path

# Above the ports that Wine finds on the host.
FIRST_PORT = 100
BUFFER_SIZE = 0x10000


def link_port(prefix, pty):
    for number in itertools.count(FIRST_PORT):
        link = prefix / "dosdevices" / f"com{number}"
        try:
            link.symlink_to(pty)
            return link
        except FileExistsError:
            continue


def relay(connection, master):
    other = {connection: master, master: connection}
    unsent = {connection: b"", master: b""}
    for end in other:
        os.set_blocking(end, False)
    while True:
        poller = select.poll()
        for end in other:
            wanted = select.POLLOUT if unsent[end] else 0
            wanted |= 0 if unsent[other[end]] else select.POLLIN
            poller.register(end, wanted | select.POLLRDHUP)
        for end, events in poller.poll():
            if events & (select.POLLRDHUP | select.POLLHUP | select.POLLERR):
                return
            try:
                if events & select.POLLIN:
                    unsent[other[end]] = os.read(end, BUFFER_SIZE)
                if events & select.POLLOUT:
                    unsent[end] = unsent[end][os.write(end, unsent[end]) :]
            except BlockingIOError:
                continue
            except ConnectionError:
                return


def lend_cable(connection, prefix):
    master, slave = os.openpty()
    tty.setraw(slave)
    link = link_port(prefix, os.ttyname(slave))
    with connection:
        connection.sendall(link.name.upper().encode() + b"\n")
        relay(connection.fileno(), master)
    link.unlink()
    os.close(master)
    os.close(slave)


def serve(server, prefix):
    while True:
        connection, _ = server.accept()
        threading.Thread(target=lend_cable, args=(connection, prefix), daemon=False).start()


def main(prefix, *command):
    server = socket.create_server(("127.0.0.1", 0))
    threading.Thread(target=serve, args=(server, Path(prefix)), daemon=True).start()
    return subprocess.call(command, env={**os.environ, "RK_CABLES_PORT": str(server.getsockname()[1])})


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
