# What the bench scripts share, sourced after lib.sh: a work folder and the processes they start,
# both gone on exit; the check of a target; a process's CPU time and memory from /proc.
CLK_TCK=$(getconf CLK_TCK)

# bench_work NAME: WORK, a fresh folder under /tmp, and PIDS, the processes to end on exit.
bench_work() {
  WORK=$(mktemp -d "/tmp/$1.XXXXXX")
  PIDS=()
  trap bench_cleanup EXIT
  trap 'exit 130' INT TERM
}
bench_cleanup() {
  local pid
  for pid in "${PIDS[@]}"; do
    kill -TERM "$pid" 2>/dev/null || true
  done
  for pid in "${PIDS[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$WORK"
}

missed=()
# check LABEL VALUE LIMIT: prints the line and notes a miss when VALUE > LIMIT.
check() {
  local verdict=met
  if awk -v v="$2" -v l="$3" 'BEGIN { exit !(v > l) }'; then
    verdict=MISSED
    missed+=("$1")
  fi
  printf '  %-58s %12s  (target <= %s) %s\n' "$1" "$2" "$3" "$verdict"
}

# Ends a process this script started and forgets it, so that the clean-up never signals its
# number again once it may belong to another process.
stop() {
  kill -TERM "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
  forget "$1"
}
forget() {
  local kept=() pid
  for pid in "${PIDS[@]}"; do
    [ "$pid" = "$1" ] || kept+=("$pid")
  done
  PIDS=("${kept[@]}")
}

# utime + stime of PID in clock ticks (the fields after the command name, which may hold spaces).
cpu_ticks() {
  sed 's/^.*) //' "/proc/$1/stat" | awk '{ print $12 + $13 }'
}

# A field of /proc/PID/status in kB (VmRSS, VmHWM).
status_kb() {
  awk -v f="$2:" '$1 == f { print $2 }' "/proc/$1/status"
}

# cpu_percent TICKS SECONDS [DIGITS]: % of one core, with DIGITS decimals (default 1).
cpu_percent() {
  awk -v t="$1" -v hz="$CLK_TCK" -v s="$2" -v d="${3:-1}" 'BEGIN { printf "%.*f", d, 100 * t / hz / s }'
}

# field LINE KEY: the value of KEY=VALUE in LINE.
field() {
  tr ' ' '\n' <<<"$1" | awk -F= -v k="$2" '$1 == k { print $2 }'
}

free_port() {
  /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
