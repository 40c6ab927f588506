"""The AT parser from the host's side: its own commands, the modem's, and the two mixed."""

import random
import re
from concurrent.futures import ThreadPoolExecutor

AT_PORTS = ("tty0", "usb0", "usb1")
EVERY_BYTE = bytes(range(256))


def settings(port):
    """Whether the port echoes, and its flow control."""
    port.write("AT+IFC?\r")
    output = port.read_until("OK\r\n")
    return b"AT+IFC?" in output, re.search(rb"\+IFC: (\d)", output)[1] == b"2"


def test_the_basic_commands(module, at):
    at.ok("AT+CMEE=1")
    for line in ["ATE2", "ATE10", "AT&K1", "AT&K2", "AT+IFC", "AT+IFC=2", "AT+IFC=2,0", "AT+IFC=1,1",
                 "AT+IFC=x,x", "AT+IFC=258,258", "AT#TID?", "AT#TID="]:
        assert at.command(line).result == "+CME ERROR: 4", line
    assert at.command("AT+IFC=").result == "ERROR"
    assert settings(at) == (True, False)

    assert at.ok("AT+IFC=02,02;+IFC?;&K;+IFC?") == ["+IFC: 2,2", "+IFC: 0,0"]
    at.ok("ATE&K3")
    assert settings(at) == (False, True)
    assert at.ok("AT#TID=?") == []
    assert re.fullmatch("#TID: [0-9a-f]{32},[01]", *at.ok("AT#TID"))
    assert (module.efs / "clac.txt").read_bytes().endswith(b"+IFC\r\n&K\r\nE\r\n")


def test_a_terminals_backspace_key_edits_the_line(at):
    """Terminals send DEL for Backspace, some BS; both take back a character."""
    for line in ("AT#TIDX\x7f", "AT#TIDX\b", "AT#TXX\x7f\x7fID", "AT\x7fT#TID"):
        assert re.fullmatch("#TID: [0-9a-f]{32},[01]", *at.ok(line)), repr(line)
    assert at.command("AT#TID\x7f").result != "OK"
    # A repeat runs the last line, whatever was typed and erased since.
    tid = at.ok("AT#TID")
    for repeat in ("AT+X\x7f\x7f\x7f/", "AT+CSQ\b\b\b\b#/", "ATE\b\b/"):
        assert at.ok(repeat) == tid, repr(repeat)


def test_the_modem_answers_from_the_state_of_its_services(module, at):
    module.control("identity model X1")
    assert at.ok("AT+CGMM;+CGSN;+CIMI;+CPIN?;#CGMR") == [
        "X1", module.control("identity imei"), module.control("sim imsi"), "+CPIN: READY",
        "#CGMR: 30.00.703"]
    at.ok("AT+CFUN=0")
    assert module.control("mode") == "1"
    module.control("mode 0")
    assert at.ok("AT+CFUN?") == ["+CFUN: 1"]
    module.control("sim card absent")
    assert at.command("ATE1&K0V1+CMEE=2;+CIMI").result == "+CME ERROR: SIM not inserted"
    module.control("at send 0 RING")
    at.wait_for_notice("RING")


def test_a_stored_profile_holds_for_its_own_port_until_the_factory_reset(module):
    module.at("usb0").ok("ATE0&K3&W")
    module.at("tty0").ok("ATE0")
    module.power_cycle()
    assert [settings(module.at(name)) for name in AT_PORTS] == [
        (True, False), (False, True), (True, False)]

    port = module.at("usb0")
    port.ok("ATE1&K0")
    port.ok("ATZ")
    assert settings(port) == (False, True)
    port.ok("AT&F")
    assert settings(port) == (True, False)
    assert settings(module.power_cycle().at("usb0")) == (True, False)


def test_a_rate_that_the_firmware_would_refuse_is_not_stored(module, at):
    at.ok("AT+IPR=9600")
    assert at.ok("AT+IPR=230400;+IPR?") == ["+IPR: 230400"]
    assert at.command("AT+IPR=12345").result == "ERROR"
    assert module.power_cycle().at().ok("AT+IPR?") == ["+IPR: 9600"]


def test_the_modems_prompt_takes_raw_bytes(module):
    text = b"AT+IFC?\r" + EVERY_BYTE.translate(None, b"\x1a\x1b")
    for name in ("tty0", "usb0"):
        port = module.at(name)
        port.ok("ATE0")
        port.send("AT#TEXTLOOP")
        port.read_until("> ")
        module.at("usb1").ok("AT+CGSN")
        port.write(text)
        port.write(b"\x1a")
        lines, result = port.answer()
        assert (bytes.fromhex(lines[0].removeprefix("#TEXTLOOP: ")), result) == (text, "OK")
        assert port.ok("AT+IFC?") == ["+IFC: 0,0"]


def test_data_mode_passes_every_byte_without_echo(module):
    data = b"AT+IFC?\r" + EVERY_BYTE + random.Random(1).randbytes(200_000).replace(b"++", b"+-")
    for name in ("tty0", "usb0"):
        port = module.at(name)
        assert port.command("AT#DATALOOP").result == "CONNECT"
        port.write(data + b".+++")
        assert port.read_until("NO CARRIER\r\n") == data + b".+++\r\nNO CARRIER\r\n"
        assert settings(port) == (True, False)


def test_three_ports_at_once_each_get_exactly_their_own_results(module):
    imei = module.control("identity imei")

    def converse(port, seed, flow):
        port.ok(f"AT+IFC={flow},{flow}")
        ifc = f"+IFC: {flow},{flow}"
        cases = [("AT", [], "OK"), ("AT+IFC?", [ifc], "OK"), ("AT+IFC=1", [], "ERROR"),
                 ("AT+CGSN", [imei], "OK"), ("AT+NONE", [], "ERROR"),
                 ("AT+IFC?;+CGSN", [ifc, imei], "OK"), ("AT" + "+CGSN;" * seed, [imei] * seed, "OK")]
        for line, *answer in random.Random(seed).choices(cases, k=1000):
            assert port.command(line) == tuple(answer), line
        assert (port.notices, port.take_pending()) == ([], b"")

    with ThreadPoolExecutor(len(AT_PORTS)) as pool:
        list(pool.map(converse, [module.at(name) for name in AT_PORTS], (2, 3, 4), (0, 2, 0)))
