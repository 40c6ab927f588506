"""The 27.010 multiplexer, against a host's end of its own."""

import pytest

SABM, UA, DM, DISC, UIH = 0x3F, 0x73, 0x1F, 0x53, 0xEF
CLOSE_DOWN = b"\xc3\x01"


def checksum(header: bytes) -> int:
    crc = 0xFF
    for byte in header:
        for bit in range(8):
            crc = crc >> 1 ^ (0xE0 if (crc ^ byte >> bit) & 1 else 0)
    return crc ^ 0xFF


def frame(channel: int, kind: int, data=b"") -> bytes:
    header = bytes([channel << 2 | 3, kind, len(data) << 1 | 1])
    return b"\xf9" + header + data + bytes([checksum(header), 0xF9])


class Mux:
    def __init__(self, port):
        self.port = port
        port.ok("AT+CMUX=0")
        port.write(bytes.fromhex("f9033f011cf9"))  # The standard's own example.
        assert port.read(6) == bytes.fromhex("f9037301d7f9")

    def receive(self) -> tuple[int, int, bytes]:
        header = self.port.read(4)[1:]
        data = self.port.read(header[2] >> 1)
        assert len(data) <= 31 and self.port.read(2) == bytes([checksum(header), 0xF9])
        return header[0] >> 2, header[1], data

    def ask(self, channel: int, kind: int, data=b"") -> tuple[int, int, bytes]:
        self.port.write(frame(channel, kind, data))
        return self.receive()

    def answers(self, *channels: int) -> dict[int, bytes]:
        texts = dict.fromkeys(channels, b"")
        while not all(text.endswith((b"OK\r\n", b"ERROR\r\n")) for text in texts.values()):
            channel, kind, data = self.receive()
            assert kind == UIH
            texts[channel] += data
        return texts


@pytest.mark.parametrize("name", ["tty0", "usb0"])
def test_three_channels_reach_the_modem_and_close_down_brings_local_commands_back(module, name):
    port = module.at(name)
    imei = port.ok("AT+CGSN")[0].encode()
    for closing, response in [((0, UIH, CLOSE_DOWN), (0, UIH, b"\xc1\x01")), ((0, DISC), (0, UA, b""))]:
        mux = Mux(port)
        for channel in (1, 2, 3):
            assert mux.ask(channel, SABM) == (channel, UA, b"")
        port.write(frame(1, UIH, b"AT+CG") + frame(2, UIH, b"AT+CGSN;+CGSN;+CGSN\r")
                   + frame(3, UIH, b"AT#M2MLIST\r") + frame(1, UIH, b"SN\r"))
        texts = mux.answers(1, 2, 3)
        assert texts[1].split() == [imei, b"OK"]
        assert texts[2].split() == [imei, imei, imei, b"OK"]
        assert texts[3].split() == [b"ERROR"]
        assert module.at("usb1").command("AT+CMUX=0").result == "ERROR"

        assert mux.ask(*closing) == response
        port.write("AT#M2MLIST=?\r")
        assert port.read_until("OK\r\n") == b"AT#M2MLIST=?\r\r\nOK\r\n"


def test_damaged_and_misplaced_frames_do_no_harm(at):
    mux = Mux(at)
    assert mux.ask(4, SABM) == (4, DM, b"")
    assert mux.ask(1, UIH, b"AT\r") == (1, DM, b"")
    assert mux.ask(1, SABM) == (1, UA, b"")
    assert mux.ask(0, UIH, b"\x23\x05hi") == (0, UIH, b"\x21\x05hi")
    assert mux.ask(0, UIH, b"\x93\x01") == (0, UIH, b"\x11\x03\x93")

    damaged = bytearray(frame(1, UIH, b"AT+NONE\r"))
    damaged[-2] ^= 1
    at.write(b"noise" + damaged + b"\xf9\x07\xef\x7f" + frame(1, UIH, b"AT\r"))
    assert mux.answers(1) == {1: b"\r\nOK\r\n"}

    assert mux.ask(0, UIH, b"\x63\x01") == (0, UIH, b"\x61\x01")
    at.write(frame(1, UIH, b"AT\r"))
    assert mux.ask(0, UIH, b"\x23\x01") == (0, UIH, b"\x21\x01")
    assert mux.ask(0, UIH, b"\xa3\x01") == (0, UIH, b"\xa1\x01")
    assert mux.answers(1) == {1: b"\r\nOK\r\n"}

    assert mux.ask(1, DISC) == (1, UA, b"")
    assert mux.ask(1, DISC) == (1, DM, b"")
