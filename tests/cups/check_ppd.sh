#!/usr/bin/env bash
# cupstestppd on the card printer PPD, with the filter where the PPD names it.
# Usage: check_ppd.sh PPD FILTER WORK_DIR
set -euo pipefail
ppd=$1 filter=$2 work=$3
root="$work/ppd-root"
rm -rf "$root"
mkdir -p "$root/usr/lib/cups/filter"
ln -s "$filter" "$root/usr/lib/cups/filter/orvpw-rastertoorv"
cupstestppd -R "$root" "$ppd"
