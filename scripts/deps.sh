#!/usr/bin/env bash
# Installs the Debian packages the suite needs, and only those that are missing.
# --sanitizers adds what scripts/check.sh needs.
set -euo pipefail

# ca-certificates: the trust store wss:// verifies servers against; --no-install-recommends
# would otherwise leave it out.
packages=(
  g++ make cmake pkg-config
  qtbase5-dev qtbase5-dev-tools libqt5sql5-sqlite
  libjsoncpp-dev libboost-dev libboost-system-dev libboost-program-options-dev libssl-dev openssl ca-certificates
  prometheus-cpp-dev libsystemd-dev libicu-dev libsqlite3-dev
  libgtest-dev libgmock-dev
  nats-server libnats-dev libsodium-dev qtkeychain-qt5-dev
  python3 python3-websockets python3-autobahn
  xvfb xauth fonts-wqy-microhei fonts-noto-color-emoji qttranslations5-l10n
)
# scripts/check.sh: clang with its sanitizer and libFuzzer runtimes, and the symbolizer.
if [ "${1:-}" = "--sanitizers" ]; then
  packages+=(clang libclang-rt-14-dev llvm)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then
    echo "error: missing packages and not root; run as root or install them: ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
