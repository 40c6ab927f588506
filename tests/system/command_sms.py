"""The other end of the module's SMS: SMS-DELIVER PDUs as the network hands them over, and the
maker's command SMS, sealed with the key that the module derives for itself (docs/device-credentials.md)."""

import base64
import hashlib
import re
from pathlib import Path

from cryptography.hazmat.primitives.ciphers.aead import AESGCM

PLAINTEXT_LENGTH = 96
SMS_DIGITS = ((7, 8, 9, 10, 11, 12), (14, 10, 11, 12, 13, 9))
FACTORY_ID = slice(7, 15)


def salt(build: Path) -> bytes:
    """The credential salt that the build was made with."""
    cache = (build / "CMakeCache.txt").read_text()
    text = re.search(r"^RK_CREDENTIAL_SALT:\w+=(.*)$", cache, re.M).group(1)
    return bytes(int(part, 16) for part in text.split(","))


def sms_key(imei: str, factory_id: bytes, salt_bytes: bytes) -> bytes:
    def number(positions):
        return int("".join(imei[p] for p in positions))
    mixed = number(SMS_DIGITS[0]) ^ number(SMS_DIGITS[1])
    block = (int(imei) << 4 | mixed >> 16).to_bytes(7, "big") + (mixed & 0xFFFF).to_bytes(2, "big")
    inner = hashlib.sha256(block).digest()
    return hashlib.md5(hashlib.sha256(salt_bytes[3:] + inner + factory_id).digest()).digest()


def module_key(module) -> tuple[str, bytes]:
    """The module's IMEI and command key, from its factory record."""
    imei = module.control("identity imei").strip()
    factory_id = module.partition("ICO").read_bytes()[FACTORY_ID]
    return imei, sms_key(imei, factory_id, salt(module.build))


def command_sms(key: bytes, imei: str, kind: str, fields: str) -> str:
    header = f"VLQ:{kind},"
    plaintext = fields.ljust(PLAINTEXT_LENGTH, "0").encode()
    sealed = AESGCM(key).encrypt(bytes.fromhex(imei + imei[:9]), plaintext, header.encode())
    return header + base64.b64encode(sealed).decode()


def pack_septets(text: str) -> bytes:
    bits = 0
    for index, character in enumerate(text):
        bits |= (ord(character) & 0x7F) << (7 * index)
    return bits.to_bytes((7 * len(text) + 7) // 8, "little")


def deliver_pdu(sender: str, text: str = None, data: bytes = None) -> str:
    """The TPDU in hexadecimal: GSM 7-bit text, or else 8-bit data, from an international number."""
    digits = sender.lstrip("+")
    padded = digits + "F" * (len(digits) % 2)
    address = bytes(int(padded[i + 1] + padded[i], 16) for i in range(0, len(padded), 2))
    if text is not None:
        coding, length, body = 0x00, len(text), pack_septets(text)
    else:
        coding, length, body = 0x04, len(data), data
    pdu = bytes([0x04, len(digits), 0x91]) + address + bytes([0, coding]) + bytes(7) + \
        bytes([length]) + body
    return pdu.hex().upper()
