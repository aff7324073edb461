#!/bin/sh
# Installs what building and testing need, from Debian's packages.
set -eu
PACKAGES="cmake ninja-build g++ pkg-config qt6-base-dev
unixodbc-dev tdsodbc libsqliteodbc libasio-dev libsodium-dev libsqlite3-dev libgtest-dev libgmock-dev sqlfluff
libcurl4-openssl-dev python3-pyftpdlib systemd
xvfb trayer xdotool x11-utils imagemagick fonts-dejavu-core
qt6-httpserver-dev qt6-websockets-dev libsystemd-dev chromium prometheus dpkg-dev fakeroot file git
clang libclang-rt-dev llvm python3 nftables"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
missing=""
for p in $PACKAGES; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends $missing
fi
