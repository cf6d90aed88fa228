#!/usr/bin/env bash
# Adds a CUPS queue for a card printer, so any application can print a card with lp.
#
#   scripts/cups-queue.sh [ADDRESS|URI] [-n QUEUE] [-o NAME=VALUE ...]
#
# ADDRESS is the printer's network address (10.0.0.5, 10.0.0.5:9200) or a full device URI
# (orvpw://usb/SERIAL, orvpw:/dev/ttyUSB0, orvpw:/file). Without one, a simulated printer is
# started on 127.0.0.1 (orvpw-sim, pictures of each card in $ORVPW_SIM_OUT, default
# ./cards) and the queue points at it. The queue is named "card" unless -n names it;
# -o sets queue defaults (Ribbon=YMCKOK, Duplex=DuplexNoTumble, ...). CUPS_SERVER chooses
# the scheduler as for lp and lpadmin. Then: lp -d card picture.png
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
queue=card
device=""
defaults=()
while (($#)); do
  case "$1" in
    -n) queue=${2:?-n needs a queue name}; shift 2 ;;
    -o) defaults+=(-o "${2:?-o needs NAME=VALUE}"); shift 2 ;;
    -h|--help) sed -n '2,12p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "cups-queue.sh: unknown option $1" >&2; exit 2 ;;
    *) [[ -z "$device" ]] || { echo "cups-queue.sh: one printer at a time" >&2; exit 2; }
       device=$1; shift ;;
  esac
done

# The PPD: ORVPW_PPD, the source tree beside this script, or an installed copy.
ppd=${ORVPW_PPD:-}
if [[ -z "$ppd" ]]; then
  for candidate in "$here/../tools/cups/orvpw-card.ppd" "$here/../ppd/orvpw/orvpw-card.ppd" \
                   /usr/share/ppd/orvpw/orvpw-card.ppd /usr/local/share/ppd/orvpw/orvpw-card.ppd; do
    if [[ -f "$candidate" ]]; then ppd=$candidate; break; fi
  done
fi
[[ -n "$ppd" && -f "$ppd" ]] || { echo "cups-queue.sh: orvpw-card.ppd not found (set ORVPW_PPD)" >&2; exit 1; }

if [[ -z "$device" ]]; then
  sim=${ORVPW_SIM:-$(command -v orvpw-sim || true)}
  [[ -z "$sim" && -x "$here/../build/sim/orvpw-sim" ]] && sim="$here/../build/sim/orvpw-sim"
  [[ -n "$sim" ]] || { echo "cups-queue.sh: orvpw-sim not found (set ORVPW_SIM)" >&2; exit 1; }
  out=${ORVPW_SIM_OUT:-$PWD/cards}
  log=$(mktemp "${TMPDIR:-/tmp}/orvpw-sim.XXXXXX")
  "$sim" --address 127.0.0.1 --port 0 --out "$out" >"$log" 2>&1 &
  sim_pid=$!
  address=""
  for _ in $(seq 50); do
    address=$(sed -n 's/^listening on \([0-9.]*:[0-9]*\).*/\1/p' "$log" | head -n1)
    [[ -n "$address" ]] && break
    kill -0 "$sim_pid" 2>/dev/null || break
    sleep 0.1
  done
  [[ -n "$address" ]] || { echo "cups-queue.sh: the simulated printer did not start:" >&2; cat "$log" >&2; exit 1; }
  echo "simulated printer $address (pid $sim_pid), card pictures in $out"
  device=$address
fi
case "$device" in
  orvpw:*) uri=$device ;;
  *) uri="orvpw://$device" ;;
esac

sim_pid=${sim_pid:-}
if ! lpadmin -p "$queue" -E -v "$uri" -P "$ppd" "${defaults[@]}" 2> >(grep -v 'deprecated' >&2); then
  # The queue was not added: the simulated printer started for it is of no use.
  if [[ -n "$sim_pid" ]]; then kill "$sim_pid" 2>/dev/null || true; fi
  echo "cups-queue.sh: lpadmin could not add the queue $queue" >&2
  exit 1
fi
cupsaccept "$queue" 2>/dev/null || true
cupsenable "$queue" 2>/dev/null || true
echo "queue $queue -> $uri; print with: lp -d $queue FILE"
