#!/usr/bin/env bash
# A private CUPS scheduler in a temporary folder on a free loopback port, with the card
# queue's filter and backend beside the system's filters: a queue for a simulated printer
# prints a PNG and a one-page PDF, and the simulator's card pictures look like the sources;
# a queue whose printer runs out of ribbon stops with the printer's message.
#
# Usage: cups_scheduler_e2e.sh FILTER BACKEND PPD ORVPW_SIM CARD_COMPARE WORK_ROOT QUEUE_SCRIPT
set -euo pipefail
export PATH="$PATH:/usr/sbin:/sbin"  # lpadmin, cupsd
filter=$1 backend=$2 ppd=$3 sim=$4 compare=$5 work_root=$6 queue_script=$7

mkdir -p "$work_root"
base=$(mktemp -d "$work_root/cupsd.XXXXXX")
# The scheduler, when it runs as root, runs filters as lp: they must reach their files.
chmod 0755 "$base"
pids=()
backend_pid=""
cleanup() {
  local status=$?
  set +e  # every process is stopped, whatever fails here
  if [[ -n "$backend_pid" ]]; then kill "$backend_pid" 2>/dev/null || true; fi
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  if ((status != 0)) || [[ -n "${ORVPW_E2E_KEEP:-}" ]]; then
    echo "---- error_log (tail) ----"; tail -n 60 "$base/log/error_log" 2>/dev/null || true
    for log in "$base"/sim-*.log; do echo "---- $log ----"; tail -n 20 "$log" 2>/dev/null || true; done
  else
    rm -rf "$base"
  fi
}
trap cleanup EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
  local seconds=$1; shift
  local end=$((SECONDS + seconds))
  until "$@"; do
    ((SECONDS < end)) || return 1
    sleep 0.5
  done
}

# A loopback port where nothing listens now.
free_port() {
  local port
  for _ in $(seq 200); do
    port=$((20000 + RANDOM % 30000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then echo "$port"; return 0; fi
  done
  return 1
}

# --- the scheduler's folders: server binaries are the system's filters plus ours ----------
mkdir -p "$base"/{conf,bin/filter,bin/backend,bin/daemon,spool/temp,cache,state,log,home,cards-ok,cards-fail,cards-slow}
chmod 0755 "$base"/{bin,bin/filter,bin/backend,bin/daemon}
chmod 0777 "$base"/{cards-ok,cards-fail,cards-slow}
for file in /usr/lib/cups/filter/*; do ln -s "$file" "$base/bin/filter/"; done
for file in /usr/lib/cups/daemon/*; do ln -s "$file" "$base/bin/daemon/"; done
install -m 0755 "$filter" "$base/bin/filter/orvpw-rastertoorv"
install -m 0700 "$backend" "$base/bin/backend/orvpw"
# The backend runs as the scheduler's user; the library it loads must be reachable.
port=$(free_port) || fail "no free loopback port"
user=$(id -un)
group=$(id -gn)

cat >"$base/conf/cups-files.conf" <<CONF
ServerRoot $base/conf
ServerBin $base/bin
DataDir /usr/share/cups
DocumentRoot /usr/share/cups/doc-root
RequestRoot $base/spool
TempDir $base/spool/temp
CacheDir $base/cache
StateDir $base/state
AccessLog $base/log/access_log
ErrorLog $base/log/error_log
PageLog $base/log/page_log
Printcap $base/printcap
FileDevice No
SystemGroup $group
SetEnv ORVPW_SPOOL_DIR $base/home
SetEnv ORVPW_LOOPBACK_ONLY 1
CONF
if (($(id -u) != 0)); then
  echo "User $user" >>"$base/conf/cups-files.conf"
  echo "Group $group" >>"$base/conf/cups-files.conf"
fi
cat >"$base/conf/cupsd.conf" <<CONF
LogLevel debug
Listen 127.0.0.1:$port
Browsing Off
DefaultAuthType None
JobRetryInterval 300
MaxJobTime 120
<Location />
  Order Allow,Deny
  Allow from 127.0.0.1
</Location>
<Policy default>
  <Limit All>
    Order Deny,Allow
  </Limit>
</Policy>
CONF
# The home of the library when the backend runs as root under the scheduler.
chmod 0777 "$base/home"

export CUPS_SERVER=127.0.0.1:$port
export CUPS_SERVERROOT=$base/conf
/usr/sbin/cupsd -f -c "$base/conf/cupsd.conf" -s "$base/conf/cups-files.conf" >"$base/log/cupsd.out" 2>&1 &
pids+=($!)
wait_for 20 lpstat -r >/dev/null 2>&1 || fail "the scheduler did not answer on 127.0.0.1:$port"
echo "scheduler on 127.0.0.1:$port"

# --- simulated printers ------------------------------------------------------------------
sim_address=""
start_sim() {  # name out-folder [options...]; sets sim_address
  local name=$1 out=$2; shift 2
  : >"$base/sim-$name.log"
  "$sim" --address 127.0.0.1 --port 0 --out "$out" "$@" >"$base/sim-$name.log" 2>&1 &
  pids+=($!)
  sim_address=""
  for _ in $(seq 100); do
    sim_address=$(sed -n 's/^listening on \([0-9.]*:[0-9]*\).*/\1/p' "$base/sim-$name.log" | head -n1)
    [[ -n "$sim_address" ]] && break
    sleep 0.1
  done
  [[ -n "$sim_address" ]] || fail "simulated printer $name did not start"
}
start_sim ok "$base/cards-ok" -v
ok_address=$sim_address
start_sim fail "$base/cards-fail" --fault ribbon-out
fail_address=$sim_address
start_sim slow "$base/cards-slow" --panel-ms 3000
slow_address=$sim_address

add_queue() {  # name address
  lpadmin -p "$1" -E -v "orvpw://$2" -P "$ppd" >"$base/lpadmin.out" 2>&1 ||
    fail "lpadmin $1: $(cat "$base/lpadmin.out")"
}
# The card queue as a user adds it.
ORVPW_PPD=$ppd "$queue_script" "$ok_address" >"$base/queue.out" 2>&1 || fail "cups-queue.sh: $(cat "$base/queue.out")"
grep -q "^queue card -> orvpw://$ok_address" "$base/queue.out" || fail "cups-queue.sh said: $(cat "$base/queue.out")"
add_queue card-fail "$fail_address"
add_queue card-slow "$slow_address"

# --- sources: the same card as PNG and as a one-page PDF ---------------------------------
cat >"$base/card.ps" <<'PS'
%!PS
<< /PageSize [243.12 154.32] >> setpagedevice
1 0 0 setrgbcolor 0 77.16 121.56 77.16 rectfill
0 0.6 0 setrgbcolor 121.56 77.16 121.56 77.16 rectfill
0 0 1 setrgbcolor 0 0 121.56 77.16 rectfill
1 0.85 0 setrgbcolor 121.56 0 121.56 77.16 rectfill
0 0 0 setrgbcolor 30 64 183 26 rectfill
showpage
PS
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=png16m -r300 -sOutputFile="$base/card.png" "$base/card.ps"
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -sOutputFile="$base/card.pdf" "$base/card.ps"
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=jpeg -dJPEGQ=90 -r300 -sOutputFile="$base/card.jpg" "$base/card.ps"
# The back of a two-sided card: green band over white, a black block at the left.
cat >"$base/back.ps" <<'PS'
%!PS
<< /PageSize [243.12 154.32] >> setpagedevice
0 0.7 0.2 setrgbcolor 0 100 243.12 54.32 rectfill
0 0 0 setrgbcolor 10 10 60 60 rectfill
showpage
PS
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=png16m -r300 -sOutputFile="$base/back.png" "$base/back.ps"
gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -sOutputFile="$base/two-sided.pdf" "$base/card.ps" "$base/back.ps"
chmod 0644 "$base"/card.* "$base"/back.* "$base"/two-sided.pdf

job_id() { sed -n 's/^request id is [^ ]*-\([0-9]*\) .*/\1/p'; }
job_completed() { lpstat -W completed -o "$1" 2>/dev/null | grep -q "^$1-$2 "; }

print_and_check() {  # source card-number side expected-picture [lp options...]
  local source=$1 number=$2 side=$3 expected=$4 id
  shift 4
  id=$(lp -d card "$@" "$base/$source" | job_id)
  [[ -n "$id" ]] || fail "lp $source gave no job id"
  wait_for 120 job_completed card "$id" || fail "job $id ($source) did not complete: $(lpstat -l -o card 2>&1; lpstat -l -p card 2>&1)"
  local picture="$base/cards-ok/card-$number-$side.png"
  wait_for 10 test -s "$picture" || fail "no card picture $picture after $source"
  "$compare" "$base/$expected" "$picture" || fail "the $side printed from $source does not look like $expected"
  echo "ok: $source printed as job $id"
}
print_and_check card.png 1 front card.png
print_and_check card.pdf 2 front card.png
# Two sides and a stripe: the pages of one PDF on the front and back of one card, the
# track from the job's options encoded with it.
mst_before=$(grep -c 'MST' "$base/sim-ok.log" || true)
print_and_check two-sided.pdf 3 front card.png -o sides=two-sided-long-edge -o orvpw-stripe-track2=0123456789
"$compare" "$base/back.png" "$base/cards-ok/card-3-back.png" || fail "the back of the two-sided card does not look like its page"
[[ ! -e "$base/cards-ok/card-4-front.png" ]] || fail "the two pages of a two-sided job made two cards"
(($(grep -c 'MST' "$base/sim-ok.log") > mst_before)) || fail "the stripe of the two-sided card was not written"
grep -a 'RX &MST' "$base/sim-ok.log" | tail -n 1 | grep -q ' 02 30 31 32 33 34 35 36 37 38 39 0D' ||
  fail "the stripe track did not reach the printer: $(grep -a MST "$base/sim-ok.log" | tail -n 2)"
# Copies: the printer makes them (the queue does not repeat pages).
print_and_check card.pdf 4 front card.png -n 2
wait_for 10 test -s "$base/cards-ok/card-5-front.png" || fail "two copies did not make two cards"
"$compare" "$base/card.png" "$base/cards-ok/card-5-front.png" || fail "the second copy does not look like the source"
[[ ! -e "$base/cards-ok/card-6-front.png" ]] || fail "two copies made more than two cards"
print_and_check card.jpg 6 front card.png

# --- a printer error stops the queue with the printer's message --------------------------
id=$(lp -d card-fail "$base/card.png" | job_id)
[[ -n "$id" ]] || fail "lp to card-fail gave no job id"
stopped() { lpstat -p card-fail 2>/dev/null | grep -q "disabled"; }
wait_for 120 stopped || fail "card-fail was not stopped: $(lpstat -l -p card-fail 2>&1)"
state=$(lpstat -l -p card-fail 2>&1)
echo "$state"
grep -qi "ribbon" <<<"$state" || fail "printer-state-message does not carry the printer's message"
! job_completed card-fail "$id" || fail "the failed job $id reads as completed"
echo "ok: the ribbon error stopped card-fail"
# Each queue keeps its page files in its own data folder, closed to others.
for queue in card card-fail; do
  [[ $(stat -c %a "$base/home/$queue") == 700 ]] || fail "the data folder of $queue is not 0700"
  test -d "$base/home/$queue/Temp" || fail "no Temp/ in the data folder of $queue"
done

# --- cancel: the card stops, the queue stays ready ----------------------------------------
id=$(lp -d card-slow "$base/card.png" | job_id)
[[ -n "$id" ]] || fail "lp to card-slow gave no job id"
printing() { lpstat -p card-slow 2>/dev/null | grep -q "now printing"; }
wait_for 60 printing || fail "card-slow did not start printing: $(lpstat -l -p card-slow 2>&1)"
sleep 2
backend_pid=$(sed -n "s/.*\[Job $id\] Started backend .* (PID \([0-9]*\)).*/\1/p" "$base/log/error_log" | head -n1)
[[ -n "$backend_pid" ]] || fail "no backend process for job $id in the scheduler's log"
cancel "$id" || fail "cancel $id"
start=$SECONDS
gone() { ! lpstat -o card-slow 2>/dev/null | grep -q "^card-slow-$id "; }
wait_for 30 gone || fail "the cancelled job $id still runs: $(lpstat -l -o card-slow 2>&1)"
# CUPS sends the backend SIGTERM; it must end by itself (the scheduler does not wait).
backend_ended() { ! kill -0 "$backend_pid" 2>/dev/null; }
wait_for 60 backend_ended || fail "the backend of cancelled job $id (pid $backend_pid) still runs"
backend_pid=""
echo "ok: cancelled job $id ended, its backend after $((SECONDS - start)) s"
! lpstat -p card-slow | grep -q disabled || fail "a cancelled job stopped the queue: $(lpstat -l -p card-slow)"
