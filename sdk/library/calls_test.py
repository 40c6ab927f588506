"""usage: calls_test.py ROOT

Checks that the library raises every request that the firmware's dispatcher serves: each
subfamily named in a family's table under firmware/pondrix/families is used by that family's file
in sdk/library. The names are the records' own (sdk/records), shared by both ends.
"""

import re
import sys
from pathlib import Path

# Families whose library file has another name.
LIBRARY_FILE = {"private": "runtime"}
# A served subfamily: the argument of a table row, or a case of a family that serves one request
# and switches on its subfamily. Rows that say a subfamily is not served are left out.
SERVED = re.compile(
    r"(?<!unserved)\(\s*(?:\w+::)?(k[A-Z]\w*)\s*\)|serve\(\s*(k[A-Z]\w*),|case (k[A-Z]\w*):")


def served(table: str) -> set:
    return {name for match in SERVED.finditer(table) for name in match.groups() if name}


def main(root: Path) -> int:
    families = sorted(p for p in (root / "firmware/pondrix/families").glob("*.cpp")
                      if p.stem != "families" and not p.stem.endswith("_test"))
    missing = []
    for family in families:
        library = root / "sdk/library" / f"{LIBRARY_FILE.get(family.stem, family.stem)}.cpp"
        calls = library.read_text() if library.exists() else ""
        names = served(family.read_text())
        if not names:
            missing.append(f"{family.stem}: no subfamily found in its table")
        missing += [f"{family.stem}: {name}" for name in sorted(names)
                    if not re.search(rf"\b{name}\b", calls)]
    print(*missing, sep="\n")
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main(Path(sys.argv[1])))
