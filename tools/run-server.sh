#!/bin/sh
# Builds the server and runs it in the foreground on the embedded SQLite database. The
# program folder is ./run (settings in run/INI/zldrserver.ini, logs in run/LOG, the
# database in run/DB).
#   tools/run-server.sh [--port N] [--demo-data] [server arguments…]
# --port N      the terminal port (default 6001): written into the settings file, so it
#               also holds for the next starts and for `zldrserver install --home run`
# --demo-data   an empty database is filled with the demo shop before the start
set -eu
cd "$(dirname "$0")/.."
port=""
demo=""
while [ $# -gt 0 ]; do
  case "$1" in
    --port) [ $# -ge 2 ] || { echo "run-server: --port needs a number" >&2; exit 2; }
            port=$2; shift 2 ;;
    --port=*) port=${1#--port=}; shift ;;
    --demo-data) demo=yes; shift ;;
    *) break ;;
  esac
done
if [ -n "$port" ]; then
  case "$port" in
    ''|*[!0-9]*) echo "run-server: --port $port: not a port number (1 to 65535)" >&2; exit 2 ;;
  esac
  if [ "$port" -lt 1 ] || [ "$port" -gt 65535 ]; then
    echo "run-server: --port $port: not a port number (1 to 65535)" >&2
    exit 2
  fi
fi

tools/install-deps.sh --run
mkdir -p build
cmake -S . -B build -G Ninja -DZLDR_BUILD_TESTS=OFF >build/configure.log 2>&1 ||
  { cat build/configure.log >&2; echo "run-server: configuring failed (build/configure.log)" >&2; exit 1; }
cmake --build build --target zldrserver zldr-term

ini=run/INI/zldrserver.ini
mkdir -p run/INI
# The service name, and so the unit `install` writes, is made of DATABASE and PORT.
[ -f "$ini" ] || printf '[fmMain]\r\nPORT=6001\r\nchAutoOpenPort=1\r\nDRIVER=SQLITE\r\nDATABASE=TSD_DEPOT\r\n' >"$ini"
if [ -n "$port" ]; then
  if grep -q '^PORT=' "$ini"; then
    sed -i "s/^PORT=.*/PORT=$port\r/" "$ini"
  else
    sed -i "s/^\[fmMain\]\r\?\$/&\nPORT=$port\r/" "$ini"
  fi
fi
if [ -n "$demo" ]; then
  # A database that already holds data is left as it is; the server starts all the same.
  build/zldrserver --home run --demo-data || echo "run-server: started without demo data" >&2
fi
exec build/zldrserver --home run "$@"
