#!/bin/sh
# orvpw with an FTDI printer: "orvpw list" shows it (kind, serial, description, location)
# and "--device ftdi:SERIAL" opens it. The D2XX test library stands for the driver: it is
# put beside a copy of libORVPW.so, where the library looks first, and carries the bytes to
# an older simulated printer.
# Usage: ftdi_device.sh ORVPW_SIM ORVPW LIBORVPW D2XX_TEST_LIBRARY WORK_FOLDER ADDRESS
set -u
SIM=$1
CLI=$2
LIBRARY=$3
D2XX=$4
WORK=$5
ADDRESS=$6
pid=
fail() {
    echo "FAIL: $*"
    [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid"
    exit 1
}
rm -rf "$WORK"
mkdir -p "$WORK/lib"
# Copies, not links: the library finds its folder from its real path.
cp "$LIBRARY" "$WORK/lib/libORVPW.so.1" || fail "cannot copy the library"
cp "$D2XX" "$WORK/lib/libftd2xx.so" || fail "cannot copy the test driver"

"$SIM" --older --address "$ADDRESS" --port 0 --serial KD000001 >"$WORK/sim.out" 2>"$WORK/sim.err" &
pid=$!
tries=0
until grep -q "listening" "$WORK/sim.out" 2>/dev/null; do
    tries=$((tries + 1))
    [ "$tries" -le 100 ] || fail "the simulator did not start: $(cat "$WORK/sim.err")"
    sleep 0.1
done
port=$(sed -n 's/.*listening on [0-9.]*:\([0-9]*\).*/\1/p' "$WORK/sim.out" | head -n 1)
[ -n "$port" ] || fail "no port in: $(cat "$WORK/sim.out")"
cat >"$WORK/d2xx.txt" <<CONTROL
device SC000001|CARD SCANNER A|0x1130|0x0403C76A|5|none|scanner
device KD000001|CARD PRINTER|0|0x0403C76A|5|$ADDRESS:$port
device FT111111|FOREIGN SERIAL|0x2000|0x04036001|5|none
device KD000002|CARD PRINTER|0x1120|0x0403C76A|5|none
CONTROL
export ORVPW_D2XX_SIM="$WORK/d2xx.txt" LD_LIBRARY_PATH="$WORK/lib"

timeout 60 "$CLI" list >"$WORK/list.txt" 2>&1 || fail "list: $(cat "$WORK/list.txt")"
grep -q "ftdi-scanner SC000001 (CARD SCANNER A, location 1130h)" "$WORK/list.txt" || fail "no scanner row: $(cat "$WORK/list.txt")"
grep -q "ftdi KD000001 (CARD PRINTER, location 0h)" "$WORK/list.txt" || fail "no printer row: $(cat "$WORK/list.txt")"
grep -q "ftdi KD000002 (CARD PRINTER, location 1120h)" "$WORK/list.txt" || fail "no second printer: $(cat "$WORK/list.txt")"
grep -q "FT111111" "$WORK/list.txt" && fail "the foreign device is listed"

timeout 60 "$CLI" --device ftdi:KD000001 info >"$WORK/info.txt" 2>&1 || fail "info: $(cat "$WORK/info.txt")"
grep -q "firmware: V1.0.215" "$WORK/info.txt" || fail "no firmware line: $(cat "$WORK/info.txt")"
grep -q "command_set: older" "$WORK/info.txt" || fail "not the older command set: $(cat "$WORK/info.txt")"
timeout 60 "$CLI" --device ftdi:KD000001 card insert >"$WORK/insert.txt" 2>&1 || fail "card insert: $(cat "$WORK/insert.txt")"

# A serial number no FTDI device has: the open fails, nothing hangs.
timeout 60 "$CLI" --device ftdi:NOSUCH info >"$WORK/missing.txt" 2>&1 && fail "an unknown serial number opened"

kill "$pid" && wait "$pid"
echo PASS
