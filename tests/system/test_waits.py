"""Silent modem services and handles closed under a call: every wait ends, and no port stays deaf."""

import re
import time

import pytest

from command_sms import command_sms, deliver_pdu, module_key
from test_lwm2m_agents import configure, posts
from test_lwm2m_objects import relay  # noqa: F401 (a fixture that answers Register and Update)
from test_sms_commands import MANAGER_STARTED, SENDER, ftp_server  # noqa: F401 (a fixture)
from waiting import wait_until

SERVICES = ("dms", "loc", "nas", "rsim", "uim", "vendor", "wds", "wms")
PORTS = ("tty0", "usb0", "usb1")
# Real seconds within which every port has answered once a silent service is back.
BACK_WITHIN = 10
# Module seconds after which a read of an NV item that was never answered is given up: 200000
# ticks of 10 ms.
NV_READ_GIVEN_UP = 2001
# The message of the vendor service that reads an NV item; the size query beside it still answers.
NV_READ = "vendor 7"
# Commands that make the parser ask the modem: the SIM's status before a registered command, the
# +CMEE mode for its result, and the modem parser's state before a line goes to it.
ASKING = {"tty0": "AT#LWM2MSTAT=?", "usb0": "AT&K2", "usb1": "AT+CSQ"}


def seconds_until_all_answer(module, line="AT+IFC?", ports=PORTS) -> float:
    start = time.monotonic()
    for name in ports:
        module.at(name).command(line)
    return time.monotonic() - start


def silence(module, service):
    module.control(f"fault modem silent {service}")


def restore(module, service):
    module.control(f"fault modem normal {service}")


def test_a_sim_status_that_never_comes_leaves_no_port_deaf(module, at):
    at.ok("ATE0")
    at.ok("AT+CMEE=1")
    silence(module, "uim")
    at.command("AT#LWM2MSTAT=?")
    restore(module, "uim")
    usb0 = module.at("usb0")
    start = time.monotonic()
    for line in ("AT+IFC?", "AT+CSQ", "AT#TID", "AT&K0"):
        usb0.command(line)
    at.ok("AT+IFC?")
    assert time.monotonic() - start < BACK_WITHIN


def test_a_cmee_mode_that_never_comes_hangs_no_command_module(module, at):
    silence(module, "dms")
    module.at("usb0").command("AT&K2")
    restore(module, "dms")
    start = time.monotonic()
    at.ok("AT&K0")
    module.at("usb0").ok("AT+IFC?")
    assert time.monotonic() - start < BACK_WITHIN


@pytest.mark.parametrize("service", SERVICES)
def test_every_port_answers_soon_after_a_silent_service_is_back(module, service):
    module.at("tty0").ok("AT+CMEE=2")
    silence(module, service)
    for name, line in ASKING.items():
        module.at(name).send(line)
    for name in ASKING:
        module.at(name).answer()
    restore(module, service)
    assert seconds_until_all_answer(module) < BACK_WITHIN


@pytest.mark.parametrize("services", [("vendor",), SERVICES])
def test_an_at_service_silent_at_power_on_serves_every_port_once_it_answers(new_module, services):
    module = new_module()
    module.start("--off")
    for service in services:
        module.control(f"at-boot fault modem silent {service}")
    module.control("power on")
    module.wait_until_booted()
    assert module.at("usb0").command("AT+CSQ").result == "ERROR"
    for service in services:
        restore(module, service)
    module.advance(2)
    assert seconds_until_all_answer(module, "AT+CSQ") < BACK_WITHIN
    for name in PORTS:
        assert module.at(name).ok("AT+CSQ")[0].startswith("+CSQ: ")


def start_program(module, at, name, fault):
    """Installs it to be started by hand, and starts it under the fault, which a restart ends."""
    folder = module.efs / "mod"
    folder.mkdir(exist_ok=True)
    (folder / f"{name}.bin").write_bytes(module.program(name))
    with (folder / "appcfg.ini").open("a") as ini:
        ini.write(f"[exe]\nname={name}.bin\ndelay=0\nrun=0\n")
    module.power_cycle()
    at.wait_for_command("#M2MRUN")
    for each in [fault] if isinstance(fault, str) else fault:
        module.control(each)
    at.ok(f'AT#M2MRUN=4,"{name}.bin"')


@pytest.mark.parametrize("service", SERVICES)
def test_every_call_of_a_program_ends_while_a_service_is_silent(module, at, service):
    start_program(module, at, "family_waits", f"fault modem silent {service}")
    module.expect_checks_pass()
    asked = re.findall(r"ASKED (\w+)", module.boot_trace())
    assert asked == ["info", "info", "rtc", "i2c", "net", "sms", "gnss", "pdp"]
    restore(module, service)
    assert seconds_until_all_answer(module) < BACK_WITHIN


def heap_in_use(module) -> int:
    return int(module.control("heap"))


def test_a_program_stopped_while_its_answers_are_lost_leaves_the_heap_level(module, at):
    # The service centre alone is silent: the messaging handle opens, and its question is lost.
    start_program(module, at, "lost_answers", ["fault modem silent nas", "fault modem silent wms 0x34"])
    levels = []
    for run in range(1, 7):
        if run > 1:
            at.ok('AT#M2MRUN=4,"lost_answers.bin"')
        wait_until(lambda: module.boot_trace().count("LOST ANSWERS ASKED") == run, "the questions")
        at.ok('AT#M2MRUN=3,"lost_answers.bin"')
        wait_until(lambda: at.ok("AT#M2MRUN?") == ["#M2MRUN: "], "the program to stop")
        # Past the time that each question waits for its answer.
        module.advance(10)
        wait_until(lambda: module.boot_trace().count("in time") == 2 * run, "the lost answers")
        levels.append(heap_in_use(module))
    # The first runs leave what lasts, such as the services' shared clients.
    assert levels[2:] == [levels[2]] * 4
    assert not re.findall(".*CHECK FAILED.*", module.boot_trace())


def test_the_clock_answers_a_program_whose_nv_service_is_silent(module, at):
    (module.efs / "silent").write_text("")
    start_program(module, at, "rtc_waits", "fault modem silent vendor")
    assert module.wait_for_trace(r"RTC SILENT: (-?\d+)")[1] == "-1"
    module.expect_checks_pass()


def test_a_clock_closed_under_a_waiting_request_is_freed_only_after_it(module, at):
    start_program(module, at, "rtc_waits", "fault modem silent vendor 7")
    race = module.wait_for_trace(r"RTC RACE: close (-?\d+), get (-?\d+)")
    assert race.groups() == ("0", "-1")

    # A program stopped inside a request: the firmware's own clean-up closes the handle later.
    module.wait_for_trace("RTC BLOCKED")
    at.ok('AT#M2MRUN=3,"rtc_waits.bin"')
    wait_until(lambda: at.ok("AT#M2MRUN?") == ["#M2MRUN: "], "the program to stop")
    module.advance(10)
    assert seconds_until_all_answer(module) < BACK_WITHIN
    assert module.state == "on"
    assert not re.findall(".*CHECK FAILED.*", module.boot_trace())
    assert "RTC UNBLOCKED: 0" not in module.boot_trace()


def outwait_the_nv_read(module, times):
    """Waits for the nth read of an NV item to be sent, brings the service back and lets the read's
    time run out: the read itself was lost, and only its waiter's bound ends the wait."""
    wait_until(lambda: module.boot_trace().count("Wait for the NV callback") >= times,
               "the NV read")
    restore(module, "vendor")
    module.advance(NV_READ_GIVEN_UP)


def test_the_lwm2m_start_goes_on_when_the_operator_item_is_never_read(new_module, relay):  # noqa: F811
    module = new_module()
    configure(module, f"coap://127.0.0.1:{relay.port}")
    module.start("--off")
    module.control(f"at-boot fault modem silent {NV_READ}")
    module.control("power on")
    outwait_the_nv_read(module, 1)
    wait_until(lambda: posts(relay), "the maker's agent's Register")
    assert "NV read timed out" in module.boot_trace()
    assert seconds_until_all_answer(module) < BACK_WITHIN


def test_an_sms_update_goes_on_when_the_operator_item_is_never_read(module, ftp_server):  # noqa: F811
    root, port = ftp_server
    (root / "package.bin").write_bytes(b"no package at all" * 100)
    module.wait_for_trace(MANAGER_STARTED)
    imei, key = module_key(module)
    silence(module, NV_READ)
    fa1 = command_sms(key, imei, "FA1", f"ftp://127.0.0.1:{port},user,secret,package.bin,9.9,")
    module.control(f"sms deliver {deliver_pdu(SENDER, text=fa1)}")
    outwait_the_nv_read(module, 2)
    # Without the operator every context may be tried; the package then fails its check.
    module.wait_for_trace(r"Fota check setup ERROR")
    # The trigger is free again: the next command SMS is judged.
    f01 = command_sms(key, imei, "F01", f"{imei},99.00.000,")
    module.control(f"sms deliver {deliver_pdu(SENDER, text=f01)}")
    module.wait_for_trace(r"F01 managed")
    assert seconds_until_all_answer(module) < BACK_WITHIN
