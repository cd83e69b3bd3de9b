#!/usr/bin/env bash
# Builds and starts the client: ./scripts/run.sh [--no-history] [HOST PORT].
# Arguments go to the client unchanged. HOST and PORT (default 127.0.0.1 9753)
# are the two arguments that do not begin with "-". When HOST is this machine
# (127.0.0.1, localhost, ::1) and nothing listens on PORT there, a chat server
# is started on that port first and stopped when the client ends; a remote
# server is never waited for here.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/build.sh" >&2
bin="$root/build/bin"

host=127.0.0.1
port=9753
words=()
for arg in "$@"; do
  case "$arg" in
    -*) ;;
    *) words+=("$arg") ;;
  esac
done
if [ ${#words[@]} -eq 2 ]; then
  host=${words[0]}
  port=${words[1]}
fi

listening() { (exec 3<>"/dev/tcp/$host/$port") 2>/dev/null; }

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "No display found (DISPLAY is not set), so the desktop client cannot open a window." >&2
  echo "Use the terminal client instead:  $bin/chat_server &  $bin/chat_console $host [nickname]" >&2
  echo "or run under a virtual display:     xvfb-run -a ./scripts/run.sh" >&2
  exit 1
fi

local_host=false
case "$host" in
  127.0.0.1 | localhost | ::1) local_host=true ;;
esac
port_number=false
if [[ "$port" =~ ^[0-9]{1,5}$ ]] && [ "$((10#$port))" -ge 1 ] && [ "$((10#$port))" -le 65535 ]; then
  port_number=true
fi

server_pid=
cleanup() { [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true; }
trap cleanup EXIT

if $local_host && $port_number && ! listening; then
  "$bin/chat_server" --host "$host" --port "$((10#$port))" --quiet &
  server_pid=$!
  for _ in $(seq 50); do
    listening && break
    kill -0 "$server_pid" 2>/dev/null || break # it gave up (the reason is on standard error)
    sleep 0.1
  done
  listening || { echo "error: chat_server did not start on $host:$port" >&2; exit 1; }
  echo "started chat_server on $host:$port (pid $server_pid)" >&2
fi

"$bin/chat_client" "$@"
