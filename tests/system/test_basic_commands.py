"""The commands that the application processor answers itself: E, &K, +IFC, #M2MBACKUP, #TID."""

import re

REFUSED = "+CME ERROR: 4"


def test_each_form_is_answered_or_refused(at):
    at.ok("AT+CMEE=1")
    for line, lines, result in [
        ("ATE2", [], REFUSED),
        ("ATE10", [], REFUSED),
        ("AT&K2", [], REFUSED),
        ("AT&K3", [], "OK"),
        ("AT+IFC?", ["+IFC: 2,2"], "OK"),
        ("AT+IFC=2,0", [], REFUSED),
        ("AT+IFC=1,1", [], REFUSED),
        ("AT+IFC", [], REFUSED),
        ("AT+IFC=0,0", [], "OK"),
        ("AT+IFC?", ["+IFC: 0,0"], "OK"),
        ("AT+IFC=02,02", [], "OK"),
        ("AT+IFC?", ["+IFC: 2,2"], "OK"),
        ("AT+IFC=?", ["+IFC: (0,2),(0,2)"], "OK"),
        ("AT#M2MBACKUP=2", [], REFUSED),
        ("AT#M2MBACKUP=1", [], "OK"),
        ("AT#M2MBACKUP?", ["#M2MBACKUP: 1"], "OK"),
        ("AT#M2MBACKUP=?", ["#M2MBACKUP: (0,1)"], "OK"),
        ("AT#TID=?", [], "OK"),
        ("AT#TID?", [], REFUSED),
    ]:
        answer = at.command(line)
        assert (answer.lines, answer.result) == (lines, result), line
    assert re.fullmatch(r"#TID: [0-9a-f]{32},\d", *at.ok("AT#TID"))


def test_echo_follows_ate_on_its_own_port_only(module, at):
    other = module.at("usb0").synchronise()
    at.ok("ATE")
    at.take_pending()
    at.write("AT\r")
    assert at.read_until(b"OK\r\n") == b"\r\nOK\r\n"
    other.write("AT\r")
    assert other.read_until(b"OK\r\n").startswith(b"AT\r")
    at.ok("ATE1")
    at.write("AT\r")
    assert at.read_until(b"OK\r\n").startswith(b"AT\r")


def test_a_restart_takes_echo_from_the_stored_profile_not_the_last_ate(module, at):
    at.ok("ATE0")
    module.power_cycle()
    at = module.at().synchronise()
    at.write("AT\r")
    assert at.read_until(b"OK\r\n").startswith(b"AT\r")
