"""An LWM2M server's end of a DTLS session with the module, made of `openssl s_server`.

    server = CoapPeer(folder / "server.log", host, port, identity, key)
    if request := server.new_request("rd"):         # the module's POST /rd?ep=...
        server.acknowledge(request, CREATED, LOCATION)
    assert server.ask(PUT, "/5/0/1", b"http://...")[0] == CHANGED

s_server writes whatever one read of its standard input gave as one record, and what it reads out
of the session to its standard output, record after record. So each message is written alone,
and the module's messages are found in that output by what they must begin with.
"""

import re
import struct
from pathlib import Path
from typing import NamedTuple

from test_lwm2m_peers import Program
from waiting import wait_until

GET, POST, PUT = 1, 2, 3
CREATED, CHANGED, CONTENT = 0x41, 0x44, 0x45
CON, ACK = 0, 2
OBSERVE, LOCATION_PATH, URI_PATH, CONTENT_FORMAT, URI_QUERY, ACCEPT = 6, 8, 11, 12, 15, 17
TEXT, TLV = 0, 11542
PAYLOAD_MARKER = 0xFF
# The module's requests: a CON POST, its message id and token, the first path segment.
REQUEST_START = re.compile(rb"(?s)(?=([\x40-\x48])\x02(..))")


def option_header(delta: int, length: int) -> tuple[bytes, bytes]:
    """A nibble each for the delta and the length, with their extended bytes."""
    def nibble(value):
        if value < 13:
            return value, b""
        if value < 269:
            return 13, bytes([value - 13])
        return 14, struct.pack("!H", value - 269)
    (d, d_extra), (l, l_extra) = nibble(delta), nibble(length)
    return bytes([d << 4 | l]), d_extra + l_extra


def options(*pairs: tuple[int, bytes]) -> bytes:
    encoded, last = b"", 0
    for number, value in sorted(pairs, key=lambda pair: pair[0]):
        first, extra = option_header(number - last, len(value))
        encoded += first + extra + value
        last = number
    return encoded


def uint_option(value: int) -> bytes:
    return value.to_bytes((value.bit_length() + 7) // 8, "big")


def message(kind: int, code: int, message_id: bytes, token: bytes, encoded_options=b"",
            payload=b"") -> bytes:
    header = bytes([0x40 | kind << 4 | len(token), code]) + message_id + token
    return header + encoded_options + (bytes([PAYLOAD_MARKER]) + payload if payload else b"")


def skip_options(data: bytes, at: int) -> int:
    """The offset of the payload marker, or of the end, behind the options at `at`."""
    def extended(nibble: int, at: int) -> tuple[int, int]:
        if nibble == 13:
            return data[at] + 13, at + 1
        if nibble == 14:
            return struct.unpack_from("!H", data, at)[0] + 269, at + 2
        return nibble, at

    while at < len(data) and data[at] != PAYLOAD_MARKER:
        first = data[at]
        _, at = extended(first >> 4, at + 1)
        length, at = extended(first & 0xF, at)
        at += length
    return at


def payload_of(datagram: bytes) -> bytes:
    """What follows the payload marker, behind the token and the options; empty without one."""
    at = skip_options(datagram, 4 + (datagram[0] & 0x0F))
    return datagram[at + 1:]


class Request(NamedTuple):
    message_id: bytes
    token: bytes
    found_at: int  # Where it ends in the output: a later request is searched for from there.


class CoapPeer:
    def __init__(self, log: Path, host: str, port: int, identity: str, key: bytes):
        self._program = Program(log, [
            "openssl", "s_server", "-dtls1_2", "-cipher", "PSK-AES128-CCM8", "-nocert",
            "-psk_identity", identity, "-psk", key.hex(), "-accept", f"{host}:{port}"])
        self._program.wait_for(b"ACCEPT")
        self._message_id = 0x5A00
        self.searched_from = 0

    def stop(self):
        self._program.process.kill()
        self._program.process.wait()

    def output(self) -> bytes:
        return self._program.output()

    def _send(self, datagram: bytes):
        self._program.send(datagram)

    def new_request(self, segment: str) -> Request | None:
        """The latest POST of the module's whose path begins with the segment, after the last
        one that was found. A repeat has the same id, and only the latest needs an answer."""
        path = bytes([URI_PATH << 4 | len(segment)]) + segment.encode()
        output, found = self.output(), None
        for start in REQUEST_START.finditer(output, self.searched_from):
            token_length = start[1][0] & 0xF
            token_at = start.start() + 4
            behind_token = token_at + token_length
            if output[behind_token:behind_token + len(path)] == path:
                found = Request(start[2], output[token_at:behind_token], behind_token)
        if found:
            self.searched_from = found.found_at
        return found

    def acknowledge(self, request: Request, code: int, encoded_options=b""):
        self._send(message(ACK, code, request.message_id, request.token, encoded_options))

    def ask(self, method: int, path: str, payload=b"", content_format=None, accept=None,
            query=None, observe=None) -> tuple[int, bytes]:
        """The code of the answer and all that follows its payload marker in the output, which
        may go on with later messages. The request's token is kept in `last_token`."""
        self._message_id += 1
        message_id = token = self.last_token = struct.pack("!H", self._message_id)
        pairs = [(URI_PATH, part.encode()) for part in path.strip("/").split("/")]
        if query is not None:
            pairs.append((URI_QUERY, query.encode()))
        if observe is not None:
            pairs.append((OBSERVE, uint_option(observe)))
        if content_format is not None:
            pairs.append((CONTENT_FORMAT, uint_option(content_format)))
        if accept is not None:
            pairs.append((ACCEPT, uint_option(accept)))
        start = len(self.output())
        self._send(message(CON, method, message_id, token, options(*pairs), payload))
        answer = re.compile(rb"(?s)\x62(.)" + re.escape(message_id + token))
        found = wait_until(lambda: answer.search(self.output(), start), f"an answer to {path}")
        output = self.output()
        end = skip_options(output, found.end())
        return found[1][0], output[end + 1:] if end < len(output) else b""

    def notifications(self, token: bytes) -> int:
        """How many notifications of the observation with that token have come."""
        return len(re.findall(rb"(?s)\x52\x45.." + re.escape(token), self.output()))

    def read_number(self, path: str) -> int:
        code, payload = self.ask(GET, path, accept=TEXT)
        assert code == CONTENT, f"GET {path}: {code:#x}"
        return int(re.match(rb"-?\d+", payload)[0])



def tlv(identifier: int, value: bytes, kind=0b11) -> bytes:
    """One TLV element: a resource (kind 3) or an object instance (kind 0) around its value."""
    wide = identifier > 0xFF
    header = kind << 6 | (0x20 if wide else 0)
    id_bytes = identifier.to_bytes(2 if wide else 1, "big")
    if len(value) < 8:
        return bytes([header | len(value)]) + id_bytes + value
    length = len(value).to_bytes((len(value).bit_length() + 7) // 8, "big")
    return bytes([header | len(length) << 3]) + id_bytes + length + value


def tlv_integer(identifier: int, value: int) -> bytes:
    size = next(size for size in (1, 2, 4, 8) if -(1 << 8 * size - 1) <= value < 1 << 8 * size - 1)
    return tlv(identifier, value.to_bytes(size, "big", signed=True))
