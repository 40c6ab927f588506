"""A host lists and deletes the SMS that the SIM keeps, in PDU and in text mode: the firmware
handles command SMS and pushes and leaves every other message in the SIM for the host."""

from command_sms import deliver_pdu

STRANGER = "+441234567890"
# From the SIM's store of 30 messages.
SIM_CAPACITY = 30
NO_TIME = "00/00/00,00:00:00+00"
# The modem's tag of a received message that has been read.
READ_TAG = 0


def store(module) -> dict:
    """Index -> (tag, PDU in hexadecimal), as the simulated modem keeps them."""
    entries = [entry.split(":") for entry in module.control("sms store uim").split()]
    return {int(index): (int(tag), pdu) for index, tag, pdu in entries}


def deliver(module, **content) -> int:
    """The index at which the SIM keeps it."""
    return int(module.control(f"sms deliver {deliver_pdu(STRANGER, **content)}").split()[-1])


def listing(at, status: str) -> list:
    """(head, body) of each message that AT+CMGL gives."""
    lines = at.ok(f"AT+CMGL={status}")
    assert len(lines) % 2 == 0, lines
    return list(zip(lines[::2], lines[1::2]))


def tpdu_length(pdu: str) -> int:
    """The octets after the service centre's address."""
    return len(pdu) // 2 - 1 - int(pdu[:2], 16)


def test_a_host_lists_each_message_once_unread_and_then_as_read(module):
    at = module.at()
    text, data = deliver(module, text="Hello, world 10!"), deliver(module, data=b"\x01\xfe")
    pdus = {index: pdu for index, (_, pdu) in store(module).items()}
    assert at.ok("AT+CMGF?") == ["+CMGF: 0"], "PDU mode at first"
    assert at.ok("AT+CMGL=?") == ["+CMGL: (0-4)"]
    assert listing(at, "0") == [
        (f"+CMGL: {index},0,,{tpdu_length(pdu)}", pdu) for index, pdu in pdus.items()]
    assert listing(at, "0") == [], "listed messages are read"
    assert [head for head, _ in listing(at, "1")] == [
        f"+CMGL: {index},1,,{tpdu_length(pdu)}" for index, pdu in pdus.items()]

    at.ok("AT+CMGF=1")
    assert at.ok("AT+CMGF?") == ["+CMGF: 1"]
    assert at.ok("AT+CMGL=?") == [
        '+CMGL: ("REC UNREAD","REC READ","STO UNSENT","STO SENT","ALL")']
    assert listing(at, '"REC UNREAD"') == []
    assert listing(at, '"ALL"') == [
        (f'+CMGL: {text},"REC READ","{STRANGER}",,"{NO_TIME}"', "Hello, world 10!"),
        (f'+CMGL: {data},"REC READ","{STRANGER}",,"{NO_TIME}"', "01FE"),
    ]
    assert {tag for tag, _ in store(module).values()} == {READ_TAG}


def test_a_host_deletes_one_message_or_all_of_a_status(module):
    at = module.at()
    first, second, third = (deliver(module, text=f"message {n}") for n in range(3))
    assert at.ok("AT+CMGD=?") == [f"+CMGD: ({first},{second},{third}),(0-4)"]
    assert at.ok(f"AT+CMGD={second}") == []
    assert sorted(store(module)) == [first, third]
    assert at.ok(f"AT+CMGD={second}") == [], "an empty slot"

    listing(at, "4")  # Both are read now.
    fourth = deliver(module, text="not yet read")
    assert at.ok("AT+CMGD=0,1") == []
    assert sorted(store(module)) == [fourth], "what was read goes; the unread message stays"
    assert at.ok("AT+CMGD=0,4") == []
    assert store(module) == {}


def test_the_store_commands_refuse_what_they_do_not_know(module):
    at = module.at()
    for line in ("AT+CMGF=2", "AT+CMGL=5", 'AT+CMGL="ALL"', f"AT+CMGD={SIM_CAPACITY}",
                 "AT+CMGD=0,5", "AT+CMGD", "AT+CMGD=", "AT+CMGL=1,2"):
        assert at.command(line).result == "ERROR", line
    at.ok("AT+CMGF=1")
    assert at.command("AT+CMGL=4").result == "ERROR", "a number in text mode"
