"""A bootstrap server at the byte level, as the servers in the field speak to a client.

    server = BootstrapServer()                      # listens behind a relay, on plain UDP
    request = server.wait_for_bootstrap_request()   # the module's POST /bs?ep=...
    server.answer_bootstrap_request(request)
    assert server.ask(DELETE, "/").code == DELETED
    assert server.ask(PUT, "/0/1", account, content_format=TLV).code == CHANGED
    assert server.ask(POST, "/bs").code == CHANGED

Each request can vary what real servers vary: the token's length (0 to 8 bytes), confirmable or
not, a trailing empty path segment, a payload and a content format where none is needed. The
module's messages are parsed whole, so an answer is matched by its message id and token.
"""

import itertools
import re
import struct
import threading
from typing import NamedTuple

from coap_peer import option_header
from test_lwm2m_peers import Program
from udp_relay import Relay
from waiting import wait_until

GET, POST, PUT, DELETE = 1, 2, 3, 4
CREATED, DELETED, CHANGED, CONTENT = 0x41, 0x42, 0x44, 0x45
CON, NON, ACK, RST = 0, 1, 2, 3
URI_PATH, CONTENT_FORMAT, URI_QUERY, ACCEPT = 11, 12, 15, 17
TEXT, LINK_FORMAT, OPAQUE, TLV, JSON = 0, 40, 42, 11542, 11543
PAYLOAD_MARKER = 0xFF


class Message(NamedTuple):
    kind: int
    code: int
    message_id: int
    token: bytes
    options: tuple  # (number, value bytes), in order.
    payload: bytes

    def option(self, number: int) -> list:
        return [value for found, value in self.options if found == number]

    @property
    def path(self) -> str:
        return "/" + "/".join(part.decode() for part in self.option(URI_PATH))

    @property
    def query(self) -> list:
        return [part.decode() for part in self.option(URI_QUERY)]

    @property
    def is_request(self) -> bool:
        return 1 <= self.code <= 31


def parse(datagram: bytes) -> Message:
    """A whole CoAP message; raises on one that is not."""
    first, code, message_id = struct.unpack_from("!BBH", datagram)
    assert first >> 6 == 1, f"not CoAP 1: {datagram.hex()}"
    at = 4 + (first & 0xF)
    token, number, found = datagram[4:at], 0, []

    def extended(nibble: int) -> int:
        nonlocal at
        if nibble == 13:
            at += 1
            return datagram[at - 1] + 13
        if nibble == 14:
            at += 2
            return struct.unpack_from("!H", datagram, at - 2)[0] + 269
        assert nibble != 15, f"bad option nibble: {datagram.hex()}"
        return nibble

    while at < len(datagram) and datagram[at] != PAYLOAD_MARKER:
        head = datagram[at]
        at += 1
        number += extended(head >> 4)
        length = extended(head & 0xF)
        found.append((number, datagram[at:at + length]))
        at += length
    payload = datagram[at + 1:] if at < len(datagram) else b""
    return Message(first >> 4 & 3, code, message_id, token, tuple(found), payload)


def encode(message: Message) -> bytes:
    header = struct.pack("!BBH", 0x40 | message.kind << 4 | len(message.token), message.code,
                         message.message_id)
    encoded, last = b"", 0
    for number, value in sorted(message.options, key=lambda pair: pair[0]):
        first, extra = option_header(number - last, len(value))
        encoded += first + extra + value
        last = number
    tail = bytes([PAYLOAD_MARKER]) + message.payload if message.payload else b""
    return header + message.token + encoded + tail


def uint(value: int) -> bytes:
    return value.to_bytes((value.bit_length() + 7) // 8, "big")


def path_options(path: str, trailing_slash=False) -> list:
    """Uri-Path options; "/" alone has none. A trailing slash adds an empty last segment."""
    parts = [part for part in path.strip("/").split("/") if part]
    if trailing_slash:
        parts.append("")
    return [(URI_PATH, part.encode()) for part in parts]


class BootstrapServer:
    """Answers only what a test tells it to; keeps every message from the module, parsed."""

    def __init__(self):
        self.relay = Relay()
        self.relay.from_client = self._take
        self.received = []  # Every message from the module, in order.
        self._lock = threading.Lock()
        self._ids = itertools.count(0x7100)
        self._tokens = itertools.count(0x3C00)

    @property
    def uri(self) -> str:
        return f"coap://127.0.0.1:{self.relay.port}"

    def close(self):
        self.relay.close()

    def _take(self, datagram: bytes):
        with self._lock:
            self.received.append(parse(datagram))

    def _messages(self) -> list:
        with self._lock:
            return list(self.received)

    def send(self, message: Message):
        self.relay.to_client(encode(message))

    # ---- The module's requests

    def requests_to(self, segment: str) -> list:
        return [m for m in self._messages() if m.is_request and m.option(URI_PATH)[:1] == [segment.encode()]]

    def wait_for_bootstrap_request(self) -> Message:
        return wait_until(lambda: next(iter(self.requests_to("bs")), None), "the bootstrap request")

    def answer_bootstrap_request(self, request: Message, code=CHANGED, separate=False):
        """A piggybacked answer, or an empty ACK and then the answer in a CON of its own."""
        if not separate:
            return self.send(Message(ACK, code, request.message_id, request.token, (), b""))
        self.send(Message(ACK, 0, request.message_id, b"", (), b""))
        own_id = next(self._ids)
        self.send(Message(CON, code, own_id, request.token, (), b""))
        wait_until(lambda: any(m.kind == ACK and m.message_id == own_id for m in self._messages()),
                   "the ACK of the separate answer")

    # ---- The server's requests

    def request(self, method: int, path: str, payload=b"", content_format=None, accept=None,
                token_length=2, confirmable=True, trailing_slash=False, query=()) -> Message:
        token = next(self._tokens).to_bytes(8, "big")[-token_length:] if token_length else b""
        options = path_options(path, trailing_slash)
        options += [(URI_QUERY, part.encode()) for part in query]
        if content_format is not None:
            options.append((CONTENT_FORMAT, uint(content_format)))
        if accept is not None:
            options.append((ACCEPT, uint(accept)))
        message = Message(CON if confirmable else NON, method, next(self._ids), token,
                          tuple(options), payload)
        return message

    def answer_to(self, request: Message, after: int) -> Message | None:
        """The module's answer to the request among what came after the first `after` messages: a
        piggybacked ACK for a confirmable one, else a response with its token."""
        for message in self._messages()[after:]:
            if message.is_request or message.code == 0:
                continue
            if request.kind == CON and message.kind == ACK:
                if message.message_id == request.message_id:
                    return message
            elif message.token == request.token and message.kind in (CON, NON):
                return message
        return None

    def ask(self, method: int, path: str, payload=b"", **options) -> Message:
        request = self.request(method, path, payload, **options)
        after = len(self._messages())
        self.send(request)
        return wait_until(lambda: self.answer_to(request, after), f"an answer to {path}")


def tlv(identifier: int, value, kind=0b11) -> bytes:
    """One TLV element: a resource (kind 3), a resource instance (1), a multiple resource (2) or an
    object instance (0) around its value; integers take the fewest bytes, as servers send them."""
    if isinstance(value, bool):
        value = bytes([value])
    elif isinstance(value, int):
        size = next(size for size in (1, 2, 4, 8) if -(1 << 8 * size - 1) <= value < 1 << 8 * size - 1)
        value = value.to_bytes(size, "big", signed=True)
    elif isinstance(value, str):
        value = value.encode()
    wide = identifier > 0xFF
    header = kind << 6 | (0x20 if wide else 0)
    id_bytes = identifier.to_bytes(2 if wide else 1, "big")
    if len(value) < 8:
        return bytes([header | len(value)]) + id_bytes + value
    length = len(value).to_bytes((len(value).bit_length() + 7) // 8, "big")
    return bytes([header | len(length) << 3]) + id_bytes + length + value


class DtlsBootstrapServer(BootstrapServer):
    """The same server behind `openssl s_server`, which sends what it reads on its input as one
    record and prints what it reads out of the session among lines of its own. The module's
    messages are found in that output by their headers, so only confirmable requests are asked."""

    def __init__(self, log, host: str, port: int, identity: str, key: bytes):
        super().__init__()
        self.relay.peer = (host, port)
        self.relay.from_client = self.relay.to_peer
        self.program = Program(log, [
            "openssl", "s_server", "-dtls1_2", "-cipher", "PSK-AES128-CCM8", "-nocert",
            "-psk_identity", identity, "-psk", key.hex(), "-accept", f"{host}:{port}"])
        self.program.wait_for(b"ACCEPT")

    @property
    def uri(self) -> str:
        return f"coaps://127.0.0.1:{self.relay.port}"

    def close(self):
        self.program.process.kill()
        self.program.process.wait()
        super().close()

    def send(self, message: Message):
        self.program.send(encode(message))

    def wait_for_bootstrap_request(self) -> Message:
        """The module's CON POST whose first path segment is "bs"."""
        start = re.compile(rb"(?s)(?=([\x40-\x48])\x02(..))")

        def found():
            output = self.program.output()
            for head in start.finditer(output):
                token_at = head.start() + 4
                token = output[token_at:token_at + (head[1][0] & 0xF)]
                if output[token_at + len(token):].startswith(b"\xb2bs"):
                    return Message(CON, POST, struct.unpack("!H", head[2])[0], token, (), b"")
            return None
        return wait_until(found, "the bootstrap request")

    def ask(self, method: int, path: str, payload=b"", **options) -> Message:
        request = self.request(method, path, payload, **options)
        assert request.kind == CON, "over DTLS only piggybacked answers are found"
        start = len(self.program.output())
        self.send(request)
        answer = re.compile(re.escape(bytes([0x60 | len(request.token)])) + rb"(.)" +
                            re.escape(struct.pack("!H", request.message_id) + request.token), re.S)
        found = wait_until(lambda: answer.search(self.program.output(), start), f"an answer to {path}")
        return Message(ACK, found[1][0], request.message_id, request.token, (), b"")
