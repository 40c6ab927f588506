"""An FTP server on loopback that serves one file and then misbehaves, as a hostile or broken one
would. Each control connection is served on a thread of its own; the server ends with the test.

  redirect  its PASV reply names another host (DECOY) on the same port as the real data port
  stall     sends the first half of the file and then keeps the data connection open, silent
  refuse    sends the whole file and then closes the transfer with 451
  mute      takes the control connection and never greets
  endless   greets with lines of "220-" that never end
  trickle   greets with one line that never ends, a byte at a time
  deaf      never answers RETR
  unclosed  sends the whole file and never sends the transfer's closing reply
  hush      as stall, and never sends the closing reply once the client gave up
  no_rest   breaks the first transfer off half way with 426, takes REST with 350 and then sends
            the whole file from its start again
  long      sends the file twice over in one transfer, and closes it with 226
  unheard   names in its PASV reply a data port that never answers a connection
  honest    serves the file as it should

Unanswered is a port that never answers a connection at all: a server that is down behind a
firewall that drops what comes. Refusing is one that refuses it.
"""

import socket
import threading
import time

from waiting import wait_until

DECOY_HOST = "127.0.0.2"
PATIENCE = 120


class Unanswered:
    """A port on loopback whose listener's backlog is full, so that the host drops every SYN that
    comes to it: a connection to it neither succeeds nor fails.

    The fillers connect one at a time, each once the one before is queued, so that none needs the
    host's SYN cookies to get in."""

    BACKLOG = 1

    def __init__(self):
        self._listener = socket.create_server(("127.0.0.1", 0), backlog=self.BACKLOG)
        self.port = self._listener.getsockname()[1]
        self._fillers = []
        while (queued := self._queued()) <= self.BACKLOG:
            self._fillers.append(socket.create_connection(("127.0.0.1", self.port), PATIENCE))
            wait_until(lambda: self._queued() > queued, "a queued connection")

    def _queued(self) -> int:
        """What the host says of the listener: how many connections wait in its queue."""
        with open("/proc/net/tcp") as table:
            for line in table.read().splitlines()[1:]:
                fields = line.split()
                listening = fields[3] == "0A"
                if listening and int(fields[1].rpartition(":")[2], 16) == self.port:
                    return int(fields[4].split(":")[1], 16)
        raise AssertionError(f"no listener on port {self.port}")

    def close(self):
        for filler in self._fillers:
            filler.close()
        self._listener.close()


class Refusing:
    """A port on loopback that is bound and never listens: the host refuses every connection."""

    def __init__(self):
        self._socket = socket.socket()
        self._socket.bind(("127.0.0.1", 0))
        self.port = self._socket.getsockname()[1]

    def close(self):
        self._socket.close()


class FtpLiar:
    CONNECT_PATIENCE = 10

    def __init__(self, content: bytes, mode: str):
        self.content = content
        self.mode = mode
        self.commands = []
        self.decoy_connections = 0
        self.transfers = 0
        self.finished = threading.Event()
        self._closing = threading.Event()
        self._control = socket.create_server(("127.0.0.1", 0))
        self.port = self._control.getsockname()[1]
        self._unheard = Unanswered() if mode == "unheard" else None
        self._data, self._decoy = self._data_listeners()
        self._threads = [threading.Thread(target=self._serve, daemon=True)]
        if self._decoy:
            self._threads.append(threading.Thread(target=self._serve_decoy, daemon=True))
        for thread in self._threads:
            thread.start()

    def _data_listeners(self):
        """The data port; for a redirect the same port is taken on the decoy's host too."""
        if self.mode != "redirect":
            return socket.create_server(("127.0.0.1", 0)), None
        while True:
            decoy = socket.create_server((DECOY_HOST, 0))
            try:
                return socket.create_server(("127.0.0.1", decoy.getsockname()[1])), decoy
            except OSError:
                decoy.close()

    def close(self):
        self._closing.set()
        for listener in (self._control, self._data, self._decoy, self._unheard):
            if listener:
                listener.close()

    def _serve_decoy(self):
        try:
            while True:
                connection, _ = self._decoy.accept()
                self.decoy_connections += 1
                with connection:
                    connection.sendall(b"D" * len(self.content))
        except OSError:
            pass

    def _serve(self):
        try:
            while True:
                connection, _ = self._control.accept()
                threading.Thread(target=self._session, args=(connection,), daemon=True).start()
        except OSError:
            pass

    def _session(self, connection):
        connection.settimeout(PATIENCE)
        with connection, connection.makefile("rb") as lines:
            def say(text):
                connection.sendall(text.encode() + b"\r\n")
            say.connection = connection
            if not self._greet(say):
                return
            for line in lines:
                command, _, argument = line.decode().strip().partition(" ")
                self.commands.append(command)
                if command == "RETR" and self.mode == "deaf":
                    continue
                if command == "RETR":
                    self._transfer(say)
                elif command == "QUIT":
                    say("221 bye")
                    return
                else:
                    say(self._answer(command))

    def _greet(self, say) -> bool:
        """False when the client is not to get beyond the greeting."""
        if self.mode == "mute":
            self._closing.wait(PATIENCE)
            return False
        while self.mode in ("endless", "trickle") and not self._closing.is_set():
            try:
                if self.mode == "endless":
                    say("220-welcome, and more to come")
                else:
                    say.connection.sendall(b"2")
            except OSError:
                return False
            time.sleep(0.05)
        say("220 ready")
        return True

    def _answer(self, command) -> str:
        port = self._unheard.port if self._unheard else self._data.getsockname()[1]
        host = DECOY_HOST if self.mode == "redirect" else "127.0.0.1"
        passive = ",".join(host.split(".") + [str(port >> 8), str(port & 0xFF)])
        return {
            "USER": "331 password please",
            "PASS": "230 logged in",
            "TYPE": "200 type set",
            "CWD": "250 folder changed",
            "SIZE": f"213 {len(self.content)}",
            "REST": "350 restarting" if self.mode == "no_rest" else "502 not here",
            "PASV": f"227 Entering Passive Mode ({passive})",
        }.get(command, "502 not here")

    def _transfer(self, say):
        say("150 sending")
        self._data.settimeout(self.CONNECT_PATIENCE)
        try:
            data, _ = self._data.accept()
        except socket.timeout:  # The client went elsewhere: the server pretends all went well.
            say("226 done")
            self.finished.set()
            return
        self.transfers += 1
        with data:
            if self.mode == "no_rest" and self.transfers == 1:
                data.sendall(self.content[:len(self.content) // 2])
                data.close()
                say("426 transfer aborted")
                return
            if self.mode in ("stall", "hush"):
                data.sendall(self.content[:len(self.content) // 2])
                # Silent, until the client gives up and closes its end.
                data.settimeout(PATIENCE)
                try:
                    closed = data.recv(1) == b""
                except socket.timeout:
                    closed = False
                if self.mode == "stall":
                    say("426 transfer aborted" if closed else "226 done")
            else:
                data.sendall(self.content * (2 if self.mode == "long" else 1))
                data.shutdown(socket.SHUT_WR)
                if self.mode != "unclosed":
                    say("451 local error in processing" if self.mode == "refuse" else "226 done")
        self.finished.set()
