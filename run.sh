#!/usr/bin/env bash
# Builds the program (installing what it needs) and runs it.
#   ./run.sh ARGS...       dravoiso-cli ARGS
#   ./run.sh cli ARGS...   the same, spelled out
set -euo pipefail
cd "$(dirname "$0")"
. scripts/common.sh
ensure_packages "${BUILD_PACKAGES[@]}"
build_tree build/run Release -DDRAVO_BENCH=OFF -DBUILD_TESTING=OFF >/dev/null
[ "${1:-}" = cli ] && shift
exec build/run/src/cli/dravoiso-cli "$@"
