"""The carriers' agents make their own keys and register with DTLS servers that expect them."""

import hashlib
import re
import struct

import pytest

from test_lwm2m_peers import COAPS_PORT, PEER_HOST, Program
from udp_relay import Relay
from waiting import wait_until

# What the simulated modem and SIM say, and the texts of the carriers' derivations by default.
MSISDN = "5555550100"
MODEL_KEYS = {"RK520C1-WW": ("6E2D09FB37A4C1D2", "0B7E4C19A2F63D85")}
VZW_DOMAIN = "lwm2m.vzw.boot"

CON, ACK = 0x40, 0x60
POST, PUT = 2, 3
CHANGED, CREATED = 0x44, 0x41
URI_PATH, CONTENT_FORMAT = 11, 12
TLV = 11542


def option(delta: int, value: bytes) -> bytes:
    assert delta < 13 and len(value) < 13
    return bytes([delta << 4 | len(value)]) + value


def request(code: int, message_id: int, path: str, payload=b"") -> bytes:
    """A CON request without a token."""
    options, last = b"", 0
    for segment in path.strip("/").split("/"):
        options += option(URI_PATH - last, segment.encode())
        last = URI_PATH
    if payload:
        options += bytes([(CONTENT_FORMAT - last) << 4 | 2]) + struct.pack("!H", TLV)
        payload = b"\xff" + payload
    return struct.pack("!BBH", CON, code, message_id) + options + payload


def tlv(identifier: int, value, kind=3) -> bytes:
    if isinstance(value, bool):
        value = bytes([value])
    elif isinstance(value, int):
        value = value.to_bytes(2 if value > 127 else 1, "big", signed=True)
    elif isinstance(value, str):
        value = value.encode()
    head = kind << 6
    length = b""
    if len(value) < 8:
        head |= len(value)
    else:
        head |= 0x08
        length = bytes([len(value)])
    return bytes([head, identifier]) + length + value


class DtlsServer:
    """openssl's s_server with one identity and key, behind a relay that the module is told of.

    Its output holds what the client sent among its own lines; requests are read from there and
    answered by writing CoAP to its input, which it sends as one record.
    """

    def __init__(self, folder, port, identity, key_hex):
        self.relay = Relay((PEER_HOST, port))
        self.program = Program(folder / f"s_server_{port}.log", [
            "openssl", "s_server", "-dtls1_2", "-cipher", "PSK-AES128-CCM8", "-nocert",
            "-psk_identity", identity, "-psk", key_hex, "-accept", f"{PEER_HOST}:{port}"])
        self.program.wait_for(b"ACCEPT")
        self.uri = f"coaps://127.0.0.1:{self.relay.port}"

    def close(self):
        self.program.process.kill()
        self.program.process.wait()
        self.relay.close()

    def wait_for_request(self, path: bytes) -> bytes:
        """The message id of the client's first POST to `path`, such as b"\\xb2bs"."""
        # The client's requests carry a token of four bytes.
        pattern = re.compile(rb"\x44\x02(..)...." + re.escape(path), re.DOTALL)
        return wait_until(lambda: pattern.search(self.program.output()), f"a POST {path!r}")[1]

    def answer(self, message_id: bytes, code: int, options=b""):
        self.program.send(bytes([ACK, code]) + message_id + options)

    def ask(self, message_id: int, *args) -> None:
        """Sends a request and waits for its 2.04."""
        self.program.send(request(*args))
        self.program.wait_for(bytes([ACK, CHANGED]) + struct.pack("!H", message_id))

    def identity_was_expected(self) -> bool:
        return b"PSK warning" not in self.program.output()


@pytest.fixture
def servers(tmp_path):
    made = []

    def make(port, identity, key_hex):
        made.append(DtlsServer(tmp_path, port, identity, key_hex))
        return made[-1]

    yield make
    for server in made:
        server.close()


def carrier_module(new_module, operator, uri, bootstrap, lines=(), folders=False):
    """A module whose operator is `operator` and whose agent is told of one server by its files.

    With `folders` the agents' files lie under lwm2m/, where their values persist, beside an idle
    maker's agent; the agent then starts from installed defaults.
    """
    module = new_module().start().wait_until_booted()
    module.control(f"nv 50107 {(operator.encode() + bytes(1)).hex()}")
    imei = module.control("identity imei").strip()
    root = module.efs / "lwm2m" if folders else module.efs
    home = root / operator
    home.mkdir(parents=True)
    config = ["[GENERAL]", "APN_CLASS=1", *lines]
    (home if folders else root).joinpath(f"lwm2m_{operator}.ini").write_text(
        "\n".join(config) + "\n", newline="\r\n")
    (home / "0_0_STS").write_text(f"0_0={uri}\n1_0={int(bootstrap)}\n", newline="\r\n")
    if folders:
        (home / "DEF").mkdir()
        (home / "DEF/object_list").write_text("")
        (root / "VLQ").mkdir()
        (root / "VLQ/lwm2m_VLQ.ini").write_text("[GENERAL]\nOPERATOR=VARLO\n", newline="\r\n")
    if operator == "ATT":
        (module.efs / "att_ag_flag").write_bytes(b"")
    return module, imei


def test_an_att_agent_registers_with_the_keys_of_its_model(new_module, servers):
    identity, key = MODEL_KEYS["RK520C1-WW"]
    server = servers(COAPS_PORT, identity, key)
    module, imei = carrier_module(new_module, "ATT", server.uri, bootstrap=False, lines=["OPERATOR=ATT"])
    module.power_cycle()

    register = server.wait_for_request(b"\xb2rd")
    assert f"ep={imei}".encode() in server.program.output()
    assert server.identity_was_expected()
    server.answer(register, CREATED, b"\x82rd\x01a")
    module.wait_for_trace(r"Client status REGISTERED")
    assert key.lower() not in module.trace().lower()


def test_a_vzw_agent_bootstraps_with_its_derived_keys_restarts_and_registers(new_module, servers):
    given_identity, given_key = "dm-device", b"a key from the bootstrap server"
    # The module's identity is known only once it has started, and the servers need it first.
    module, imei = carrier_module(new_module, "VZW", "coaps://127.0.0.1:1", bootstrap=True,
                                  folders=True)
    bootstrap_server = servers(COAPS_PORT, f"urn:imei-msisdn:{imei}-{MSISDN}",
                               hashlib.sha256(VZW_DOMAIN.encode()).hexdigest())
    dm_server = servers(COAPS_PORT + 1, given_identity, given_key.hex())
    (module.efs / "lwm2m/VZW/0_0_STS").write_text(f"0_0={bootstrap_server.uri}\n1_0=1\n", newline="\r\n")
    module.power_cycle()

    ask = bootstrap_server.wait_for_request(b"\xb2bs")
    assert f"ep=urn:imei:{imei}".encode() in bootstrap_server.program.output()
    assert bootstrap_server.identity_was_expected()
    bootstrap_server.answer(ask, CHANGED)
    account = (tlv(0, dm_server.uri) + tlv(1, False) + tlv(2, 0) + tlv(3, given_identity) +
               tlv(5, given_key) + tlv(10, 102))
    bootstrap_server.ask(0x100, PUT, 0x100, "/0/1", account)
    bootstrap_server.ask(0x101, PUT, 0x101, "/1", tlv(1, tlv(0, 102) + tlv(1, 300) + tlv(7, "U"), kind=0))
    boots = module.boots
    bootstrap_server.ask(0x102, POST, 0x102, "/bs")
    module.wait_for_trace(r"Reboot scheduled from client")
    module.wait_for_restart(boots)

    register = dm_server.wait_for_request(b"\xb2rd")
    assert dm_server.identity_was_expected()
    dm_server.answer(register, CREATED, b"\x82rd\x01a")
    module.wait_for_trace(r"Client status REGISTERED")
    trace = module.trace().lower()
    for secret in (given_key.hex(), hashlib.sha256(VZW_DOMAIN.encode()).hexdigest()):
        assert secret not in trace


@pytest.mark.parametrize("default_apn, others, outcome, apn", [
    ("", [], r"New APN profile for calss 3 vzw\.attach\.", "vzw.attach"),
    ("ims", [], r"Skip setting new APN profile for class 3\. IMS module\.", "vzw.internet"),
    ("", [(2, "vzw.attach")], r"Skip APN profile update for calss 3\. Already exists\.",
     "vzw.internet"),
])
def test_a_vzw_agent_that_gives_up_takes_the_attach_apn_once(new_module, default_apn, others,
                                                           outcome, apn):
    # Class 4 has no profile, so the agent cannot bring its context up and gives up at once.
    module, _ = carrier_module(new_module, "VZW", "coaps://127.0.0.1:1", bootstrap=True,
                               lines=["APN_CLASS=4"])
    at = module.at()
    for cid, name in [(1, default_apn), (3, "vzw.internet"), *others]:
        at.ok(f'AT+CGDCONT={cid},"IPV4V6","{name}"')
    module.control("data attach-apn vzw.attach")
    module.power_cycle()

    module.wait_for_trace(r"Update APN profile\.")
    module.wait_for_trace(outcome)
    module.wait_for_trace(r"Terminating task")
    assert module.boot_trace().count("Update APN profile.") == 1
    at = module.at()
    assert f'+CGDCONT: 3,"IPV4V6","{apn}"' in "\n".join(at.ok("AT+CGDCONT?"))

