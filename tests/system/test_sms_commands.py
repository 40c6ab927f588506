"""SMS that manage the module: the maker's command SMS, and push messages from a server."""

import re
import subprocess
import sys
from pathlib import Path

import pytest

from command_sms import command_sms, deliver_pdu, module_key
from test_fota import ANNOUNCEMENT, make_package
from test_lwm2m_agents import answer_register_and_update, configure, posts
from test_lwm2m_commands import Server, configure_maker
from test_lwm2m_peers import post
from udp_relay import Relay
from waiting import wait_until

ROOT = Path(__file__).resolve().parents[2]
FTP_PEER = ROOT / "tests/support/network/ftp_peer.py"
SENDER = "+393331234567"
MANAGER_STARTED = r"INI file (DOESN'T )?exist"
# The simulated modem keeps data profile N in this NV item; an empty item deletes it.
PROFILE_ITEM = 61000


def deliver(module, sms: str, sender=SENDER):
    module.control(f"sms deliver {deliver_pdu(sender, text=sms)}")


def stored(module) -> str:
    return module.control("sms store uim")


@pytest.fixture
def ftp_server(tmp_path):
    root = tmp_path / "ftp"
    root.mkdir()
    process = subprocess.Popen(
        [sys.executable, FTP_PEER, "--root", root, "--log", tmp_path / "ftp.log"],
        stdout=subprocess.PIPE)
    port = int(process.stdout.readline())
    yield root, port
    process.kill()
    process.wait()


def test_an_f01_for_this_module_enables_the_maker_agent_and_a_flipped_bit_does_not(new_module):
    server = Server()
    try:
        module = new_module()
        configure_maker(module, f"coap://127.0.0.1:{server.relay.port}")
        module.start().wait_until_booted()
        imei, key = module_key(module)
        f01 = command_sms(key, imei, "F01", f"{imei},99.00.000,")
        flipped = f01[:60] + chr(ord(f01[60]) ^ 1) + f01[61:]

        deliver(module, flipped)
        module.wait_for_trace(r"F01 not managed")
        # A flip may leave the Base64 alphabet, break the tag, or spell the same bytes another way.
        assert re.search(r"decodedLength != LEN_DEC_OUT|SMS DECODE Error|SMS Check Integrity Fail",
                         module.boot_trace())
        assert "ENABLE: apnclass" not in module.boot_trace() and not server.registers()

        deliver(module, f01)
        module.wait_for_trace(r"SMS COMPLEX CHECKED OK")
        module.wait_for_trace(r"ENABLE: apnclass=1 guardRequestEventSecs=15 guardReleaseEventSecs=20")
        module.wait_for_trace(r"kvax_lwm2m_enable succeeded")
        wait_until(server.registers, "the maker agent's Register")
        assert b"ep=maker1" in server.registers()[0]
        wait_until(lambda: stored(module) == "", "both command SMS deleted")
    finally:
        server.relay.close()


def test_malformed_and_foreign_sms_are_kept_and_the_manager_goes_on(module):
    module.wait_for_trace(MANAGER_STARTED)
    imei, key = module_key(module)
    # A command for another module, one that is a character short, and plain text from a stranger.
    other = command_sms(key, "356938035643800", "F01", "356938035643800,99.00.000,")
    deliver(module, other)
    module.wait_for_trace(r"SMS DECODE Error")
    deliver(module, command_sms(key, imei, "F01", f"{imei},99.00.000,")[:-1])
    deliver(module, "hello")
    wait_until(lambda: stored(module).count(":") >= 2 * 2, "the two that are no command kept")
    module.control("sms deliver 00")  # Not even a whole PDU.
    deliver(module, command_sms(key, imei, "F01", f"{imei},99.00.000,"))
    module.wait_for_trace(r"F01 managed")


def test_a_whitelisted_push_carrying_an_update_request_makes_the_agent_update(new_module):
    relay = Relay()
    try:
        answer_register_and_update(relay)
        module = new_module()
        configure(module, f"coap://127.0.0.1:{relay.port}", ["[SECURITY_OBJECT]",
                                                            f"DM_SERVER_SMS_NUM={SENDER}"])
        module.start()
        wait_until(lambda: posts(relay), "a Register")
        module.wait_for_trace(r"Client status REGISTERED")
        assert b"</1/1>" in posts(relay)[0]
        module.control(f"sms deliver {deliver_pdu(SENDER, data=post('1', '1', '8'))}")
        wait_until(lambda: posts(relay, registers=False), "an Update")
        module.wait_for_trace(r"The number is WListed!!! 1 entries")
    finally:
        relay.close()


@pytest.mark.slow
def test_an_fa1_downloads_the_package_by_ftp_on_the_next_context_and_installs_it(
        new_module, ftp_server, tmp_path):
    root, port = ftp_server
    (tmp_path / "hello.txt").write_bytes(b"from the SMS update\n")
    package = make_package(tmp_path, {
        "source": "RK520 old", "destination": "RK520 new",
        "phases": [{"agent": "files", "entries": [
            {"directory": "/mod/fota/", "name": "hello.txt", "content": "hello.txt"}]}]})
    (root / "rk").mkdir()
    (root / "rk/package.bin").write_bytes(package)

    module = new_module().start().wait_until_booted()
    # Without profile 1 the first context cannot come up: the download moves on to cid 2.
    module.control("power cut")
    (module.folder / f"modem/nv/{PROFILE_ITEM + 1}.bin").write_bytes(b"")
    module.control("power on")
    module.wait_until_booted()
    at = module.at()
    imei, key = module_key(module)
    fa1 = command_sms(key, imei, "FA1", f"127.0.0.1:{port},user,secret,rk/package.bin,99.00.000,")
    boots = module.boots
    deliver(module, fa1)
    at.expect(rb'#OTAEV: "FOTA REBOOT"')
    module.wait_for_restart(boots)
    trace = module.trace()
    assert "pdp_status for cid 1" in trace and "pdp_status for cid 2" in trace
    assert "pdp_status for cid 3" not in trace, "cid 2 worked"
    at = module.at()
    at.expect(ANNOUNCEMENT)
    assert (module.efs / "mod/fota/hello.txt").read_bytes() == b"from the SMS update\n"


def test_an_fa1_whose_package_fails_its_check_frees_the_trigger(module, ftp_server):
    root, port = ftp_server
    (root / "package.bin").write_bytes(b"no package at all" * 100)
    module.wait_for_trace(MANAGER_STARTED)
    # Left by an update that the maker's server ordered: this one is not the server's.
    for flag in ("FOTA_LWM2M_VLQ", "FOTA_SUCCESS"):
        (module.efs / flag).write_bytes(b"")
    imei, key = module_key(module)
    fa1 = command_sms(key, imei, "FA1", f"ftp://127.0.0.1:{port},user,secret,package.bin,9.9,")
    deliver(module, fa1)
    module.wait_for_trace(r"Fota check setup ERROR")
    assert not (module.efs / "FOTA_LWM2M_VLQ").exists() and not (module.efs / "FOTA_SUCCESS").exists()
    boots = module.boots
    # Busy no more: the next command SMS is judged, not dropped.
    deliver(module, command_sms(key, imei, "F01", f"{imei},99.00.000,"))
    module.wait_for_trace(r"F01 managed")
    assert "FOTA process already ongoing" not in module.boot_trace()
    assert module.boots == boots



def test_a_message_handed_over_to_a_program_is_acknowledged_by_it_alone(new_module):
    module = new_module().install_program("sms_forward_ack")
    module.start().wait_until_booted()
    module.wait_for_trace(r"SMS READY")
    module.control(f"sms deliver {deliver_pdu('+391110000000', text='hello')}")
    module.expect_checks_pass()
    assert "SMS ACK STATUS 0" in module.boot_trace()
    assert "Ack left to the program" in module.boot_trace()
    assert "Ack request res" not in module.boot_trace()
