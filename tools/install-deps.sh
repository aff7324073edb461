#!/bin/sh
# Installs Debian's packages for building and running the server, and for the tests.
#   tools/install-deps.sh          everything: building, running, the tests, the sanitizer
#                                  builds, the fuzz targets and the package test
#   tools/install-deps.sh --run    only what building and running the server need
# tools/fresh-debian.sh checks on a minimal Debian 12 that both lists are complete.
set -eu
# Building (compiler, Qt and the libraries the server links) and running it (the SQL
# Server ODBC driver, the sqlite3 shell that README's walk-through uses).
RUN_PACKAGES="cmake ninja-build g++ pkg-config
qt6-base-dev qt6-httpserver-dev qt6-websockets-dev
libasio-dev libsodium-dev libsqlite3-dev unixodbc-dev libcurl4-openssl-dev libsystemd-dev
tdsodbc sqlite3"
# What the tests add: GoogleTest, the SQLite ODBC driver, the T-SQL parser, the FTP server,
# an X server with a tray host and input tools, a browser, promtool, systemd-analyze, a TCP
# balancer in front of two servers, the package tools, clang for the sanitizer builds and
# the fuzz targets.
TEST_PACKAGES="libgtest-dev libgmock-dev libsqliteodbc sqlfluff
python3 python3-pyftpdlib
xvfb trayer xdotool x11-utils imagemagick fonts-dejavu-core
chromium prometheus systemd haproxy
dpkg-dev fakeroot file git lintian
clang libclang-rt-dev llvm nftables"

case "${1:-}" in
  --run) PACKAGES=$RUN_PACKAGES ;;
  "") PACKAGES="$RUN_PACKAGES $TEST_PACKAGES" ;;
  *) echo "usage: tools/install-deps.sh [--run]" >&2; exit 2 ;;
esac

missing=""
for p in $PACKAGES; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -n "$missing" ] || exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "install-deps: these packages are missing:$missing" >&2
    echo "install-deps: run this as root, or install sudo, to install them" >&2
    exit 1
  fi
  SUDO="sudo"
fi
# apt's own output goes to a log; on a failure its end is shown.
log=${TMPDIR:-/tmp}/zldr-install-deps.log
echo "install-deps: installing$missing (log: $log)"
# shellcheck disable=SC2086
if ! { $SUDO apt-get update -q && $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $missing; } >"$log" 2>&1; then
  tail -n 20 "$log" >&2
  echo "install-deps: installing failed (the whole output: $log)" >&2
  exit 1
fi
