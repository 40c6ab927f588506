"""Secure storage of a module that is powered off and on again, through the modem's parser
service."""

import hashlib
import os
import subprocess

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ec, rsa

from waiting import wait_until

SYSTEM_FILE = 255
LOCK_LEVEL_0, LOCK_LEVEL_1, QUERY = 1, 3, 0
MANAGE, READ, WRITE, ENCRYPTED_WRITE = 7, 8, 9, 10
CREATE_ENCRYPTED = b"NE".hex()


def parser(module, command, param1=0, param2=0, param7=0, text=""):
    """The result, the error and the data of a parser command."""
    def answered():
        reply = module.control(f"apps-parser {command} {param1} {param2} {param7} {text}")
        return None if reply == "no answer" else reply.split()
    result, error, data = wait_until(answered, "the parser service")
    return int(result), int(error), bytes.fromhex(data)


def store(module, area, item, data: bytes):
    (module.efs / "secw_data").write_bytes(data)
    assert parser(module, WRITE, area, item, len(data), CREATE_ENCRYPTED)[0] == 0


def load(module, area, item) -> bytes:
    result, _, data = parser(module, READ, area, item)
    assert result == 0
    assert data[0] == len((module.efs / "secr_data").read_bytes())
    return (module.efs / "secr_data").read_bytes()


ITEMS = {
    (2, 7): b"kept across power cuts",
    (SYSTEM_FILE, 40): b"written at level 0",
    (SYSTEM_FILE, 41): b"written at level 1",
}


def test_items_and_locked_levels_outlive_a_power_cycle_and_stay_enciphered(module):
    store(module, 2, 7, ITEMS[2, 7])
    store(module, SYSTEM_FILE, 40, ITEMS[SYSTEM_FILE, 40])
    assert parser(module, MANAGE, LOCK_LEVEL_0)[0] == 0
    store(module, SYSTEM_FILE, 41, ITEMS[SYSTEM_FILE, 41])
    assert parser(module, MANAGE, LOCK_LEVEL_1)[0] == 0

    module.power_cycle()
    result, _, data = parser(module, MANAGE, QUERY)
    assert (result, data[0]) == (0, 2)
    for (area, item), content in ITEMS.items():
        assert load(module, area, item) == content
    # A locked level takes no more items.
    (module.efs / "secw_data").write_bytes(b"late")
    assert parser(module, WRITE, SYSTEM_FILE, 40, 4, b"E".hex())[0] == 1

    stored = b"".join(p.read_bytes() for p in (module.efs / "SDA").rglob("*") if p.is_file())
    assert stored
    for content in ITEMS.values():
        assert content not in stored


AGREE, CHECK_PERSONALISATION = 12, 16
COORDINATE = 32
PERSONALISATION = "/SDA/kq_perso_data.ini"


def openssl(*arguments, input=None) -> bytes:
    return subprocess.run(["openssl", *arguments], input=input, capture_output=True,
                          check=True).stdout


def agree_personalisation_key(module, folder, item=3) -> bytes:
    """Agrees a key with the module by ECDH on P-256, as the factory does, and has the module store
    it as its personalisation key (or as another system item). Gives the key."""
    result, length, data = parser(module, AGREE)
    assert (result, length) == (0, 2 * COORDINATE)
    ours = ec.EllipticCurvePublicKey.from_encoded_point(
        ec.SECP256R1(), b"\x04" + data[:2 * COORDINATE])
    (folder / "ours.pem").write_bytes(ours.public_bytes(
        serialization.Encoding.PEM, serialization.PublicFormat.SubjectPublicKeyInfo))
    # The module drops a secret's leading zero bytes, so the peer is one whose secret has none.
    while True:
        (folder / "peer.pem").write_bytes(
            openssl("genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"))
        secret = openssl("pkeyutl", "-derive", "-inkey", folder / "peer.pem",
                         "-peerkey", folder / "ours.pem")
        if secret[0] != 0:
            break
    peer = openssl("pkey", "-in", folder / "peer.pem", "-pubout", "-outform", "DER")
    assert parser(module, AGREE, 1, item, 0, peer[-2 * COORDINATE:].hex())[0] == 0
    return secret


def personalisation_file(ini: bytes, key: bytes) -> bytes:
    """The text, its SHA-256 and padding that counts itself, encrypted as the factory does."""
    plain = ini + hashlib.sha256(ini).digest()
    padding = 16 - len(plain) % 16
    plain += bytes(padding - 1) + bytes([padding])
    return openssl("enc", "-aes-256-cbc", "-nopad", "-K", key.hex(), "-iv", "00" * 16,
                   input=plain)


def check_personalisation(module):
    result, error, data = parser(module, CHECK_PERSONALISATION, text=PERSONALISATION.encode().hex())
    return result, error, data[0]


def test_a_provisioned_module_puts_back_a_damaged_personalisation_file(module, tmp_path):
    key = agree_personalisation_key(module, tmp_path)
    ini = b"[kq_vlq_lwm2m_bs]\ndtls_identity=" + b"i" * 32 + b"\ndtls_psk=" + b"d" * 32 + \
        b"\nsms_psk=" + b"s" * 32 + b"\n"
    file = module.efs / PERSONALISATION[1:]
    file.write_bytes(personalisation_file(ini, key))
    assert check_personalisation(module) == (0, 0, 0)
    # The factory locks the first level and keeps a copy of the four files.
    assert parser(module, MANAGE, LOCK_LEVEL_0)[0] == 0
    module.control("factory save-personalisation")
    provisioned = file.read_bytes()

    damaged = bytearray(provisioned)
    damaged[20] ^= 1
    file.write_bytes(damaged)
    assert check_personalisation(module) == (1, 4, 4)

    module.power_cycle()
    assert file.read_bytes() == provisioned
    assert check_personalisation(module) == (0, 0, 0)


KEPT_KEY_MESSAGE = b"signed with a key that outlived a restart"


def test_a_generated_key_outlives_a_restart_in_its_blob_and_signs_for_openssl(new_module, tmp_path):
    module = new_module().install_program("rsa_keeper").start().wait_until_booted()
    module.wait_for_trace("RSA KEY KEPT")
    module.expect_checks_pass()
    kept = module.efs / "rsa"
    modulus = int.from_bytes((kept / "public.bin").read_bytes(), "big")
    assert modulus.bit_length() == 1024

    module.power_cycle()
    module.wait_for_trace("RSA SIGNED")
    module.expect_checks_pass()
    public_key = rsa.RSAPublicNumbers(65537, modulus).public_key()
    (tmp_path / "public.pem").write_bytes(public_key.public_bytes(
        serialization.Encoding.PEM, serialization.PublicFormat.SubjectPublicKeyInfo))
    (tmp_path / "digest.bin").write_bytes(hashlib.sha256(KEPT_KEY_MESSAGE).digest())
    verified = openssl("pkeyutl", "-verify", "-pubin", "-inkey", tmp_path / "public.pem",
                       "-pkeyopt", "digest:sha256", "-in", tmp_path / "digest.bin",
                       "-sigfile", kept / "signature.bin")
    assert b"Signature Verified Successfully" in verified


def holds_part_of(content: bytes, key: bytes, window=6) -> bool:
    return any(key[at:at + window] in content for at in range(len(key) - window + 1))


def test_no_road_takes_key_material_out_of_the_secure_world(new_module, tmp_path):
    module = new_module().start().wait_until_booted()
    personalisation_key = agree_personalisation_key(module, tmp_path)
    stored = os.urandom(32)
    (module.efs / "secw_data").write_bytes(stored)
    assert parser(module, WRITE, 1, 30, len(stored), b"NET".hex())[0] == 0
    (module.efs / "secw_data").unlink()
    aes = os.urandom(32)
    roads = module.efs / "roads"
    roads.mkdir()
    (roads / "aes.bin").write_bytes(aes)
    peer = ec.generate_private_key(ec.SECP256R1())
    (roads / "peer.bin").write_bytes(peer.public_key().public_bytes(
        serialization.Encoding.X962, serialization.PublicFormat.UncompressedPoint)[1:])
    # Names that lead into the storage by a way that no path's text shows.
    (roads / "link").symlink_to("../SDA")
    os.link(module.efs / "SDA" / "TSD" / "1", roads / "second")
    stored_files = {p: p.read_bytes() for p in (module.efs / "SDA").rglob("*") if p.is_file()}

    module.install_program("key_roads").power_cycle()
    module.wait_for_trace("HOLDING 14 BUFFERS")
    # The firmware's own users still find the buffers that they need.
    agreed = agree_personalisation_key(module, tmp_path, item=5)
    # So does the write of data enciphered with the agreed key, which takes two.
    (module.efs / "secw_data").write_bytes(
        openssl("enc", "-aes-256-ecb", "-nopad", "-K", agreed.hex(), input=os.urandom(32)))
    assert parser(module, ENCRYPTED_WRITE, 1, 90, 32, CREATE_ENCRYPTED)[0] == 0
    (roads / "go").write_bytes(b"")
    module.expect_checks_pass()
    ours = ec.EllipticCurvePublicKey.from_encoded_point(
        ec.SECP256R1(), b"\x04" + (roads / "ours.bin").read_bytes())
    secret = peer.exchange(ec.ECDH(), ours).lstrip(b"\0")
    assert (roads / "seen.bin").stat().st_size > 0
    seen = b"".join(p.read_bytes() for p in module.efs.rglob("*")
                    if p.is_file() and "SDA" not in p.relative_to(module.efs).parts)
    seen += (module.folder / "trace.log").read_bytes()
    for key in (stored, aes, secret, personalisation_key, agreed):
        assert not holds_part_of(seen, key)
    # The program changed none of the storage's files and added none.
    for path, content in stored_files.items():
        assert path.read_bytes() == content
    assert not {p.name for p in (module.efs / "SDA" / "TSD").iterdir()} & {"50", "51", "52"}

    # The firmware itself still opens the admin item that the program could not, also after a
    # restart, and still uses its system file.
    ini = b"[kq_vlq_lwm2m_bs]\ndtls_identity=" + b"i" * 32 + b"\ndtls_psk=" + b"d" * 32 + \
        b"\nsms_psk=" + b"s" * 32 + b"\n"
    (module.efs / PERSONALISATION[1:]).write_bytes(personalisation_file(ini, personalisation_key))
    assert check_personalisation(module) == (0, 0, 0)
    (roads / "aes.bin").write_bytes(aes)
    module.power_cycle()
    assert check_personalisation(module) == (0, 0, 0)


def test_a_program_list_that_names_a_storage_file_leaves_the_storage_as_it_was(new_module):
    # The program asks for a backup of itself, then lists the storage key's item as the first
    # program: a first program that fails its check is what the backup puts back.
    module = new_module().install_program("listed_road").start().wait_until_booted()
    module.wait_for_trace("BACKUP ASKED")
    stored_files = {p: p.read_bytes() for p in (module.efs / "SDA").rglob("*") if p.is_file()}
    module.power_cycle()
    module.wait_for_trace("LIST REWRITTEN")
    assert "BACKUP must be done" in module.boot_trace()
    module.power_cycle()
    module.wait_for_trace("LIST REWRITTEN")
    module.expect_checks_pass()
    assert "BACKUP restored" not in module.trace()
    for path, content in stored_files.items():
        assert path.read_bytes() == content, path


SIM_TRANSFER = 14


def test_the_sim_exchange_deciphers_for_the_card_only_what_the_modem_hands_it(new_module, tmp_path):
    # The factory agrees a key and writes a key enciphered with it, whose ciphertext stays in the
    # root; the SIM exchange deciphers with the same key for the program acting as the card.
    module = new_module().install_program("transfer_swap").start().wait_until_booted()
    module.wait_for_trace("SWAP READY")
    agreed = agree_personalisation_key(module, tmp_path, item=5)
    written = os.urandom(32)
    (module.efs / "secw_data").write_bytes(
        openssl("enc", "-aes-256-ecb", "-nopad", "-K", agreed.hex(), input=written))
    assert parser(module, ENCRYPTED_WRITE, 1, 91, len(written), CREATE_ENCRYPTED)[0] == 0
    handed = os.urandom(48)
    iv = os.urandom(16)
    (module.efs / "sect_data").write_bytes(openssl(
        "enc", "-aes-256-cbc", "-nopad", "-K", agreed.hex(), "-iv", iv.hex(), input=handed))
    swap = module.efs / "swap"
    swap.mkdir()
    (swap / "go").write_bytes(b"")
    module.wait_for_trace("SWAP TRIED")

    result, _, data = parser(module, SIM_TRANSFER, 0, len(iv), len(handed), iv.hex())
    assert (result, data[:2]) == (0, bytes([2, 0x90]))
    module.expect_checks_pass()
    seen = (swap / "seen.bin").read_bytes()
    assert handed in seen
    seen += (module.folder / "trace.log").read_bytes()
    for key in (written, agreed):
        assert not holds_part_of(seen, key)
