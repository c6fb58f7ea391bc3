#!/usr/bin/env bash
# Installs what is missing, builds the optimised configuration and runs the
# box's processes on the simulated box (all its files under box/).
set -euo pipefail
source "$(dirname "$0")/env.sh"
cd "$top"

bash scripts/deps.sh

cmake -S . -B build/run -G Ninja -DCMAKE_BUILD_TYPE=Release -DPAVO_TESTS=OFF >/dev/null
cmake --build build/run -j "$jobs"

export PAVO_BOX_ROOT="${PAVO_BOX_ROOT:-$top/box}"
mkdir -p "$PAVO_BOX_ROOT"
echo "Simulated box under $PAVO_BOX_ROOT"
if [ -x build/run/bin/brokerd ]; then
    exec build/run/bin/brokerd
fi
echo "Nothing to run yet: the box's programs are not built in this tree."
