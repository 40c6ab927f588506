"""The objects of a registered agent, read and run by a server as the module changes."""

import itertools
import re
import struct

import pytest

from coap_peer import payload_of
from command_sms import deliver_pdu
from test_lwm2m_agents import answer_register_and_update, configure, posts
from udp_relay import Relay
from waiting import wait_until

GET, PUT, POST = 1, 3, 2
CONTENT, CHANGED = 0x45, 0x44
TEXT = 0
TLV = 11542
URI_PATH, CONTENT_FORMAT, ACCEPT, BLOCK2 = 11, 12, 17, 23
MORE_BLOCKS = 8
RESOURCE_INSTANCE, MULTIPLE_RESOURCE = 1, 2


def is_error(code: int) -> bool:
    return code >> 5 >= 4


def option_bytes(number: int, value: bytes, previous: int) -> bytes:
    delta = number - previous
    assert delta < 13 and len(value) < 269
    if len(value) < 13:
        return bytes([delta << 4 | len(value)]) + value
    return bytes([delta << 4 | 13, len(value) - 13]) + value


class Server:
    """The server's side of the relay: confirmable requests, each answered by a piggybacked ACK."""

    _ids = itertools.count(0x5000)

    def __init__(self, relay: Relay):
        self.relay = relay

    @classmethod
    def next_message_id(cls) -> int:
        """An ID that no other request of this test's server side has used."""
        return next(cls._ids)

    def request(self, code: int, path: str, payload=b"", content_format=None, accept=TEXT,
                block=None) -> tuple:
        message_id = self.next_message_id()
        options = [(URI_PATH, part.encode()) for part in path.strip("/").split("/")]
        if content_format is not None:
            size = (content_format.bit_length() + 7) // 8
            options.append((CONTENT_FORMAT, content_format.to_bytes(size, "big")))
        else:
            options.append((ACCEPT, accept.to_bytes(2, "big") if accept else b""))
        if block is not None:
            options.append((BLOCK2, bytes([block]) if block else b""))
        encoded, previous = b"", 0
        for number, value in options:
            encoded += option_bytes(number, value, previous)
            previous = number
        header = struct.pack("!BBH", 0x40, code, message_id)
        self.relay.to_client(header + encoded + (b"\xff" + payload if payload else b""))

        def answer():
            for sent, data in list(self.relay.seen):
                if sent and len(data) >= 4 and data[0] >> 4 == 6 and data[2:4] == header[2:4]:
                    return data
            return None
        return self.decode(wait_until(answer, f"the answer to {path}"))

    @staticmethod
    def decode(datagram: bytes) -> tuple:
        """The code, the payload and the options by number."""
        position, number, options = 4 + (datagram[0] & 0x0F), 0, {}
        while position < len(datagram) and datagram[position] != 0xFF:
            delta, length = datagram[position] >> 4, datagram[position] & 0x0F
            position += 1
            for extended in (delta, length):
                assert extended < 14
            if delta == 13:
                delta, position = datagram[position] + 13, position + 1
            if length == 13:
                length, position = datagram[position] + 13, position + 1
            number += delta
            options[number] = int.from_bytes(datagram[position:position + length], "big")
            position += length
        payload = datagram[position + 1:] if position < len(datagram) else b""
        return datagram[1], payload, options

    def read(self, path: str, accept=TEXT) -> bytes:
        """The whole value, block by block."""
        whole, block = b"", None
        while True:
            code, payload, options = self.request(GET, path, accept=accept, block=block)
            assert code == CONTENT, f"{path} answered {code >> 5}.{code & 31:02d}"
            whole += payload
            if not options.get(BLOCK2, 0) & MORE_BLOCKS:
                return whole
            block = (options[BLOCK2] >> 4) + 1 << 4 | options[BLOCK2] & 7

    def read_instances(self, path: str) -> list:
        """The values of a multiple resource, by resource instance."""
        payload = self.read(path, accept=TLV)
        kind, _, length, body = tlv_entry(payload)
        assert kind == MULTIPLE_RESOURCE and length == len(body)
        values = {}
        while body:
            kind, identifier, length, body = tlv_entry(body)
            assert kind == RESOURCE_INSTANCE
            values[identifier], body = body[:length], body[length:]
        return [values[identifier] for identifier in sorted(values)]


def tlv_entry(data: bytes) -> tuple:
    """Kind, identifier, length and what follows the entry's header."""
    kind, position = data[0] >> 6, 1
    id_size = 2 if data[0] & 0x20 else 1
    identifier = int.from_bytes(data[position:position + id_size], "big")
    position += id_size
    length_size = (data[0] >> 3) & 3
    length = data[0] & 7 if length_size == 0 else int.from_bytes(data[position:position + length_size], "big")
    return kind, identifier, length, data[position + length_size:]


@pytest.fixture
def relay():
    relay = Relay()
    answer_register_and_update(relay)
    yield relay
    relay.close()


def registered(new_module, relay, credentials=()):
    module = new_module()
    configure(module, f"coap://127.0.0.1:{relay.port}")
    ini = module.efs / "lwm2m_VLQ.ini"
    if credentials:
        lines = [line for line in ini.read_text().splitlines() if not line.startswith("OPERATOR=")]
        ini.write_text("\n".join(lines + list(credentials)) + "\n", newline="\r\n")
    module.start()
    if credentials:
        # The maker's agent waits for the host where it is told to; elsewhere the command is unknown.
        at = module.wait_until_booted().at()
        at.write("AT#LWM2MENA=1\r")
        at.expect(re.compile(rb"OK\r\n|ERROR\r\n"))
    wait_until(lambda: posts(relay), "a Register")
    module.wait_for_trace(r"Client status REGISTERED")
    return module


def test_the_device_object_follows_the_simulated_modem(new_module, relay):
    module = registered(new_module, relay)
    server = Server(relay)
    assert server.read("/3/0/1") == b"RK520C1-WW"
    module.control("identity model RK521X")
    module.control("identity manufacturer Acme")
    assert server.read("/3/0/1") == b"RK521X"
    assert server.read("/3/0/0") == b"Acme"
    assert server.read("/3/0/2") == module.control("identity imei").strip().encode()

    assert server.request(PUT, "/3/0/14", b"+05:30", TEXT)[0] == CHANGED
    assert server.read("/3/0/14") == b"+05:30"
    # A zone the clock cannot hold is refused, not taken for done.
    assert is_error(server.request(PUT, "/3/0/14", b"+24:45", TEXT)[0])
    assert server.read("/3/0/14") == b"+05:30"


def test_the_at_command_object_runs_a_real_command_with_a_long_response(new_module, relay):
    module = registered(new_module, relay, ["OPERATOR=VARLO", "EP_ID=1", "EP_ID_NAME=1",
                                            "EP_ID_VALUE=1"])
    server = Server(relay)
    apns = [f"apn{cid}." + "x" * 140 for cid in (1, 2, 3)]
    at = module.at()
    for cid, apn in enumerate(apns, start=1):
        at.write(f'AT+CGDCONT={cid},"IP","{apn}"\r')
        at.expect(b"OK\r\n")

    # A line end would start a second command.
    assert is_error(server.request(PUT, "/33206/0/0", b"AT+CGDCONT?\rAT+CFUN=0", TEXT)[0])
    assert server.read("/33206/0/0") == b""
    assert server.request(PUT, "/33206/0/0", b"AT+CGDCONT?", TEXT)[0] == CHANGED
    assert server.request(POST, "/33206/0/4")[0] == CHANGED
    wait_until(lambda: server.read("/33206/0/2") == b"IDLE"
               and b"".join(server.read_instances("/33206/0/1")).rstrip().endswith(b"OK"),
               "the command to end")
    responses = server.read_instances("/33206/0/1")
    assert len(responses) == 10
    assert len(responses[0]) == 512 and len(responses[1]) > 0 and responses[2] == b""
    response = b"".join(responses).decode()
    for apn in apns:
        assert apn in response
    assert response.rstrip().endswith("OK")


def run_command(server, command: bytes):
    assert server.request(PUT, "/33206/0/0", command, TEXT)[0] == CHANGED
    assert server.request(POST, "/33206/0/4")[0] == CHANGED


def test_a_command_that_never_completes_times_out_and_the_object_runs_the_next(new_module, relay):
    module = registered(new_module, relay, ["OPERATOR=VARLO", "EP_ID=1", "EP_ID_NAME=1",
                                            "EP_ID_VALUE=1"])
    server = Server(relay)
    run_command(server, b"hello")
    assert server.read("/33206/0/2") == b"RUNNING"
    module.advance(200)
    wait_until(lambda: server.read("/33206/0/2") == b"TIMEOUT", "the timeout")

    run_command(server, b"AT+CGMI")
    wait_until(lambda: server.read("/33206/0/2") == b"IDLE", "the command to end")
    assert b"".join(server.read_instances("/33206/0/1")).rstrip().endswith(b"OK")


# A prompt that waits for its text, and data mode: each holds the instance until it is given up.
@pytest.mark.parametrize("held", [b"AT#TEXTLOOP", b"AT#DATALOOP"])
def test_a_command_that_holds_the_instance_leaves_nothing_behind_when_it_times_out(new_module,
                                                                                 relay, held):
    module = registered(new_module, relay, ["OPERATOR=VARLO", "EP_ID=1", "EP_ID_NAME=1",
                                            "EP_ID_VALUE=1"])
    server = Server(relay)
    run_command(server, held)
    if held == b"AT#DATALOOP":
        wait_until(lambda: b"CONNECT" in b"".join(server.read_instances("/33206/0/1")),
                   "data mode")
        # The next command line goes into data mode, and never ends there.
        run_command(server, b"AT+CGMI")
    wait_until(lambda: server.read("/33206/0/2") == b"RUNNING", "the command")
    module.advance(200)
    wait_until(lambda: server.read("/33206/0/2") == b"TIMEOUT", "the timeout")

    for command in (b"ATI", b"AT+CGMI"):
        run_command(server, command)
        wait_until(lambda: server.read("/33206/0/2") == b"IDLE", f"{command} to end")
        response = b"".join(server.read_instances("/33206/0/1"))
        assert response.rstrip().endswith(b"OK") and b"TEXTLOOP" not in response, response
    assert module.at().synchronise().ok("AT+CGMI")


def test_the_hosts_ports_answer_after_the_servers_commands(new_module, relay):
    module = registered(new_module, relay, ["OPERATOR=VARLO", "EP_ID=1", "EP_ID_NAME=1",
                                            "EP_ID_VALUE=1"])
    server = Server(relay)
    run_command(server, b"AT+CGMI")
    wait_until(lambda: server.read("/33206/0/2") == b"IDLE", "the command to end")
    for name in ("tty0", "usb0", "usb1"):
        assert module.at(name).synchronise().ok("AT+CGMI"), name


def test_location_reports_the_fixes_once_the_server_switches_gnss_on(new_module, relay):
    module = registered(new_module, relay, ["OPERATOR=VARLO", "EP_ID=1", "EP_ID_NAME=1",
                                            "EP_ID_VALUE=1"])
    server = Server(relay)
    assert float(server.read("/6/0/0")) == 0
    # Resource instance 0 of Service Enable, the GNSS, written 1.
    gnss_on = bytes([0x83, 0x00, 0x41, 0x00, 0x01])
    assert server.request(PUT, "/33211/0/0", gnss_on, TLV)[0] == CHANGED
    assert "session none" not in module.control("gnss state")

    module.control("gnss fix lat=45.5 lon=-9.25 alt=120 speed=258 heading=300 time=1700000000999")
    wait_until(lambda: float(server.read("/6/0/0")) == 45.5, "the fix's latitude")
    assert float(server.read("/6/0/1")) == -9.25
    assert server.read("/6/0/5") == b"1700000000"
    assert server.read("/6/0/4", accept=TLV).endswith(bytes([1, 44, 1, 2]))


def test_the_statistics_count_the_sms_received_during_a_collection(new_module, relay):
    module = registered(new_module, relay, ["OPERATOR=VARLO", "EP_ID=1", "EP_ID_NAME=1",
                                            "EP_ID_VALUE=1"])
    server = Server(relay)
    module.control(f"sms deliver {deliver_pdu('+4917000001', text='before')}")
    assert server.request(POST, "/7/0/6")[0] == CHANGED
    assert server.read("/7/0/1") == b"0", "a collection counts from zero"
    for text in ("one", "two"):
        module.control(f"sms deliver {deliver_pdu('+4917000001', text=text)}")
    wait_until(lambda: server.read("/7/0/1") == b"2", "the count of the SMS")
    assert server.request(POST, "/7/0/7")[0] == CHANGED
    module.control(f"sms deliver {deliver_pdu('+4917000001', text='after')}")
    module.wait_for_trace(r"TEXT from .*: after")
    assert server.read("/7/0/1") == b"2", "a stopped collection counts no more"


@pytest.mark.parametrize("profile", ["CUSTOM", "VARLO", "VZW"])
def test_a_server_reads_every_registered_instance_and_object(new_module, relay, profile):
    credentials = [] if profile == "CUSTOM" else [f"OPERATOR={profile}", "EP_ID=1", "EP_ID_NAME=1",
                                                  "EP_ID_VALUE=1"]
    registered(new_module, relay, credentials)
    server = Server(relay)
    links = payload_of(posts(relay)[0]).decode()
    instances = re.findall(r"</(\d+)/(\d+)>", links)
    assert ("4", "0") in instances and ("3", "0") in instances
    # Each read asserts 2.05 on its own.
    for object_id, instance in instances:
        server.read(f"/{object_id}/{instance}", accept=TLV)
    for object_id in sorted({object_id for object_id, _ in instances}, key=int):
        server.read(f"/{object_id}", accept=TLV)


def tlv_header(kind: int, identifier: int, length: int) -> bytes:
    assert identifier < 256 and length < 256
    if length < 8:
        return bytes([kind << 6 | length, identifier])
    return bytes([kind << 6 | 1 << 3, identifier, length])


def tlv_resource(identifier: int, value: bytes) -> bytes:
    return tlv_header(3, identifier, len(value)) + value


def tlv_instances(identifier: int, values: dict) -> bytes:
    body = b"".join(tlv_header(RESOURCE_INSTANCE, k, len(v)) + v for k, v in values.items())
    return tlv_header(MULTIPLE_RESOURCE, identifier, len(body)) + body


def test_a_write_of_several_values_with_one_refused_changes_nothing(new_module, relay):
    module = registered(new_module, relay, ["OPERATOR=VARLO", "EP_ID=1", "EP_ID_NAME=1",
                                            "EP_ID_VALUE=1"])
    server = Server(relay)
    paths = ("/33211/0/0", "/33211/0/2", "/33211/0/3")
    before = {path: server.read(path, accept=TLV) for path in paths}
    assert server.read_instances("/33211/0/0") == [b"\x00"] * 3

    # The status lines switched on and a new period, then a critical path that is none.
    payload = (tlv_instances(0, {0: b"\x00", 1: b"\x01", 2: b"\x00"})
               + tlv_resource(2, struct.pack("!H", 600))
               + tlv_instances(3, {0: b"/3/0/13", 1: b"not a path"}))
    code = server.request(PUT, "/33211/0", payload, TLV)[0]
    assert is_error(code), f"answered {code >> 5}.{code & 31:02d}"
    assert {path: server.read(path, accept=TLV) for path in before} == before
    assert "Changing value to [1]" not in module.boot_trace(), "the status lines were switched on"

    # The same without the bad path is taken whole.
    good = (tlv_instances(0, {0: b"\x00", 1: b"\x01", 2: b"\x00"})
            + tlv_resource(2, struct.pack("!H", 600))
            + tlv_instances(3, {0: b"/3/0/13"}))
    assert server.request(PUT, "/33211/0", good, TLV)[0] == CHANGED
    assert server.read_instances("/33211/0/0") == [b"\x00", b"\x01", b"\x00"]
    assert server.read("/33211/0/2") == b"600"
