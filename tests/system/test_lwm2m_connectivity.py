"""A server reads the module's connection from the agent's objects while the network changes."""

import itertools
import struct

from test_lwm2m_agents import answer_register_and_update, configure, posts, relay  # noqa: F401
from waiting import wait_until

GET, CONTENT = 1, 0x45
ACK = 2
URI_PATH, ACCEPT = 11, 17
_message_ids = itertools.count(0x6100)


def get_text(relay, path: str) -> bytes:
    """A confirmable GET that asks for plain text, and the payload of its piggybacked answer."""
    message_id = next(_message_ids)
    options, previous = b"", 0
    for number, value in [(URI_PATH, part.encode()) for part in path.strip("/").split("/")] + [(ACCEPT, b"")]:
        assert number - previous < 13 and len(value) < 13
        options += bytes([(number - previous) << 4 | len(value)]) + value
        previous = number
    header = struct.pack("!BBH", 0x40, GET, message_id)
    relay.to_client(header + options)

    def answer():
        for sent, data in list(relay.seen):
            if sent and len(data) >= 4 and data[0] >> 4 & 3 == ACK and data[2:4] == header[2:4]:
                return data
        return None
    datagram = wait_until(answer, f"the answer to GET {path}")
    assert datagram[1] == CONTENT, f"{path} answered {datagram[1] >> 5}.{datagram[1] & 31:02d}"
    marker = datagram.find(b"\xff", 4 + (datagram[0] & 0x0F))
    return datagram[marker + 1:] if marker >= 0 else b""


def test_connectivity_monitoring_follows_the_network_of_the_virtual_module(new_module, relay):  # noqa: F811
    answer_register_and_update(relay)
    module = new_module()
    configure(module, f"coap://127.0.0.1:{relay.port}")
    module.start()
    wait_until(lambda: posts(relay), "a Register")
    assert b"</4/0>" in posts(relay)[0] and b"</6/0>" in posts(relay)[0]
    module.wait_for_trace(r"Client status REGISTERED")

    module.control("network set lte power=-97 quality=-12 id=4660 mcc=222 mnc=10")
    assert get_text(relay, "/4/0/2") == b"-97"
    assert get_text(relay, "/4/0/3") == b"-12"
    assert get_text(relay, "/4/0/8") == b"4660"
    assert get_text(relay, "/4/0/10") == b"222"

    module.control("network set power=-80 id=4661")
    assert get_text(relay, "/4/0/2") == b"-80"
    assert get_text(relay, "/4/0/8") == b"4661"
