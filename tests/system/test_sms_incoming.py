"""The SIM's store takes an incoming message only when a read can give it back whole, with the
service centre's address before it."""

import pytest

from command_sms import deliver_pdu
from virtual_module import ControlError

STRANGER = "+441234567890"
# What a read of the store carries at most.
MAX_STORED = 255


def data_sms(size: int) -> str:
    """A TPDU of exactly that many bytes."""
    header = len(deliver_pdu(STRANGER, data=b"")) // 2
    return deliver_pdu(STRANGER, data=b"\xa5" * (size - header))


def test_the_longest_message_that_fits_comes_back_whole_and_a_longer_one_is_refused(module):
    at = module.at()
    index = int(module.control(f"sms deliver {data_sms(20)}").split()[-1])
    centre = len(module.control("sms store uim").split(":")[2]) // 2 - 20
    at.ok(f"AT+CMGD={index}")

    with pytest.raises(ControlError, match="too long"):
        module.control(f"sms deliver {data_sms(MAX_STORED - centre + 1)}")
    assert module.control("sms store uim") == ""

    longest = data_sms(MAX_STORED - centre)
    module.control(f"sms deliver {longest}")
    lines = at.ok("AT+CMGL=4")
    assert len(lines) == 2 and lines[1].endswith(longest), lines
    assert len(lines[1]) // 2 == MAX_STORED
