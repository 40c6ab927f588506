#!/usr/bin/python3
"""Turns the first certificate of a PEM file into a C++ source that holds it in DER.

    embed_certificate.py PEM_FILE HEADER NAME OUTPUT

The source defines `const util::Bytes NAME`, as HEADER declares it.
"""
import base64
import re
import sys

PEM = re.compile(rb"-----BEGIN CERTIFICATE-----(.*?)-----END CERTIFICATE-----", re.S)
BYTES_PER_LINE = 16


def main(pem_file, header, name, output):
    with open(pem_file, "rb") as pem:
        found = PEM.search(pem.read())
    if not found:
        sys.exit(f"{pem_file}: no certificate")
    der = base64.b64decode(b"".join(found.group(1).split()))
    lines = [", ".join(f"0x{byte:02X}" for byte in der[start:start + BYTES_PER_LINE])
             for start in range(0, len(der), BYTES_PER_LINE)]
    body = ",\n    ".join(lines)
    with open(output, "w") as source:
        source.write(f'// Made by tools/embed_certificate.py from {pem_file}.\n'
                     f'#include "{header}"\n\n'
                     f"namespace {{\nconstexpr uint8_t kDer[] = {{\n    {body}}};\n}}  // namespace\n\n"
                     f"const util::Bytes {name}{{kDer}};\n")


if __name__ == "__main__":
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    main(*sys.argv[1:])
