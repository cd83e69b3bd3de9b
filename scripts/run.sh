#!/usr/bin/env bash
# Builds, makes sure a chat server listens on 127.0.0.1:9753, and starts the client.
# Arguments are passed to the client unchanged.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/build.sh" >&2
bin="$root/build/bin"
host=127.0.0.1
port=9753

listening() { (exec 3<>"/dev/tcp/$host/$port") 2>/dev/null; }

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "No display found (DISPLAY is not set), so the desktop client cannot open a window." >&2
  echo "Use the terminal client instead:  $bin/chat_server &  $bin/chat_console $host [nickname]" >&2
  echo "or run under a virtual display:     xvfb-run -a ./scripts/run.sh" >&2
  exit 1
fi

server_pid=
cleanup() { [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true; }
trap cleanup EXIT

if ! listening; then
  "$bin/chat_server" --host "$host" --port "$port" --quiet &
  server_pid=$!
  for _ in $(seq 50); do listening && break; sleep 0.1; done
  listening || { echo "error: chat_server did not start on $host:$port" >&2; exit 1; }
  echo "started chat_server on $host:$port (pid $server_pid)" >&2
fi

"$bin/chat_client" "$@"
