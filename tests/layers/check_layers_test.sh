#!/usr/bin/env bash
# The include-rule check reports each breach in a small source tree, under its rule, and nothing
# the rules allow (a window host on host/shell.h, the entry composing it, the log on platform/,
# _WIN32 in the Windows layer and the entry, a name that only begins with _WIN32).
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
fixture="$root/tests/fixtures/layers"
got="$("$root/scripts/check-layers" "$fixture/src" 2>&1)"
status=$?
if [ $status -ne 1 ]; then
  echo "expected exit status 1, got $status" >&2
  exit 1
fi
diff <(echo "$got") "$fixture/expected.txt" || exit 1
