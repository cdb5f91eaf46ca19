#!/usr/bin/env bash
# Builds the programs (installing what they need) and runs one of them.
#   ./run.sh [IMAGE]        the desktop program, opening IMAGE if given
#   ./run.sh cli ARGS...    dravoiso-cli ARGS
set -euo pipefail
cd "$(dirname "$0")"
. scripts/common.sh
ensure_packages "${BUILD_PACKAGES[@]}"
build_tree build/run Release -DDRAVO_BENCH=OFF -DBUILD_TESTING=OFF >/dev/null
if [ "${1:-}" = cli ]; then
  shift
  exec build/run/src/cli/dravoiso-cli "$@"
fi
exec build/run/src/ui/dravoiso "$@"
