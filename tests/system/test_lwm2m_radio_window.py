"""A server silences the module for a while through the Cellular Network Connectivity object."""

import struct

from test_lwm2m_agents import answer_register_and_update, configure, posts, relay  # noqa: F401
from waiting import wait_until

PUT, CHANGED = 3, 0x44
URI_PATH, CONTENT_FORMAT = 11, 12
ONLINE, LOW_POWER = "0", "1"


def put_text(relay, message_id: int, path: str, text: str):
    """A confirmable PUT of plain text."""
    options, previous = b"", 0
    for segment in path.strip("/").split("/"):
        options += bytes([(URI_PATH - previous) << 4 | len(segment)]) + segment.encode()
        previous = URI_PATH
    options += bytes([(CONTENT_FORMAT - previous) << 4])  # 0: text/plain.
    relay.to_client(struct.pack("!BBH", 0x40, PUT, message_id) + options + b"\xff" + text.encode())

    def answered():
        return [data for sent, data in list(relay.seen)
                if sent and len(data) >= 4 and data[2:4] == struct.pack("!H", message_id)]
    return wait_until(answered, f"the answer to PUT {path}")[0]


def test_a_disable_radio_period_silences_the_module_once(new_module, relay):  # noqa: F811
    answer_register_and_update(relay)
    module = new_module()
    configure(module, f"coap://127.0.0.1:{relay.port}")
    module.start()
    wait_until(lambda: posts(relay), "a Register")
    module.wait_for_trace(r"Client status REGISTERED")
    assert module.control("mode") == ONLINE

    assert put_text(relay, 0x7101, "/10/0/1", "1")[1] == CHANGED
    sit_out_radio_window(module)
    updates = len(posts(relay, registers=False))
    def updated():
        module.advance(30)
        return len(posts(relay, registers=False)) > updates
    wait_until(updated, "an Update after the window")

    registers = len(posts(relay))
    module.power_cycle()
    wait_until(lambda: len(posts(relay)) > registers, "a Register after the reboot")
    module.wait_for_trace(r"Client status REGISTERED")
    for _ in range(10):
        module.advance(1)
        assert module.control("mode") == ONLINE, "the window is not opened again"


def sit_out_radio_window(module):
    """Waits, on the module's clock, for the window that a disable-radio period opens to close."""
    # The window opens a few seconds after the answer has left.
    def silenced():
        module.advance(1)
        return module.control("mode") == LOW_POWER
    wait_until(silenced, "the radio off")

    # The agent's timer looks every 10 s; after the period the radio comes back on.
    def recovered():
        module.advance(10)
        return module.control("mode") == ONLINE
    wait_until(recovered, "the radio on again")
