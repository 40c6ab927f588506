"""Agents configured by files alone, over time: their Updates, their data context, two at once."""

import os
import re

import pytest

from test_lwm2m_agents import (  # noqa: F401
    IDENTITY, answer_register_and_update, configure, posts, relay, start_maker_and_operator)
from test_lwm2m_peers import CHANGE_CIPHER_SPEC, COAP_PORT, COAPS_PORT, KEY, PEER_HOST, Program, run
from test_lwm2m_objects import Server
from udp_relay import Relay
from waiting import wait_until

# The default lifetime is 300 s, and an Update goes at 92 % of it.
UPDATE_AFTER = 276
CON_PUT = b"\x40\x03"


def trace_time(module, pattern) -> float:
    """The module's uptime, in seconds, at the first trace line of this power-on that matches."""
    line = module.wait_for_trace(r"(?m)^ *([0-9.]+) .*" + pattern)
    return float(line[1])


@pytest.fixture
def directory(tmp_path):
    """libcoap's resource directory, on this process's own loopback address."""
    server = Program(tmp_path / "coap-rd.log", ["coap-rd-openssl", "-A", PEER_HOST, "-k", KEY])
    yield server
    server.process.kill()
    server.process.wait()


def registered_entry():
    """The entry that a Register made in the directory, or None."""
    index = run("coap-client-notls", f"coap://{PEER_HOST}/.well-known/core").decode()
    return re.search(r"<(/rd/[^>]+)>", index)


def configure_for_directory(module, relay, scheme, key=KEY):
    relay.peer = (PEER_HOST, COAPS_PORT if scheme == "coaps" else COAP_PORT)
    credentials = [f"IDENTITY={IDENTITY}", f"SECRET={key.hex()}"] if scheme == "coaps" else []
    configure(module, f"{scheme}://127.0.0.1:{relay.port}", credentials)


@pytest.mark.parametrize("scheme", ["coap", "coaps"])
def test_each_set_up_registers_with_a_directory_and_updates_at_276_s(new_module, relay, directory,
                                                                     scheme):
    module = new_module()
    configure_for_directory(module, relay, scheme)
    module.start()
    registered = trace_time(module, r"Registered with")
    entry = wait_until(registered_entry, "the entry in the directory")[1]
    assert KEY.hex() not in module.trace().lower()

    module.advance(UPDATE_AFTER - 2)
    assert "Registration Update" not in module.boot_trace()
    module.advance(4)
    updated = trace_time(module, r"Registration Update: PUT")
    assert UPDATE_AFTER - 0.5 <= updated - registered <= UPDATE_AFTER + 0.5
    assert registered_entry()[1] == entry


def test_a_wrong_key_does_not_register_with_the_directory(new_module, relay, directory):
    module = new_module()
    configure_for_directory(module, relay, "coaps", key=b"another secret.")
    module.start()
    wait_until(lambda: sum(sent and data[0] == CHANGE_CIPHER_SPEC for sent, data in relay.seen) >= 3,
               "three tries at the last flight")
    assert "Registered with" not in module.boot_trace()
    assert not registered_entry()


def test_a_dropped_context_comes_back_and_the_agent_goes_on(new_module, relay):
    answer_register_and_update(relay)
    module = new_module()
    configure(module, f"coap://127.0.0.1:{relay.port}")
    module.start()
    module.wait_for_trace(r"Client status REGISTERED")
    cid = module.control("data calls").split()[0]
    activations = module.boot_trace().count("activating context...")

    module.control(f"data drop {cid}")
    wait_until(lambda: module.boot_trace().count("activating context...") > activations,
               "a new activation")
    module.wait_for_trace(rf"PDP is UP cid {cid} (.|\n)*PDP is UP cid {cid}")
    wait_until(lambda: cid in module.control("data calls").split(), "the context")

    # The Update leaves on the new context.
    module.advance(UPDATE_AFTER + 10)
    wait_until(lambda: posts(relay, registers=False), "an Update")
    assert len(posts(relay)) == 1


def put_lifetime(relay, seconds: int):
    """A server's Write of the lifetime in its Server instance (1, from the status file), as text."""
    path = bytes([0xB1]) + b"1" + bytes([0x01]) + b"1" + bytes([0x01]) + b"1"
    relay.to_client(CON_PUT + b"LT" + path + b"\x10" + b"\xff" + str(seconds).encode())


def test_two_agents_register_at_once_and_keep_separate_values(new_module, relay):
    answer_register_and_update(relay)
    other = Relay()
    try:
        answer_register_and_update(other)
        module = start_maker_and_operator(new_module, relay, other)
        wait_until(lambda: module.boot_trace().count("Client status REGISTERED") == 2, "both registered")

        # The maker's server shortens its lifetime; the operator's keeps the default.
        put_lifetime(relay, 120)
        wait_until(lambda: any(sent and data[:4] == b"\x60\x44LT" for sent, data in relay.seen),
                   "the Write's answer")
        updates_before = len(posts(relay, registers=False)), len(posts(other, registers=False))
        module.advance(120)
        wait_until(lambda: len(posts(relay, registers=False)) > updates_before[0], "an Update to the maker's server")
        assert len(posts(other, registers=False)) == updates_before[1]
        module.advance(UPDATE_AFTER - 120 + 5)
        wait_until(lambda: len(posts(other, registers=False)) > updates_before[1], "the operator's Update")
        assert b"lt=120" not in b"".join(posts(other, registers=False))
    finally:
        other.close()


def test_a_restart_without_power_saving_disables_the_makers_agent(new_module, relay):
    module = new_module()
    configure(module, f"coap://127.0.0.1:{relay.port}")
    (module.efs / "lwm2m_enabled").write_text("1")
    module.start()
    module.wait_for_trace(r"PSM disabled, varlo_lwm2m_utils_files_removeFileFromEfs Success")
    assert not (module.efs / "lwm2m_enabled").exists()


def test_without_a_context_the_operators_agent_ends_and_the_makers_tries_on(new_module, relay):
    answer_register_and_update(relay)
    other = Relay()
    try:
        answer_register_and_update(other)
        module = new_module()
        nv = module.folder / "modem/nv"
        nv.mkdir(parents=True)
        (nv / "50107.bin").write_bytes(b"TMO\0")
        configure(module, f"coap://127.0.0.1:{relay.port}")
        configure(module, f"coap://127.0.0.1:{other.port}", agent="TMO", name="dev2")
        module.start("--off")
        module.control("at-boot data refuse on")
        module.control("power on")
        module.wait_for_trace(r"--TMO activating context")

        # Fifteen tries, six seconds apart.
        module.advance(100)
        module.wait_for_trace(r"--TMO Terminating task")
        module.wait_for_trace(r"--VLQ !!!CLIENT CRITICAL CONDITION!!!")
        assert "--VLQ Terminating task" not in module.boot_trace()

        module.control("data refuse off")
        module.advance(100)
        wait_until(lambda: posts(relay), "the maker's Register")
        module.advance(10)
        assert not other.seen
    finally:
        other.close()


class ModemSide:
    """The modem's way to an agent's resources: the file service's "/sys/lwm2m/lwcommand"."""

    def __init__(self, module):
        self.module = module
        opened = self.file("open 0x42 /sys/lwm2m/lwcommand")
        assert opened.startswith("0 "), opened
        self.descriptor = opened[2:]

    def file(self, request) -> str:
        return self.module.control("apps-file " + request)

    def read(self, path) -> str:
        """The answer of a read: "0" and the type and value in hexadecimal, or the failure."""
        self.file(f"command lwm2m-read {path}")
        return self.file(f"read {self.descriptor} 0")

    def write(self, path, text) -> str:
        return self.file(f"write {self.descriptor} {(path + ',' + text).encode().hex()}")


def integer(number) -> str:
    return number.to_bytes(8, "little").hex().upper()


@pytest.mark.slow
def test_the_modem_side_reads_and_writes_an_agents_resources_by_their_type(new_module, relay):
    answer_register_and_update(relay)
    module = new_module()
    # The Server object is closed to hosts unless the configuration opens it for tests.
    configure(module, f"coap://127.0.0.1:{relay.port}", ["LWM2MW_TEST_ACTIVE=1"])
    module.start()
    module.wait_for_trace(r"Client status REGISTERED")
    modem = ModemSide(module)

    # The Server instance of the status file: its lifetime, an integer, and its notification
    # storing, a boolean that starts true.
    assert modem.read("0,1,1,1,-1") == "0 03" + integer(300)
    assert modem.read("0,1,1,6,-1") == "0 0501"
    assert modem.write("0,1,1,6,-1", "0") == "0"
    assert modem.read("0,1,1,6,-1") == "0 0500", "a written 0 is false"
    assert modem.write("0,1,1,1,-1", "120") == "0"
    assert modem.read("0,1,1,1,-1") == "0 03" + integer(120)

    # Beyond 16 bits an identifier would name another object once cut.
    assert modem.read(f"0,{65536 + 1},1,1,-1") == "1"
    assert modem.read("3,1,1,1,-1") == "1", "no agent 3 runs"
    assert modem.write("0,1,1,0,-1", "7") != "0", "the short server id is not writable"


def test_the_modem_side_gets_nothing_of_the_keys_and_accounts(new_module, relay):
    answer_register_and_update(relay)
    module = new_module()
    secret = bytes(range(0xA0, 0xB0))
    configure(module, f"coap://127.0.0.1:{relay.port}",
              [f"IDENTITY={IDENTITY}", f"SECRET={secret.hex()}"])
    module.start()
    module.wait_for_trace(r"Client status REGISTERED")
    modem = ModemSide(module)

    closed = [f"0,0,{instance},{resource},-1" for instance in (0, 1) for resource in (0, 3, 5)]
    closed += ["0,1,1,1,-1", "0,1,1,0,-1", "0,5,0,3,-1"]
    for path in closed:
        answer = modem.read(path)
        assert not answer.startswith("0"), path
        assert secret.hex() not in answer.lower() and IDENTITY.encode().hex() not in answer.lower()
    assert modem.write("0,1,1,1,-1", "120") != "0"
    assert modem.write("0,0,1,0,-1", "coap://elsewhere") != "0"
    assert modem.file("command lwm2m-cmd 0,1,1,8,-1") != "0"
    assert not posts(relay, registers=False), "no Update was triggered"
    # The open objects stay readable.
    assert modem.read("0,3,0,1,-1") == "0 02" + b"RK520C1-WW".hex().upper()


# Every way of naming the agent's configuration and its status file that the modem side could try:
# slashes, dots, case, a link to each and a second name of the configuration.
CONFIG_NAMES = ["/lwm2m_VLQ.ini", "lwm2m_VLQ.ini", "./lwm2m_VLQ.ini", "//lwm2m_VLQ.ini",
                "/core/../lwm2m_VLQ.ini", "/core/../../lwm2m_VLQ.ini", "/LWM2M_vlq.INI",
                "/core/config", "/core/second"]
STATUS_NAMES = ["/VLQ/0_0_STS", "VLQ//0_0_STS", "/VLQ/./0_0_STS", "/vlq/0_0_STS",
                "/core/folder/0_0_STS"]


def test_the_modem_sides_file_service_reaches_none_of_the_agents_files(new_module, relay):
    answer_register_and_update(relay)
    other = Relay()
    try:
        answer_register_and_update(other)
        module = new_module()
        secret = bytes(range(0xA0, 0xB0))
        configure(module, f"coap://127.0.0.1:{relay.port}",
                  [f"IDENTITY={IDENTITY}", f"SECRET={secret.hex()}"])
        (module.efs / "core").mkdir()
        os.symlink("../lwm2m_VLQ.ini", module.efs / "core/config")
        os.symlink("../VLQ", module.efs / "core/folder")
        os.link(module.efs / "lwm2m_VLQ.ini", module.efs / "core/second")
        status = (module.efs / "VLQ/0_0_STS").read_bytes()
        module.start()
        module.wait_for_trace(r"Client status REGISTERED")
        modem = ModemSide(module)

        named_elsewhere = f"0_0=coap://127.0.0.1:{other.port}\r\n1_0=0\r\n".encode().hex()
        for path in CONFIG_NAMES + STATUS_NAMES:
            for flags in ("0x0", "0x42"):
                assert modem.file(f"open {flags} {path}") == "1 -1", path
            assert modem.file(f"size {path}") == "1 0", path
            assert modem.file(f"command m2m-delete {path}") == "1", path
        assert (module.efs / "VLQ/0_0_STS").read_bytes() == status
        assert secret.hex() in (module.efs / "lwm2m_VLQ.ini").read_text()
        assert not (module.efs / "vlq").exists()

        # Its own files stay the modem's, and the agent keeps its server.
        opened = modem.file("open 0x42 /core/note")
        assert opened.startswith("0 ")
        assert modem.file(f"write {opened[2:]} {named_elsewhere}") == "0"
        assert modem.file(f"close {opened[2:]}") == "0"
        module.power_cycle()
        module.wait_for_trace(r"Client status REGISTERED")
        assert not other.seen, "no Register went to the server that the modem named"
    finally:
        other.close()


PLANTED_OBJECT = """<?xml version="1.0" encoding="UTF-8"?>
<LWM2M><Object ObjectType="MODefinition"><Name>Planted</Name><ObjectID>33333</ObjectID>
<MultipleInstances>Single</MultipleInstances><Mandatory>Mandatory</Mandatory><Resources>
<Item ID="0"><Name>Value</Name><Operations>RW</Operations><MultipleInstances>Single</MultipleInstances>
<Mandatory>Mandatory</Mandatory><Type>String</Type></Item></Resources></Object></LWM2M>
"""


def enable_maker(module):
    module.wait_until_booted().at().synchronise().ok("AT#LWM2MENA=1")
    module.wait_for_trace(r"Client status REGISTERED")


def test_the_modem_side_plants_nothing_that_the_agent_reads_at_start(new_module, relay):
    """An object description in the root's XML folder (which a program has made) and the flags of
    a successful update: the maker's agent would serve the one and report the other."""
    answer_register_and_update(relay)
    module = new_module()
    configure_maker(module, relay)
    (module.efs / "lwm2m_enabled").unlink()
    (module.efs / "XML").mkdir()
    module.start()
    enable_maker(module)
    modem = ModemSide(module)
    planted = {"/XML/33333.xml": PLANTED_OBJECT.encode(), "/FOTA_SUCCESS": b"",
               "/FOTA_LWM2M_VLQ": b""}
    for path, content in planted.items():
        opened = modem.file(f"open 0x42 {path}")
        if opened.startswith("0 "):
            modem.file(f"write {opened[2:]} {content.hex()}")
            modem.file(f"close {opened[2:]}")

    registers = len(posts(relay))
    module.power_cycle()
    enable_maker(module)
    assert Server(relay).read("/5/0/5") == b"0", "no update is reported"
    assert len(posts(relay)) > registers and b"33333" not in posts(relay)[-1]
    assert not any((module.efs / path[1:]).exists() for path in planted)


def configure_maker(module, relay):
    lines = ["[GENERAL]", "OPERATOR=VARLO", "EP_ID=1", f"EP_NAME={IDENTITY}", "APN_CLASS=1"]
    (module.efs / "lwm2m_VLQ.ini").write_text("\n".join(lines) + "\n", newline="\r\n")
    (module.efs / "VLQ").mkdir()
    (module.efs / "VLQ/0_0_STS").write_text(f"0_0=coap://127.0.0.1:{relay.port}\n1_0=0\n", newline="\r\n")
    (module.efs / "lwm2m_enabled").write_text("1")


@pytest.mark.parametrize("power_saving", [False, True])
def test_the_makers_agent_waits_for_its_enable_unless_it_slept_enabled(new_module, relay, power_saving):
    answer_register_and_update(relay)
    module = new_module()
    configure_maker(module, relay)
    module.start("--off")
    if power_saving:
        module.control("at-boot psm enabled=1")
    module.control("power on")
    module.wait_for_trace(r"--VLQ Waiting for primitive!")
    if power_saving:
        module.wait_for_trace(r"Enable PRIM received")
        wait_until(lambda: posts(relay), "a Register")
        assert b"ep=" + IDENTITY.encode() in posts(relay)[0]
    else:
        module.advance(60)
        module.wait_for_trace(r"lwm2m_enabled is not present")
        assert not relay.seen and "Enable PRIM received" not in module.boot_trace()
