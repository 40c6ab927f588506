"""A UDP endpoint that stands between an LWM2M client and the programs that it talks to."""

import socket
import struct
import threading
from pathlib import Path


class Relay:
    """The client knows only the relay's address, so whatever is passed on comes from its server.

    `from_client` and `from_peer` take each datagram; a test replaces them to lose, repeat, forge or
    answer it. Without a fixed peer, the peer is whoever wrote last to `peer_port`.
    """

    def __init__(self, peer=None):
        self.client, self.peer = None, peer
        self.from_client, self.from_peer = self.to_peer, self.to_client
        self.seen = []  # (from the client?, datagram), as on the client's side.
        self._stopping = False
        self._front, self._back = self._bind(), self._bind()
        self.port = self._front.getsockname()[1]
        self.peer_port = self._back.getsockname()[1]
        self._threads = [threading.Thread(target=self._serve, args=[side])
                         for side in (self._front, self._back)]
        for thread in self._threads:
            thread.start()

    @staticmethod
    def _bind():
        side = socket.socket(type=socket.SOCK_DGRAM)
        side.bind(("127.0.0.1", 0))
        side.settimeout(0.05)
        return side

    def _serve(self, side):
        while not self._stopping:
            try:
                datagram, sender = side.recvfrom(65536)
            except TimeoutError:
                continue
            if side is self._front:
                self.client = sender
                self.seen.append((True, datagram))
                self.from_client(datagram)
            else:
                self.peer = sender
                self.from_peer(datagram)

    def to_client(self, datagram: bytes):
        self.seen.append((False, datagram))
        self._front.sendto(datagram, self.client)

    def to_peer(self, datagram: bytes):
        if self.peer:
            self._back.sendto(datagram, self.peer)

    def close(self):
        self._stopping = True
        for thread in self._threads:
            thread.join()
        self._front.close()
        self._back.close()

    def write_capture(self, path: Path, server_port: int):
        """What the client sent and was sent, as a pcap file of raw IPv4 packets."""
        raw_ip, udp, client_port = 101, 17, 40000
        capture = struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, raw_ip)
        for second, (from_client, datagram) in enumerate(list(self.seen)):
            ports = (client_port, server_port) if from_client else (server_port, client_port)
            host = socket.inet_aton("127.0.0.1")
            packet = struct.pack("!BBHIBBH4s4s", 0x45, 0, 28 + len(datagram), 0, 64, udp, 0, host, host)
            packet += struct.pack("!HHHH", *ports, 8 + len(datagram), 0) + datagram
            capture += struct.pack("<IIII", second, 0, len(packet), len(packet)) + packet
        path.write_bytes(capture)
