"""The booted module against LWM2M servers and DTLS stacks that others wrote: npm's lwm2m-node-lib,
libcoap's coap-client with OpenSSL and with GnuTLS, and a relay that forges, replays and repeats.

`./check` installs them (tools/scripts/packages.sh, and tests/system/npm/ under build/npm).
"""

import json
import os
import re
import queue
import socket
import subprocess
import threading
import time
from pathlib import Path

import pytest

from test_lwm2m_agents import configure
from test_lwm2m_commands import configure_maker
from test_lwm2m_objects import MULTIPLE_RESOURCE, TLV, Server, tlv_entry
from test_lwm2m_peers import (ACK_CHANGED, APPLICATION_DATA, COAPS_PORT, PEER_HOST, Program,
                              is_request, post, record, run)
from coap_peer import ACK, CHANGED, CONTENT, CREATED, GET, PUT, TEXT, CoapPeer, message, options
from udp_relay import OneEndpoint, Relay
from waiting import PATIENCE, wait_until

NAME = "maker1"
IDENTITY, SECRET = "dev1", b"a shared secret!"
NPM = Path(__file__).parent / "npm"
EMPTY_ACK, CON_CREATED = b"\x60\x00", b"\x44\x41"


def free_udp_port() -> int:
    with socket.socket(type=socket.SOCK_DGRAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class NodeServer:
    """lwm2m-node-lib's server, driven over its standard input (tests/system/npm/lwm2m_server.js)."""

    def __init__(self, build: Path, log: Path):
        modules = build.parent / "npm/node_modules"
        if not (modules / "lwm2m-node-lib").is_dir():
            pytest.fail(f"lwm2m-node-lib is not installed in {modules}: run ./check")
        self.port = free_udp_port()
        self._events, self._answers, self._next_id = queue.Queue(), {}, 0
        self._log = log.open("w")
        self.process = subprocess.Popen(
            ["node", NPM / "lwm2m_server.js", str(self.port)], stdin=subprocess.PIPE,
            stdout=subprocess.PIPE, stderr=self._log, text=True, bufsize=1,
            env={"NODE_PATH": str(modules), "PATH": "/usr/bin:/bin"})
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        self.wait_for("listening")

    def _read(self):
        for line in self.process.stdout:
            self._log.write(line)
            self._log.flush()
            said = json.loads(line)
            if "id" in said:
                self._answers[said["id"]] = said
            else:
                self._events.put(said)

    def wait_for(self, event: str) -> dict:
        """The next event of that kind; the others before it are passed over."""
        while True:
            said = self._events.get(timeout=PATIENCE)
            if said["event"] == event:
                return said

    def answer(self, op: str, path, value=None, name=NAME) -> dict:
        """The server's answer: its error, or None and the result."""
        self._next_id += 1
        command = {"id": self._next_id, "op": op, "name": name, "path": list(path)}
        if value is not None:
            command["value"] = value
        self.process.stdin.write(json.dumps(command) + "\n")

        def answered():
            assert self.process.poll() is None, f"the server ended on {op} {path}"
            return self._answers.get(command["id"])
        return wait_until(answered, f"the answer to {op} {path}")

    def ask(self, op: str, path, value=None):
        answer = self.answer(op, path, value)
        assert answer["error"] is None, answer
        return answer["result"]

    def close(self):
        self.process.kill()
        self.process.wait()
        self._log.close()


@pytest.fixture
def node_server(build, tmp_path):
    server = NodeServer(build, tmp_path / "lwm2m-node-lib.log")
    yield server
    server.close()


@pytest.fixture
def relay():
    relay = Relay()
    yield relay
    relay.close()


def executions(module, path="/1/1/8") -> int:
    return module.trace().count(f"EXECUTE: {path}")


@pytest.mark.slow
def test_a_generic_server_manages_the_module_from_register_to_deregister(new_module, node_server):
    module = new_module()
    configure_maker(module, f"coap://127.0.0.1:{node_server.port}")
    module.start().wait_until_booted()
    port = module.at().synchronise().wait_for_command("#LWM2MENA")
    port.ok("AT#LWM2MENA=1")
    registered = node_server.wait_for("registered")
    assert registered["name"] == NAME and "</3/0>" in registered["links"]

    assert node_server.ask("read", (3, 0, 0)) == "Varlo"
    node_server.ask("write", (1, 1, 1), "600")
    assert node_server.ask("read", (1, 1, 1)) == "600"
    node_server.wait_for("updated")  # The new lifetime goes to the server at once.
    node_server.ask("execute", (1, 1, 8))
    node_server.wait_for("updated")
    assert executions(module) == 1
    first = node_server.ask("observe", (3, 0, 13))
    notified = node_server.wait_for("notified")
    assert int(notified["value"]) > int(first)

    port.ok("AT#LWM2MENA=0")
    assert node_server.wait_for("deregistered")["name"] == NAME


PROFILES = ["VZW", "ATT", "TMO", "VARLO", "TESTFEST", "CUSTOM"]


def resources_of(server: Server, path: str) -> list:
    """The ids of the resources that a read of the instance gives, and whether each has several
    instances."""
    body, found = server.read(path, accept=TLV), []
    while body:
        kind, identifier, length, rest = tlv_entry(body)
        found.append((identifier, kind == MULTIPLE_RESOURCE))
        body = rest[length:]
    return found




# lwm2m-node-lib asks for plain text, and knows no TLV: what does not fit the text is refused,
# which the server reports as an error of the client and lives on.
@pytest.mark.slow
@pytest.mark.parametrize("profile", PROFILES)
def test_a_generic_server_reads_every_resource_of_every_registered_instance(new_module,
                                                                            node_server, profile):
    relay = Relay(peer=("127.0.0.1", node_server.port))
    try:
        OneEndpoint(relay, Server.next_message_id)
        module = new_module()
        configure(module, f"coap://127.0.0.1:{relay.port}", [
            f"OPERATOR={profile}", "EP_ID=1", "EP_ID_NAME=1", "EP_ID_VALUE=1"], name=NAME)
        module.start().wait_until_booted()
        if profile == "VARLO":
            module.at().synchronise().wait_for_command("#LWM2MENA").ok("AT#LWM2MENA=1")
        registered = node_server.wait_for("registered")
        name = registered["name"]
        instances = re.findall(r"</(\d+)/(\d+)>", registered["links"])
        assert ("3", "0") in instances
        test_reads = Server(relay)
        for object_id, instance in instances:
            for resource, several in resources_of(test_reads, f"/{object_id}/{instance}"):
                path = (int(object_id), int(instance), resource)
                answer = node_server.answer("read", path, name=name)
                assert answer["error"] in (None, "CLIENT_ERROR 4.06"), (path, answer)
                if several:
                    assert answer["error"] is not None, path
        assert node_server.answer("read", (3, 0, 0), name=name)["error"] is None
    finally:
        relay.close()


def registered_over_plain_coap(new_module, relay, answer_register):
    """A module whose agent registers with `relay`, which answers Register as told and ACKs any
    other POST of the module's; what else the module sends goes on to the relay's peer, whose
    runs are one endpoint to the module."""
    endpoint = OneEndpoint(relay, Server.next_message_id)

    def answer(datagram):
        if is_request(datagram) and b"ep=" in datagram:
            answer_register(datagram)
        elif is_request(datagram):
            relay.to_client(ACK_CHANGED + datagram[2:4])
        else:
            endpoint.from_client(datagram)
    relay.from_client = answer
    module = new_module()
    configure(module, f"coap://127.0.0.1:{relay.port}", name=IDENTITY)
    module.start()
    module.wait_for_trace(r"Client status REGISTERED")
    return module


def test_registers_with_a_server_that_sends_its_response_separately(new_module, relay):
    separate = {}

    def answer_register(datagram):
        token = datagram[4:4 + (datagram[0] & 0x0F)]
        relay.to_client(EMPTY_ACK + datagram[2:4])
        separate["response"] = bytes([CON_CREATED[0] & 0xF0 | len(token), CON_CREATED[1]]) + \
            b"SR" + token + b"\x82rd\x02id"
        relay.to_client(separate["response"])
    module = registered_over_plain_coap(new_module, relay, answer_register)
    assert (True, EMPTY_ACK + b"SR") in relay.seen, "the response is acknowledged"
    assert "Registration Failed" not in module.trace()

    # The ACK was lost: the repeated response is acknowledged again, and changes nothing.
    relay.to_client(separate["response"])
    wait_until(lambda: relay.seen.count((True, EMPTY_ACK + b"SR")) == 2, "a second ACK")
    assert module.trace().count("Client status REGISTERED") == 1


def test_a_repeated_request_is_answered_as_before_and_runs_once(new_module, relay):
    module = registered_over_plain_coap(
        new_module, relay, lambda datagram: relay.to_client(
            b"\x60\x41" + datagram[2:4] + b"\x82rd\x02id"))
    execute = post("1", "1", "8")
    for _ in range(3):
        relay.to_client(execute)
    wait_until(lambda: relay.seen.count((True, ACK_CHANGED + b"ID")) == 3, "three ACKs")
    assert executions(module) == 1


def request(code: int, message_id: bytes, *path: str, kind=0, extra=b"") -> bytes:
    """A request without a token, its Uri-Path options and whatever options follow them."""
    deltas = [11] + [0] * len(path)
    options = b"".join(bytes([delta << 4 | len(part)]) + part.encode()
                       for delta, part in zip(deltas, path))
    return bytes([0x40 | kind << 4, code]) + message_id + options + extra


def answered(relay, message_id: bytes, code=None) -> int:
    """How often the module answered that message, with that code if one is given."""
    return sum(1 for sent, data in list(relay.seen)
               if sent and data[2:4] == message_id and data[0] >> 4 == 6
               and (code is None or data[1] == code))


def served_as_a_server_sends_it(relay, confirmable: bytes) -> bool:
    """Sends a confirmable request as a server does, again after 2, 4, 8 and 16 s while unanswered."""
    timeout = 2.0
    for _ in range(5):
        relay.to_client(confirmable)
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if answered(relay, confirmable[2:4]):
                return True
            time.sleep(0.01)
        timeout *= 2
    return False


def plain_registration(datagram):
    return b"\x60\x41" + datagram[2:4] + b"\x82rd\x02id"


# A server's burst of requests, its lost ACK and the network's doubled datagram: each Execute runs
# once, however many exchanges came between.
def test_an_execute_runs_once_when_repeated_behind_a_burst_or_doubled(new_module, relay):
    module = registered_over_plain_coap(new_module, relay, lambda datagram: relay.to_client(
        plain_registration(datagram)))
    execute = request(2, b"EX", "1", "1", "8")
    relay.to_client(execute)
    for index in range(12):
        relay.to_client(request(1, b"R" + bytes([index]), "3", "0", "0"))
    wait_until(lambda: answered(relay, b"R\x0b"), "the last Read's answer")
    relay.to_client(execute)  # Its ACK was lost.
    wait_until(lambda: answered(relay, b"EX") == 2, "the second ACK")

    doubled = request(2, b"NX", "1", "1", "8", kind=1)
    relay.to_client(doubled)
    relay.to_client(doubled)
    relay.to_client(request(1, b"LR", "3", "0", "0"))
    wait_until(lambda: answered(relay, b"LR"), "the Read behind it")
    assert executions(module) == 2

    # Copies from the server's address, such as anyone can send, get a few answers in a step: the
    # module is no mirror that sends as fast as it reads.
    for _ in range(200):
        relay.to_client(execute)
    relay.to_client(request(1, b"LS", "3", "0", "0"))
    wait_until(lambda: answered(relay, b"LS"), "the Read behind the copies")
    assert answered(relay, b"EX") <= 2 + 3 * 8 and executions(module) == 2


def test_a_reply_with_another_token_is_no_answer_and_a_reserved_block_size_is_refused(
        new_module, relay):
    def answer_register(datagram):
        wrong = bytes([0x64, 0x41]) + datagram[2:4] + b"XXXX" + b"\x82rd\x05wrong"
        relay.to_client(wrong)
        token = datagram[4:4 + (datagram[0] & 0x0F)]
        relay.to_client(bytes([0x60 | len(token), 0x41]) + datagram[2:4] + token +
                        b"\x82rd\x02id")
    module = registered_over_plain_coap(new_module, relay, answer_register)
    assert "Registered with /rd/id" in module.trace()

    relay.to_client(request(1, b"BK", "3", "0", "0", extra=b"\xC1\x07"))  # Block2, SZX 7.
    wait_until(lambda: answered(relay, b"BK"), "the answer to the block")
    assert answered(relay, b"BK", code=0x80) == 1, "4.00"


# Whoever sends to the module, and however much, the server's request is served: the module reads
# every datagram that reaches it in a step, and the server's resends cover what the host drops.
def test_the_servers_read_gets_through_a_flood_of_strangers_datagrams(new_module, relay):
    module = registered_over_plain_coap(new_module, relay, lambda datagram: relay.to_client(
        plain_registration(datagram)))
    stopping = threading.Event()
    with socket.socket(type=socket.SOCK_DGRAM) as stranger:
        stranger.bind(("127.0.0.1", 0))

        def flood():
            for index in range(300):
                stranger.sendto(request(1, index.to_bytes(2, "big"), "3", "0", "0"), relay.client)
            while not stopping.wait(0.005):
                stranger.sendto(request(1, b"FL", "3", "0", "0"), relay.client)
        flooding = threading.Thread(target=flood)
        flooding.start()
        try:
            # The opening burst overfills the socket's buffer, and the host drops what comes while
            # it is full: the server's Read is sent once a step has read the burst.
            wait_until(lambda: "datagrams of strangers in this step" in module.trace(), "the flood")
            read = request(1, b"SR", "3", "0", "0")
            assert served_as_a_server_sends_it(relay, read), "no answer to the server's Read"
        finally:
            stopping.set()
            flooding.join()


def test_coap_client_gets_the_token_of_a_refusal_and_4_06_for_text_of_many_values(new_module, relay):
    registered_over_plain_coap(
        new_module, relay, lambda datagram: relay.to_client(
            b"\x60\x41" + datagram[2:4] + b"\x82rd\x02id"))
    uri = f"coap://127.0.0.1:{relay.peer_port}"
    # Without the token coap-client could not tell that this answers its request, and would wait.
    too_long = run("coap-client-notls", "-m", "put", "-e", "x" * 600, f"{uri}/1/1/1")
    assert too_long.startswith(b"4.13"), too_long
    assert run("coap-client-notls", "-A", "0", f"{uri}/3/0/6").startswith(b"4.06")
    assert run("coap-client-notls", "-A", "0", f"{uri}/3/0/0") == b"Varlo\n"


def dtls_session(new_module, relay, tmp_path):
    """A module registered over DTLS with libcoap's resource directory, through `relay`."""
    directory = Program(tmp_path / "coap-rd.log",
                        ["coap-rd-openssl", "-A", PEER_HOST, "-k", SECRET.decode()])
    relay.peer = (PEER_HOST, COAPS_PORT)
    module = new_module()
    configure(module, f"coaps://127.0.0.1:{relay.port}",
              [f"IDENTITY={IDENTITY}", f"SECRET={SECRET.hex()}"], name=IDENTITY)
    module.start()
    module.wait_for_trace(r"Client status REGISTERED")
    return module, directory


def forgeries(datagram: bytes) -> list:
    """What anyone can send from a server's address, made from one of its records."""
    altered = datagram[:-1] + bytes([datagram[-1] ^ 1])
    unknown_epoch = datagram[:3] + b"\x00\x09" + datagram[5:]
    return [altered, unknown_epoch, record(APPLICATION_DATA, b"plain"), record(21, b"\x02\x28"),
            record(22, b"\x00" * 12)]


# Every record of the peer comes with six more, which the module drops within the same step.
@pytest.mark.slow
@pytest.mark.parametrize("library", ["openssl", "gnutls"])
def test_coap_client_talks_to_the_module_over_dtls_through_forgeries_and_replays(
        new_module, relay, tmp_path, library):
    module, directory = dtls_session(new_module, relay, tmp_path)
    try:
        def from_peer(datagram):
            relay.to_client(datagram)
            if datagram[0] == APPLICATION_DATA:
                for forged in forgeries(datagram):
                    relay.to_client(forged)
                relay.to_client(datagram)  # A replay.
        relay.from_peer = from_peer
        uri = f"coaps://127.0.0.1:{relay.peer_port}"
        # Its own wait ends before the test's, so that a request that gets no answer says so.
        credentials = ["-u", IDENTITY, "-k", SECRET.decode(), "-B", str(PATIENCE // 2)]
        client = f"coap-client-{library}"
        # GnuTLS's client writes its log before the payload.
        assert run(client, *credentials, f"{uri}/3/0/0").endswith(b"Varlo\n")
        # At this level it shows the messages, so that the ACK can be seen.
        posted = run(client, *credentials, "-v", "6", "-m", "post", f"{uri}/1/1/8")
        assert b" c:2.04 " in posted, f"{client}'s Execute got no 2.04:\n" + \
            posted.decode("latin-1")[-2000:]
        wait_until(lambda: executions(module) >= 1, "the Execute in the trace")
        assert run(client, *credentials, f"{uri}/3/0/0").endswith(b"Varlo\n")
        assert executions(module) == 1
        # Only the close_notify in answer to each client's own, as a warning.
        assert "Creating ALERT 2-" not in module.trace()
    finally:
        directory.process.kill()
        directory.process.wait()


def register_with(server: CoapPeer, module):
    def registered():
        if found := server.new_request("rd"):
            server.acknowledge(found, CREATED, options((8, b"rd"), (8, b"id")))
        return "Client status REGISTERED" in module.trace()
    wait_until(registered, "the registration")


def observed_over_dtls(new_module, relay, server: CoapPeer, speed=1):
    """A module registered with `server` through `relay`, which observes its clock with a
    notification every two seconds. The module and the observation's token."""
    module = new_module()
    configure(module, f"coaps://127.0.0.1:{relay.port}",
              [f"IDENTITY={IDENTITY}", f"SECRET={SECRET.hex()}"], name=IDENTITY)
    module.start(speed=speed)
    register_with(server, module)
    assert server.ask(PUT, "/3/0/13", query="pmax=1")[0] == CHANGED
    assert server.ask(GET, "/3/0/13", observe=0)[0] == CONTENT
    token = server.last_token
    wait_until(lambda: server.notifications(token) >= 2, "notifications")
    return module, token


def is_client_hello(datagram: bytes) -> bool:
    return datagram[0] == 22 and datagram[3:5] == b"\0\0" and datagram[13] == 1


# A second handshake from the server's address, which anyone can begin, leaves the session as it
# is: here OpenSSL's s_client, whose second flight is lost.
def test_notifications_go_on_after_a_handshake_from_the_servers_address_stalls(
        new_module, relay, tmp_path):
    server = CoapPeer(tmp_path / "s_server.log", PEER_HOST, COAPS_PORT, IDENTITY, SECRET)
    relay.peer = (PEER_HOST, COAPS_PORT)
    lost, newcomer = [], {}
    with socket.socket(type=socket.SOCK_DGRAM) as side:
        side.bind(("127.0.0.1", 0))
        side.settimeout(0.05)

        def from_module(datagram):
            # What the module says in the clear once it is registered is for the newcomer.
            if "at" in newcomer and datagram[3:5] == b"\0\0":
                side.sendto(datagram, newcomer["at"])
            else:
                relay.to_peer(datagram)
        relay.from_client = from_module

        stopping = threading.Event()

        def from_newcomer():
            while not stopping.is_set():
                try:
                    datagram, newcomer["at"] = side.recvfrom(65536)
                except TimeoutError:
                    continue
                if is_client_hello(datagram):
                    relay.to_client(datagram)
                else:
                    lost.append(datagram)
        carrying = threading.Thread(target=from_newcomer)
        carrying.start()
        try:
            module, token = observed_over_dtls(new_module, relay, server)

            client = Program(tmp_path / "s_client.log", [
                "openssl", "s_client", "-dtls1_2", "-cipher", "PSK-AES128-CCM8",
                "-psk_identity", IDENTITY, "-psk", SECRET.hex(), "-connect",
                f"127.0.0.1:{side.getsockname()[1]}"])
            try:
                wait_until(lambda: lost, "the newcomer's second flight")
                before = server.notifications(token)
                wait_until(lambda: server.notifications(token) >= before + 3,
                           "notifications after the lost flight")
                assert server.ask(GET, "/3/0/0")[0] == CONTENT
                assert "creating new peer beside the connected one" in module.trace()
            finally:
                client.process.kill()
                client.process.wait()
        finally:
            stopping.set()
            carrying.join()
            server.stop()


def heap_in_use(module) -> int:
    return int(module.control("heap"))


def uptime(module) -> float:
    return int(module.control("clock")) / 1000


# What the module holds for a session that is not up yet, at most.
MOST_UNSENT = 16


# Four minutes without the server: the session is re-opened for a new registration, and what waits
# for its handshake neither grows without end nor goes out on it when the server is back.
@pytest.mark.slow
def test_an_outage_of_minutes_leaves_the_heap_level_and_nothing_stale_for_the_new_session(
        new_module, relay, tmp_path):
    speed, outage_seconds, allowance = 10, 240, 10 * 1024
    server = CoapPeer(tmp_path / "s_server.log", PEER_HOST, COAPS_PORT, IDENTITY, SECRET)
    relay.peer = (PEER_HOST, COAPS_PORT)
    try:
        module, token = observed_over_dtls(new_module, relay, server)
        # Short enough for the outage to end the registration.
        assert server.ask(PUT, "/1/1/1", b"60", content_format=TEXT)[0] == CHANGED
        server.acknowledge(wait_until(lambda: server.new_request("rd"), "the Update"), CHANGED)
        level = heap_in_use(module)
        relay.from_client = relay.from_peer = lambda datagram: None
        registers = module.trace().count("Register with")
        module.control(f"clock speed {speed}")
        outage_ends = uptime(module) + outage_seconds
        highest = level
        while uptime(module) < outage_ends:
            highest = max(highest, heap_in_use(module))
        module.control("clock speed 1")
        assert module.trace().count("Register with") > registers, "a new registration was tried"
        assert highest - level < allowance, f"{highest - level} bytes more in the outage"

        server.stop()
        server = CoapPeer(tmp_path / "s_server-again.log", PEER_HOST, COAPS_PORT, IDENTITY, SECRET)
        relay.from_client, relay.from_peer = relay.to_peer, relay.to_client
        register_with(server, module)
        before_register = server.output().split(b"ep=")[0]
        assert b"\xb2rd\x02id" not in before_register, "the old registration's Update"
        assert server.notifications(token) <= MOST_UNSENT
    finally:
        server.stop()


NOT_FOUND = 0x84
# What the module traces of each alert that it reads, taken or not.
ALERT_TRACES = ("Received DTLS Alert #", "got an alert for an unknown peer",
                "dropped an alert that nothing shows", "an alert in the clear")
# What the module traces of each alert that counts towards giving up its server.
COUNTED_ALERT = "Received DTLS Alert #"


def alerts_read(module) -> int:
    trace = module.trace()
    return sum(trace.count(text) for text in ALERT_TRACES)


# While the server is silent, anyone can send alerts in the clear from its address: the module
# takes none of them for the server's, does not give up on it, and registers once it answers.
def test_alerts_from_the_servers_address_during_an_outage_count_for_nothing(
        new_module, relay, tmp_path):
    hellos = []
    relay.from_client = lambda datagram: is_client_hello(datagram) and hellos.append(datagram)
    module = new_module()
    configure(module, f"coaps://127.0.0.1:{relay.port}",
              [f"IDENTITY={IDENTITY}", f"SECRET={SECRET.hex()}"], name=IDENTITY)
    module.start()
    wait_until(lambda: hellos, "the module's ClientHello")
    for malformed in [False, True] * 12:
        before = alerts_read(module)
        relay.to_client(record(21, b"\x02" if malformed else b"\x02\x28"))
        wait_until(lambda: alerts_read(module) > before, "the alert's reading")

    server = CoapPeer(tmp_path / "s_server.log", PEER_HOST, COAPS_PORT, IDENTITY, SECRET)
    relay.peer, relay.from_client = (PEER_HOST, COAPS_PORT), relay.to_peer
    try:
        register_with(server, module)
        assert "CLIENT CRITICAL CONDITION" not in module.trace()
    finally:
        server.stop()


# A server started again opens a new session whose message ids begin where the last one's did:
# what the module answered in the old session is no answer in the new one.
@pytest.mark.slow
def test_a_new_session_gets_no_answer_that_was_given_in_the_old_one(new_module, relay, tmp_path):
    server = CoapPeer(tmp_path / "s_server.log", PEER_HOST, COAPS_PORT, IDENTITY, SECRET)
    relay.peer = (PEER_HOST, COAPS_PORT)
    try:
        module = new_module()
        configure(module, f"coaps://127.0.0.1:{relay.port}",
                  [f"IDENTITY={IDENTITY}", f"SECRET={SECRET.hex()}"], name=IDENTITY)
        module.start()
        register_with(server, module)
        assert server.ask(PUT, "/1/1/1", b"300", content_format=TEXT)[0] == CHANGED
        # The server has forgotten the registration: the module registers again, in a new session.
        server.acknowledge(wait_until(lambda: server.new_request("rd"), "the Update"), NOT_FOUND)
        server.stop()
        server = CoapPeer(tmp_path / "s_server-again.log", PEER_HOST, COAPS_PORT, IDENTITY, SECRET)
        register_with(server, module)
        code, payload = server.ask(GET, "/3/0/0")  # The id and token of the PUT.
        assert (code, payload[:5]) == (CONTENT, b"Varlo")
    finally:
        server.stop()


def dtls_server(new_module, relay, tmp_path) -> tuple:
    """s_server behind `relay`, and a module that is to register with it but not yet started."""
    server = CoapPeer(tmp_path / "s_server.log", PEER_HOST, COAPS_PORT, IDENTITY, SECRET)
    relay.peer = (PEER_HOST, COAPS_PORT)
    module = new_module()
    configure(module, f"coaps://127.0.0.1:{relay.port}",
              [f"IDENTITY={IDENTITY}", f"SECRET={SECRET.hex()}"], name=IDENTITY)
    return server, module


# Someone on the path sends alerts in the clear from the server's address right after each of the
# server's datagrams, when the module has just read an answer: none of them counts towards giving
# up the server, none ends a handshake that the server goes on with, and the module registers
# and answers as before.
def test_alerts_right_after_each_of_the_servers_answers_neither_count_nor_end_the_handshake(
        new_module, relay, tmp_path):
    sprayed = [record(21, b"\x02\x28"), record(21, b"\x02\x00"), record(21, b"\x02"),
               record(21, b"\x02\x28", epoch=1)]

    def from_peer(datagram):
        relay.to_client(datagram)
        for alert in sprayed:
            relay.to_client(alert)
    relay.from_peer = from_peer
    server, module = dtls_server(new_module, relay, tmp_path)
    try:
        module.start()
        register_with(server, module)
        assert server.ask(GET, "/3/0/0")[0] == CONTENT
        assert alerts_read(module) >= 4, "the module read the alerts of the handshake"
        assert module.trace().count("Handshake complete") == 1
        assert COUNTED_ALERT not in module.trace()
        assert "CLIENT CRITICAL CONDITION" not in module.trace()
    finally:
        server.stop()


# A reply belongs to the DTLS session that its request went out in. Here OpenSSL's s_client opens
# a new session from the server's address while the module's Update of the old one waits for its
# answer: once the new session has taken the old one's place, an answer there with the Update's
# id and token is no answer to it.
def test_a_reply_in_a_new_session_answers_no_request_of_the_old_one(new_module, relay, tmp_path):
    newcomer = {}
    with socket.socket(type=socket.SOCK_DGRAM) as side:
        side.bind(("127.0.0.1", 0))
        side.settimeout(0.05)

        def from_module(datagram):
            if "at" in newcomer:
                side.sendto(datagram, newcomer["at"])
            else:
                relay.to_peer(datagram)
        relay.from_client = from_module
        stopping = threading.Event()

        def from_newcomer():
            while not stopping.is_set():
                try:
                    datagram, newcomer["at"] = side.recvfrom(65536)
                except TimeoutError:
                    continue
                relay.to_client(datagram)
        carrying = threading.Thread(target=from_newcomer)
        carrying.start()
        server, module = dtls_server(new_module, relay, tmp_path)
        client = None
        try:
            module.start()
            register_with(server, module)
            assert server.ask(PUT, "/1/1/1", b"300", content_format=TEXT)[0] == CHANGED
            update = wait_until(lambda: server.new_request("rd"), "the Update")

            client = Program(tmp_path / "s_client.log", [
                "openssl", "s_client", "-dtls1_2", "-cipher", "PSK-AES128-CCM8",
                "-psk_identity", IDENTITY, "-psk", SECRET.hex(), "-connect",
                f"127.0.0.1:{side.getsockname()[1]}"])
            wait_until(lambda: "removing the peer" in module.trace(), "the new session")
            acks = module.trace().count("Received ACK")
            client.send(message(ACK, NOT_FOUND, update.message_id, update.token))
            wait_until(lambda: module.trace().count("Received ACK") > acks, "the answer's reading")
            assert "Registration Update Failed" not in module.trace()
        finally:
            if client:
                client.process.kill()
                client.process.wait()
            stopping.set()
            carrying.join()
            server.stop()


def client_hello(random: bytes, cookie: bytes, sequence: int) -> bytes:
    """A ClientHello for the one cipher suite, as anyone can send it from the server's address."""
    body = b"\xfe\xfd" + random + b"\x00" + bytes([len(cookie)]) + cookie + b"\x00\x02\xc0\xa8\x01\x00"
    header = bytes([1]) + len(body).to_bytes(3, "big") + sequence.to_bytes(2, "big") + b"\0\0\0"
    return record(22, header + len(body).to_bytes(3, "big") + body)


def cookie_of(hello_verify_request: bytes) -> bytes:
    at = 13 + 12 + 2
    return hello_verify_request[at + 1:at + 1 + hello_verify_request[at]]


# Anyone can begin a handshake beside the session from the server's address and, once the module
# has answered it, send alerts in the clear: they count for nothing, however often, and the session
# goes on.
def test_alerts_to_handshakes_beside_the_session_count_for_nothing(new_module, relay, tmp_path):
    server = CoapPeer(tmp_path / "s_server.log", PEER_HOST, COAPS_PORT, IDENTITY, SECRET)
    relay.peer = (PEER_HOST, COAPS_PORT)
    try:
        module, token = observed_over_dtls(new_module, relay, server)
        in_clear = []

        def from_module(datagram):
            if datagram[3:5] == b"\0\0":
                in_clear.append(datagram)
            else:
                relay.to_peer(datagram)
        relay.from_client = from_module
        for _ in range(14):
            random, answers = os.urandom(32), len(in_clear)
            relay.to_client(client_hello(random, b"", 0))
            wait_until(lambda: len(in_clear) > answers, "the HelloVerifyRequest")
            answers = len(in_clear)
            relay.to_client(client_hello(random, cookie_of(in_clear[-1]), 1))
            wait_until(lambda: len(in_clear) > answers, "the ServerHello")
            read = alerts_read(module)
            relay.to_client(record(21, b"\x02\x28"))
            relay.to_client(record(21, b"\x02\x00"))
            wait_until(lambda: alerts_read(module) >= read + 2, "the alerts' reading")
        assert module.trace().count("creating new peer beside the connected one") == 14
        before = server.notifications(token)
        wait_until(lambda: server.notifications(token) >= before + 2, "notifications")
        assert COUNTED_ALERT not in module.trace()
        assert "CLIENT CRITICAL CONDITION" not in module.trace()
    finally:
        server.stop()


def hello_verify_request(cookie: bytes) -> bytes:
    """A HelloVerifyRequest, which comes in the clear and vouches for nothing."""
    body = b"\xfe\xff" + bytes([len(cookie)]) + cookie
    header = bytes([3]) + len(body).to_bytes(3, "big") + b"\0\0" + b"\0\0\0"
    return record(22, header + len(body).to_bytes(3, "big") + body)


# While the server is silent, anyone can answer the module's ClientHello from the server's address
# with a HelloVerifyRequest and then a fatal alert, both in the clear: neither shows that the server
# answered or refused, so the handshakes that go unanswered after them count nothing, and the agent
# does not give up its server, however many there are.
def test_a_forged_hello_verify_request_and_alert_during_an_outage_count_for_nothing(
        new_module, relay, tmp_path):
    def from_module(datagram):
        if is_client_hello(datagram) and datagram[13 + 12 + 2 + 32 + 1] == 0:  # No cookie yet.
            relay.to_client(hello_verify_request(os.urandom(16)))
            relay.to_client(record(21, b"\x02\x28"))
    relay.from_client = from_module
    module = new_module()
    configure(module, f"coaps://127.0.0.1:{relay.port}",
              [f"IDENTITY={IDENTITY}", f"SECRET={SECRET.hex()}", "DTLS_MAX_ALERTS=3"], name=IDENTITY)
    module.start()
    wait_until(lambda: "handshake refused" in module.trace(), "the first handshake's end")
    module.control("clock speed 20")  # The agent's pauses between its Registers.
    try:
        wait_until(lambda: module.trace().count("handshake refused") >= 4 or
                   "CLIENT CRITICAL CONDITION" in module.trace(), "four handshakes' ends")
    finally:
        module.control("clock speed 1")
    assert "CLIENT CRITICAL CONDITION" not in module.trace(), "the agent gave up its server"
    assert COUNTED_ALERT not in module.trace()
