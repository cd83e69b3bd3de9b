#!/usr/bin/env bash
# Builds everything and runs every test; non-zero exit status on any failure.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/build.sh"
cd "$root/build"
# GUI tests draw offscreen; no display is needed.
export QT_QPA_PLATFORM=offscreen
ctest --output-on-failure -j"$(nproc)" "$@"
