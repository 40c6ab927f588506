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


CON, NON, ACK, RST = range(4)


class OneEndpoint:
    """Makes the many sockets of a server's side one endpoint, as the relay shows them to the module.

    A server such as lwm2m-node-lib sends each request from a socket of its own, with a message ID
    drawn at random for it, and so do separate runs of coap-client. Through the relay they all come
    from one address, where a second use of an ID is rightly taken for a repeat and answered as
    before. So the relay gives each of their requests an ID of its own, from `next_id` (the count
    that the test's own requests use), and hands the answer back under the sender's ID. Answers to
    the test's own requests stay between it and the module.
    """

    def __init__(self, relay: Relay, next_id):
        self.relay, self.next_id, self.ours, self.theirs = relay, next_id, {}, {}
        relay.from_peer, relay.from_client = self.from_peer, self.from_client

    @staticmethod
    def kind(datagram: bytes) -> int:
        return datagram[0] >> 4 & 3

    def from_peer(self, datagram: bytes):
        if len(datagram) >= 4 and self.kind(datagram) in (CON, NON):
            # A repeat is the same datagram again; a new socket may draw an earlier port and ID.
            key = (self.relay.peer, datagram)
            if key not in self.ours:
                self.ours[key] = (self.next_id() & 0xFFFF).to_bytes(2, "big")
                self.theirs[self.ours[key]] = datagram[2:4]
            datagram = datagram[:2] + self.ours[key] + datagram[4:]
        self.relay.to_client(datagram)

    def from_client(self, datagram: bytes):
        if len(datagram) >= 4 and self.kind(datagram) in (ACK, RST):
            theirs = self.theirs.get(datagram[2:4])
            if theirs is None:
                return
            datagram = datagram[:2] + theirs + datagram[4:]
        self.relay.to_peer(datagram)
