"""The LWM2M client and its CoAP and DTLS engines against other people's implementations."""

import contextlib
import fcntl
import itertools
import os
import re
import struct
import subprocess
import termios

import pytest

from udp_relay import OneEndpoint, Relay
from virtual_module import program_command
from waiting import PATIENCE, wait_until

# The message IDs that the relay gives coap-client's requests: far from the tests' own ("ID").
_message_ids = itertools.count(0x7000)

KEY = b"a shared secret"
COAP_PORT, COAPS_PORT = 5683, 5684
# The peers listen on their usual ports, at a loopback address that only this process uses.
PEER_HOST = "127.{}.{}.{}".format(*(0xC00000 + os.getpid()).to_bytes(3, "big"))
OPENSSL_OPTIONS = ["-dtls1_2", "-cipher", "PSK-AES128-CCM8", "-psk_identity", "device",
                   "-psk", KEY.hex()]

TLV = "11542"
CON_POST, ACK_CREATED, ACK_CHANGED = b"\x40\x02", b"\x60\x41", b"\x60\x44"
CHANGE_CIPHER_SPEC, APPLICATION_DATA = 20, 23


def is_request(datagram: bytes, code=CON_POST[1]) -> bool:
    """Whether it is a confirmable request with that code, such as one of the client's own, whose
    token comes between the message id and the options."""
    return len(datagram) >= 4 and datagram[0] >> 4 == CON_POST[0] >> 4 and datagram[1] == code


def post(*path: str) -> bytes:
    deltas = [11] + [0] * len(path)
    options = (bytes([delta << 4 | len(part)]) + part.encode() for delta, part in zip(deltas, path))
    return CON_POST + b"ID" + b"".join(options)


def record(content_type: int, body: bytes, epoch=0) -> bytes:
    return struct.pack("!BHH6xH", content_type, 0xFEFD, epoch, len(body)) + body


def run(*command) -> bytes:
    done = subprocess.run(command, capture_output=True, timeout=PATIENCE, check=True)
    return done.stdout + done.stderr


class Program:
    def __init__(self, log, command):
        self._log = log
        with log.open("wb") as output:
            self.process = subprocess.Popen(
                command, stdin=subprocess.PIPE, stdout=output, stderr=output, bufsize=0)

    def output(self) -> bytes:
        return self._log.read_bytes()

    def send(self, data: bytes):
        """Writes to the program's input and waits until it has read it, so that a program that
        sends what one read gave, as s_server does, sends this alone."""
        self.process.stdin.write(data)

        def taken():
            pending = fcntl.ioctl(self.process.stdin.fileno(), termios.FIONREAD, b"\0\0\0\0")
            return struct.unpack("i", pending)[0] == 0
        wait_until(taken, "the program to read its input")

    def wait_for(self, text: bytes):
        def printed():
            assert self.process.poll() is None, self.output()
            return text in self.output()
        wait_until(printed, repr(text))

    def finish(self):
        self.process.stdin.close()
        assert self.process.wait(PATIENCE) == 0, self.output()


class Bench:
    """One client, whose only server is a relay, and the programs behind that."""

    def __init__(self, build, folder, cleanup):
        self._build, self._folder, self._cleanup = build, folder, cleanup
        self.relay = Relay()
        cleanup.callback(self.relay.close)

    def start(self, *command) -> Program:
        program = Program(self._folder / f"{os.path.basename(command[0])}.log", command)
        self._cleanup.callback(lambda: print(program.output().decode("latin-1")[-3000:]))
        self._cleanup.enter_context(program.process)
        self._cleanup.callback(program.process.kill)
        return program

    def start_dtls_server(self, *command) -> Program:
        self.relay.peer = (PEER_HOST, COAPS_PORT)
        return self.start(*command)

    def start_directory(self, library="openssl") -> Program:
        return self.start_dtls_server(f"coap-rd-{library}", "-A", PEER_HOST, "-k", KEY)

    def start_client(self, key=None, notes="") -> Program:
        scheme, mode = ("coaps", 0) if key else ("coap", 3)
        files = {
            "object_list": "0_1\n1_1\n30000_0\n",
            "0_1": f"0_0={scheme}://127.0.0.1:{self.relay.port}\n1_0=0\n2_0={mode}\n3_0=device\n"
                   f"5_0={(key or b'').hex()}\n10_0=1\n",
            "1_1": "0_0=1\n1_0=86400\n6_0=0\n7_0=U\n",
            "30000_0": "0_0=first\n1_0=1\n" + notes,
        }
        defaults = self._folder / "module/efs/lwm2m/DEF"
        defaults.mkdir(parents=True, exist_ok=True)
        for name, text in files.items():
            (defaults / name).write_text(text, newline="\r\n")
        return self.start(*program_command(self._build, "lwm2m_standalone"), self._folder / "module")

    def start_registered_client(self, **files) -> Program:
        """The relay answers Register and Update itself, and passes all else on, each run of
        coap-client behind it as one endpoint."""
        endpoint = OneEndpoint(self.relay, lambda: next(_message_ids))

        def answer(datagram):
            if not is_request(datagram):
                endpoint.from_client(datagram)
            elif b"ep=" in datagram:
                self.relay.to_client(ACK_CREATED + datagram[2:4] + b"\x82rd\x02id")
            else:
                self.relay.to_client(ACK_CHANGED + datagram[2:4])
        self.relay.from_client = answer
        client = self.start_client(**files)
        client.wait_for(b"REGISTERED")
        return client

    def ask(self, method, path, *options) -> bytes:
        """The payload of a success, or the code of an error."""
        uri = f"coap://127.0.0.1:{self.relay.peer_port}{path}"
        return run("coap-client-notls", "-m", method, "-o", "-", *options, uri).removesuffix(b"\n")

    def trace(self) -> str:
        log = self._folder / "module/trace.log"
        return log.read_text(encoding="latin-1") if log.exists() else ""

    def decode(self, server_port, *options) -> str:
        capture = self._folder / "capture.pcap"
        self.relay.write_capture(capture, server_port)
        return run("tshark", "-n", "-V", "-r", capture, *options).decode("latin-1")


@pytest.fixture
def bench(build, tmp_path):
    with contextlib.ExitStack() as cleanup:
        bench = Bench(build, tmp_path, cleanup)
        yield bench
        print(*bench.trace().splitlines()[-80:], sep="\n")


@pytest.mark.parametrize("library", ["openssl", "gnutls"])
def test_registers_over_dtls_with_a_resource_directory(bench, library):
    bench.start_directory(library)
    client = bench.start_client(KEY)
    client.wait_for(b"REGISTERED")

    index = run("coap-client-notls", f"coap://{PEER_HOST}/.well-known/core").decode()
    entry = re.search(r"<(/rd/[^>]+)>", index)[1]
    assert b"</30000/0>" in run("coap-client-notls", f"coap://{PEER_HOST}{entry}")
    client.finish()
    assert KEY.decode() not in bench.trace() and KEY.hex() not in bench.trace().lower()

    decoded = bench.decode(COAPS_PORT, "-o", f"dtls.psk:{KEY.hex()}")
    assert "ep=test-module" in decoded and "Malformed" not in decoded


def test_s_server_reads_the_register_and_can_send_requests(bench):
    server = bench.start_dtls_server(
        "openssl", "s_server", *OPENSSL_OPTIONS, "-accept", f"{PEER_HOST}:{COAPS_PORT}", "-nocert")
    server.wait_for(b"ACCEPT")
    client = bench.start_client(KEY)
    server.wait_for(b"</30000/0>")
    assert b"ep=test-module" in server.output()

    server.process.stdin.write(post("30000", "0", "2"))
    server.wait_for(ACK_CHANGED + b"ID")
    client.finish()


def test_a_server_that_has_lost_its_keys_can_start_a_handshake(bench):
    bench.start_directory()
    client = bench.start_client(KEY)
    client.wait_for(b"REGISTERED")

    server = bench.start("openssl", "s_client", *OPENSSL_OPTIONS, "-legacy_server_connect",
                         "-connect", f"127.0.0.1:{bench.relay.peer_port}")
    server.process.stdin.write(post("30000", "0", "2"))
    server.wait_for(ACK_CHANGED + b"ID")
    client.finish()


def test_a_wrong_key_never_registers(bench):
    bench.start_directory()
    client = bench.start_client(b"another secret")
    wait_until(lambda: sum(data[0] == CHANGE_CIPHER_SPEC for _, data in bench.relay.seen) >= 3,
               "three tries at the last flight")
    client.finish()
    assert b"REGISTERED" not in client.output()
    assert not any(sent and data[0] == APPLICATION_DATA for sent, data in bench.relay.seen)


@pytest.mark.parametrize("library", ["openssl", "gnutls"])
def test_registers_through_a_relay_that_loses_repeats_and_forges(bench, library):
    relay, lost, execute = bench.relay, set(), post("30000", "0", "2")

    def lose(side, datagram) -> bool:
        """The first datagram of each kind in the handshake."""
        in_clear = datagram[3:5] == b"\0\0"
        kind = side, datagram[0], datagram[13] if in_clear else None
        first = datagram[0] != APPLICATION_DATA and kind not in lost
        lost.add(kind)
        return first

    def from_client(datagram):
        if not lose("client", datagram):
            relay.to_peer(datagram)

    def from_peer(datagram):
        relay.to_client(execute)
        relay.to_client(datagram[:20])
        # Only while the handshake cannot be over: later on this would reset the session. Nor would
        # every server repeat its last flight.
        if ("client", CHANGE_CIPHER_SPEC, 1) not in lost:
            relay.to_client(record(APPLICATION_DATA, execute))
            if lose("peer", datagram):
                return
        relay.to_client(datagram)
        relay.to_client(datagram)

    relay.from_client, relay.from_peer = from_client, from_peer
    bench.start_directory(library)
    client = bench.start_client(KEY)
    client.wait_for(b"REGISTERED")
    client.finish()
    assert b"EXECUTED" not in client.output()
    assert "** retransmit handshake packet" in bench.trace()


def test_an_update_gets_through_the_session_that_a_bad_record_left_as_it_was(bench):
    bench.start_directory()
    client = bench.start_client(KEY)
    client.wait_for(b"REGISTERED")
    bench.relay.to_client(record(APPLICATION_DATA, bytes(30), epoch=1))
    wait_until(lambda: re.search("decryption failed|dropped a repeated record", bench.trace()))

    client.process.stdin.write(post("1", "1", "8").hex().encode() + b"\n")
    # The directory knows no Update, but to say so it must have read it.
    wait_until(lambda: re.search(r"Parsed: t 2, tkl 4, c 133", bench.trace()), "a 4.05")
    client.finish()
    assert bench.trace().count("Handshake complete") == 1


def test_an_sms_is_answered_over_udp_and_triggers_an_update(bench):
    client = bench.start_registered_client()
    client.process.stdin.write(post("1", "1", "8").hex().encode() + b"\n")
    wait_until(lambda: any(b"\xb2rd\x02id" in data for _, data in bench.relay.seen), "the Update")
    assert (True, ACK_CHANGED + b"ID") in bench.relay.seen
    client.finish()


def test_coap_client_manages_objects_and_tshark_agrees(bench):
    pages = [letter * 250 for letter in "abcdef"]
    client = bench.start_registered_client(
        notes="".join(f"3_{index}={page}\n" for index, page in enumerate(pages)))

    assert bench.ask("get", "/30000/0/0") == b"first"
    fetched = bench.ask("get", "/30000/0/3", "-A", TLV)
    assert len(fetched) > 1500 and re.findall(rb"[a-f]{250}", fetched) == [p.encode() for p in pages]
    assert bench.ask("get", "/30000/0/3", "-A", TLV, "-b", "64") == fetched

    assert bench.ask("put", "/30000/0/0", "-t", "0", "-e", "two%0D%0A1_0=7") == b""
    assert bench.ask("put", "/30000/0/1", "-t", "0", "-e", "5000000000") == b""
    assert bench.ask("post", "/30000/0/2") == b""
    client.wait_for(b"EXECUTED")

    assert bench.ask("post", "/30000", "-t", TLV, "-e", "%05%02%C3%00new") == b""
    assert bench.ask("get", "/30000/2", "-A", TLV) == b"\xc3\x00new"
    assert bench.ask("delete", "/30000/2") == b""
    assert bench.ask("get", "/30000/2/0").startswith(b"4.04")
    client.finish()

    decoded = bench.decode(COAP_PORT)
    assert "Lightweight M2M TLV" in decoded and "Malformed" not in decoded

    client = bench.start_registered_client()
    assert bench.ask("get", "/30000/0/0") == b"two\r\n1_0=7"
    assert bench.ask("get", "/30000/0/1") == b"5000000000"
    client.finish()
