#!/bin/sh
# Installs libwebsocket from BUILD_DIR into a temporary prefix and builds the
# example program against it twice: with find_package and with pkg-config.
# Both programs must load the installed library and fail cleanly on a port
# where nothing listens.
set -eu
build=${1:?usage: install_test.sh BUILD_DIR EXAMPLE_DIR}
example=${2:?usage: install_test.sh BUILD_DIR EXAMPLE_DIR}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --component libwebsocket --prefix "$tmp/prefix" >/dev/null
prefix=$tmp/prefix
lib=$(find "$prefix" -name 'libwebsocket.so.*.*.*' | head -n 1)
[ -n "$lib" ] || fail "no versioned libwebsocket.so installed"
libdir=$(dirname "$lib")
[ -L "$libdir/libwebsocket.so" ] || fail "no libwebsocket.so link for the linker"
soname=$(objdump -p "$lib" | awk '$1 == "SONAME" { print $2 }')
[ "$soname" = libwebsocket.so.1 ] || fail "SONAME is '$soname'"
[ -e "$libdir/$soname" ] || fail "no $soname link"
[ -f "$prefix/include/libwebsocket.h" ] || fail "header not installed"
# Only the C interface (and the test hook) leave the library.
exported=$(nm -D --defined-only "$lib" | awk '$2 == "T" { print $3 }' | grep -v '^_ZN8Timeouts' | sort | tr '\n' ' ')
[ "$exported" = "client_init webSocket_close webSocket_delayms webSocket_openError webSocket_send " ] \
    || fail "exported functions: $exported"

# A port where nothing listens.
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
expect_refused() {
    set +e
    out=$("$1" 127.0.0.1 "$port" 2>&1)
    rc=$?
    set -e
    [ "$rc" = 1 ] || fail "$1 exited with $rc: $out"
    echo "$out" | grep -q "could not connect" || fail "$1 said: $out"
}

cmake -S "$example" -B "$tmp/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_BUILD_RPATH="$libdir" >/dev/null || fail "find_package(libwebsocket) failed"
cmake --build "$tmp/cmake-build" >/dev/null || fail "example did not build with CMake"
expect_refused "$tmp/cmake-build/ws_example"

export PKG_CONFIG_PATH="$libdir/pkgconfig"
flags=$(pkg-config --cflags --libs libwebsocket) || fail "pkg-config does not know libwebsocket"
cc -std=c99 -Wall -Wextra -pedantic -Werror -o "$tmp/ws_example_pc" "$example/main.c" $flags \
    -Wl,-rpath,"$libdir" || fail "example did not build with pkg-config"
expect_refused "$tmp/ws_example_pc"
echo "installed and built against: $prefix"
