"""Whose data call a program, or the firmware, may end: roads beside the handles' own."""

from ftp_liar import FtpLiar
from test_network_peers import (FTP_STATUS, PACKAGE, order_download, run_out_the_clock,
                                two_programs)  # noqa: F401
from waiting import wait_until


def order(at, letter: str, action: int, cid: int) -> str:
    return at.command(f"AT#PDP{letter}={action},{cid}").result


def events(module, letter: str, event: int, cid: int) -> int:
    return module.boot_trace().count(f"PDP LINE {letter} EVENT {event} CID {cid}")


def test_a_forged_or_missing_handle_ends_no_programs_call(two_programs):
    module, at = two_programs
    assert order(at, "B", 1, 1) == "OK"
    wait_until(lambda: events(module, "B", 0, 1) == 1, "B's call")
    assert order(at, "A", 4, 1) == "ERROR", "no handle is B's"
    assert module.control("data calls") == "1" and events(module, "B", 1, 1) == 0


def test_a_call_that_a_program_starts_without_a_handle_is_not_left_up_for_good(two_programs):
    module, at = two_programs
    started = order(at, "A", 3, 2)
    if started == "ERROR":
        assert module.control("data calls") == "", "a refused activation starts nothing"
        return
    wait_until(lambda: module.control("data calls") == "2", "the call without a handle")
    ended = [order(at, "A", 4, 2), order(at, "A", 0, 2), order(at, "B", 0, 2)]
    assert "OK" in ended, ended
    wait_until(lambda: module.control("data calls") == "", "the end of the call")


def test_a_download_ends_no_call_that_a_program_started_after_its_own_went_down(two_programs):
    """The download waits a few seconds for the call that it started to come up; the call drops
    in that time, and a program starts one of its own on the cid."""
    module, at = two_programs
    server = FtpLiar(PACKAGE, "honest")
    try:
        order_download(module, server)
        cid = wait_until(lambda: module.control("data calls"), "the download's call")
        module.control(f"data drop {cid}")
        assert order(at, "A", 1, int(cid)) == "OK"
        wait_until(lambda: events(module, "A", 0, int(cid)) == 1, "A's call")
        module.wait_for_trace(FTP_STATUS)
        module.wait_for_trace(r"DOWNLOAD SUCCESS|Fota get delta")
        assert events(module, "A", 1, int(cid)) == 0, "the download ended A's call"
        assert cid in module.control("data calls").split()
    finally:
        server.close()
