#!/usr/bin/env bash
# Measures the TCP debugger's round trips from a loopback client: requests per second of "ping" and
# of a 262,143-byte "read_ewram", each sent and answered one at a time over one connection to the
# session driver's --tcp server (stand-in game, paused at reset).
# A measurement, not a test: real time on a shared machine varies.
#
# Usage: scripts/measure_tcp_round_trips.sh [build-dir] [seconds per figure]   (defaults: build, 3)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
seconds=${2:-3}
driver="$build/tests/session/kwy_session_driver"
[ -x "$driver" ] || { echo "measure_tcp_round_trips: build $driver first" >&2; exit 1; }

work="$build/tcp_round_trips"
rm -rf "$work"
mkdir -p "$work"
cp "$build/testroms/standin.gba" "$work/game.gba"
cp "$build/testroms/kwy_bios.bin" "$work/bios.bin"

driver_pid=""
cleanup() { [ -n "$driver_pid" ] && kill "$driver_pid" 2>/dev/null; true; }
trap cleanup EXIT

# A port nothing listens on now; another is tried when the driver cannot bind it.
for _ in $(seq 10); do
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  (cd "$work" && exec "$OLDPWD/$driver" --bios bios.bin --rom game.gba --tcp "$port" >driver.log 2>&1) &
  driver_pid=$!
  for _ in $(seq 500); do
    grep -q "listening on 127.0.0.1:$port" "$work/driver.log" 2>/dev/null && break
    kill -0 "$driver_pid" 2>/dev/null || break
    sleep 0.02
  done
  grep -q "listening on 127.0.0.1:$port" "$work/driver.log" && break
  driver_pid=""
done
[ -n "$driver_pid" ] || { echo "measure_tcp_round_trips: the driver never listened" >&2; exit 1; }

python3 - "$port" "$seconds" <<'PY'
import socket, sys, time
port, seconds = int(sys.argv[1]), float(sys.argv[2])
s = socket.create_connection(("127.0.0.1", port))
s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
# Replies land in one buffer allocated once: a fresh receive buffer per call (recv with a large size)
# costs the client more than the server spends on a ping.
buffer = bytearray(1 << 20)
view = memoryview(buffer)

def reply_size():
    got = 0
    while True:
        n = s.recv_into(view[got:])
        if n == 0:
            sys.exit("connection closed")
        got += n
        if buffer[got - 1] == 10:
            return got - 1

def measure(name, request, batch):
    count, start = 0, time.perf_counter()
    deadline = start + seconds
    while time.perf_counter() < deadline:
        for _ in range(batch):
            s.sendall(request)
            size = reply_size()
        count += batch
    elapsed = time.perf_counter() - start
    print("%-22s %9.0f round trips/s  (%d in %.2f s, reply %d bytes)" % (name, count / elapsed, count, elapsed, size))

measure("ping", b"ping\n", 256)
measure("read_ewram 262143", b'{"cmd":"read_ewram","addr":"0x02000000","len":262143}\n', 4)
s.sendall(b'{"cmd":"quit"}\n')
reply_size()
PY
wait "$driver_pid" || true
driver_pid=""
