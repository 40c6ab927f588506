#!/usr/bin/env bash
# Runs clang-tidy, with the checks of .clang-tidy, over every source of a build that is ours.
# usage: tools/scripts/tidy.sh [BUILD_DIR] [FILE...]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/release}
shift || true

if (($# == 0)); then
  mapfile -t files < <(/usr/bin/python3 - "$build" <<'PY'
import json, os, sys
root = os.getcwd() + "/"
for entry in json.load(open(os.path.join(sys.argv[1], "compile_commands.json"))):
    path = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
    if path.startswith(root) and not path.startswith(root + "build/"):
        print(os.path.relpath(path, root))
PY
  )
else
  files=("$@")
fi
# clang-tidy falls back on its own defaults, quietly, when our configuration does not parse.
if clang-tidy --dump-config 2>&1 | grep -q "^Error parsing"; then
  clang-tidy --dump-config >/dev/null
  exit 1
fi
# A file's clean verdict is kept, beside ccache's, until what clang-tidy would see of it changes.
printf '%s\0' "${files[@]}" | sort -zu | tools/scripts/tidy_cached.py "$build" |
  { grep -E ': (warning|error): ' || true; } | sort -u | tee "$build/tidy.log"
[[ ! -s "$build/tidy.log" ]]
