#!/usr/bin/env bash
# cmake --install puts the filter, the backend (0700: CUPS runs it as root) and the PPD
# where CUPS looks for them below the prefix.
# Usage: check_install.sh BUILD_DIR WORK_DIR
set -euo pipefail
build=$1 prefix=$2/prefix
rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
mode() { stat -c %a "$prefix/$1"; }
[[ $(mode lib/cups/backend/orvpw) == 700 ]] || { echo "backend mode $(mode lib/cups/backend/orvpw), not 700"; exit 1; }
[[ $(mode lib/cups/filter/orvpw-rastertoorv) == 755 ]] || { echo "filter mode $(mode lib/cups/filter/orvpw-rastertoorv)"; exit 1; }
test -f "$prefix/share/ppd/orvpw/orvpw-card.ppd" || { echo "PPD not installed"; exit 1; }
test -x "$prefix/share/orvpw/cups-queue.sh" || { echo "cups-queue.sh not installed"; exit 1; }
rm -rf "$prefix"
echo "filter, backend (0700) and PPD installed"
