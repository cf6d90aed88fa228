#!/bin/sh
# orvpw-sim --out: a folder under a missing parent is refused at start, a new last folder is
# made, and a card whose pictures cannot be written is reported on stderr.
# Usage: sim_out_folder.sh ORVPW_SIM ORVPW PICTURE WORK_FOLDER ADDRESS
set -u
SIM=$1
CLI=$2
PICTURE=$3
WORK=$4
ADDRESS=$5
pid=
fail() {
    echo "FAIL: $*"
    [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid"
    exit 1
}
rm -rf "$WORK"
mkdir -p "$WORK"

timeout 10 "$SIM" --port 0 --out "$WORK/no/cards" >/dev/null 2>"$WORK/refused.txt"
rc=$?
[ "$rc" -eq 2 ] || fail "a folder under a missing parent: exit $rc, expected 2"
grep -q "cannot write pictures to --out '$WORK/no/cards': the folder '$WORK/no' does not exist" \
    "$WORK/refused.txt" || fail "no clear message: $(cat "$WORK/refused.txt")"
[ ! -e "$WORK/no" ] || fail "the missing parent was created"

"$SIM" --address "$ADDRESS" --port 9200 --out "$WORK/cards" >"$WORK/sim.out" 2>"$WORK/sim.err" &
pid=$!
tries=0
until grep -q "listening" "$WORK/sim.out" 2>/dev/null; do
    tries=$((tries + 1))
    [ "$tries" -le 100 ] || fail "the simulator did not start: $(cat "$WORK/sim.err")"
    sleep 0.1
done
[ -d "$WORK/cards" ] || fail "the last folder was not made"

"$CLI" -q --device "$ADDRESS" print "$PICTURE" --ribbon k >"$WORK/print1.txt" 2>&1 ||
    fail "first print: $(cat "$WORK/print1.txt")"
[ -f "$WORK/cards/card-1-front.png" ] || fail "the first card's picture is missing"

# The folder goes away while the simulator runs: the next card cannot be written.
rm -rf "$WORK/cards"
"$CLI" -q --device "$ADDRESS" print "$PICTURE" --ribbon k >"$WORK/print2.txt" 2>&1 ||
    fail "second print: $(cat "$WORK/print2.txt")"
tries=0
until grep -q "orvpw-sim: card pictures not written: cannot create $WORK/cards/card-2-front.png" "$WORK/sim.err"; do
    tries=$((tries + 1))
    [ "$tries" -le 50 ] || fail "the failed write was not reported: $(cat "$WORK/sim.err")"
    sleep 0.1
done
kill "$pid"
wait "$pid"
echo "PASS"
