#!/usr/bin/env bash
# Builds the library and the orvpw tool, and prints the sample card, front and back, on the
# tool's embedded simulated printer. The pictures of what the printer printed are written to
# build/demo-card/ (the tool says where). Extra arguments replace that command list, e.g.
# scripts/demo.sh --json status.
set -euo pipefail
cd "$(dirname "$0")/.."
# Compiler-cache entries hold paths relative to the checkout, so clones and worktrees share them.
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target orvpw
if (($#)); then
  exec ./build/tools/cli/orvpw --sim "$@"
fi
exec ./build/tools/cli/orvpw --sim info print samples/card_front.png --back samples/card_back.png \
  --out build/demo-card
