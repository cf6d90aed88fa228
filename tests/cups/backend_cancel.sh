#!/usr/bin/env bash
# The backend under SIGTERM (CUPS cancels the job): it stops feeding the card job, ends by
# itself within a few seconds (between panels, not after the card), says the job was
# cancelled and exits 0 (CUPS_BACKEND_OK), not "printed".
# Usage: backend_cancel.sh BACKEND FILTER ORVPW_SIM WORK_ROOT
set -euo pipefail
backend=$1 filter=$2 sim=$3 work_root=$4
mkdir -p "$work_root"
work=$(mktemp -d "$work_root/cancel.XXXXXX")
sim_pid=""
backend_pid=""
cleanup() {
  set +e
  if [[ -n "$backend_pid" ]]; then kill -KILL "$backend_pid" 2>/dev/null; fi
  if [[ -n "$sim_pid" ]]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; cat "$work/err" >&2 2>/dev/null || true; exit 1; }

printf '%s\n' '%!PS' '<< /PageSize [243.12 154.32] >> setpagedevice' \
  '0.2 0.4 0.8 setrgbcolor 0 0 243.12 154.32 rectfill showpage' >"$work/card.ps"
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=png16m -r300 -sOutputFile="$work/card.png" "$work/card.ps"
CONTENT_TYPE=image/png "$filter" 1 user title 1 "" "$work/card.png" >"$work/job" 2>/dev/null ||
  fail "the filter failed"

: >"$work/sim.log"
"$sim" --address 127.0.0.1 --port 0 --panel-ms 1500 >"$work/sim.log" 2>&1 &
sim_pid=$!
address=""
for _ in $(seq 100); do
  address=$(sed -n 's/^listening on \([0-9.]*:[0-9]*\).*/\1/p' "$work/sim.log" | head -n1)
  [[ -n "$address" ]] && break
  sleep 0.1
done
[[ -n "$address" ]] || fail "the simulated printer did not start"

(exec env DEVICE_URI="orvpw://$address" PRINTER=card ORVPW_HOME="$work/home" "$backend" 9 user title 1 "" \
   "$work/job" 2>"$work/err") &
backend_pid=$!
sleep 2  # the card is printing (a panel takes 1.5 s)
kill -TERM "$backend_pid"
start=$SECONDS
status=0
for _ in $(seq 300); do kill -0 "$backend_pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$backend_pid" 2>/dev/null; then kill -KILL "$backend_pid"; fail "the backend did not end within 30 s"; fi
wait "$backend_pid" || status=$?
backend_pid=""
((status == 0)) || fail "exit status $status after SIGTERM, not 0"
grep -q '^INFO: Job cancelled' "$work/err" || fail "no cancel message"
! grep -q 'Card printed' "$work/err" || fail "a cancelled job reads as printed"
# The card being printed is not waited for (five panels would take 7.5 s).
((SECONDS - start <= 5)) || fail "the backend took $((SECONDS - start)) s after SIGTERM"
echo "ok: the backend ended $((SECONDS - start)) s after SIGTERM with exit 0"
