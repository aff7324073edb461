#!/bin/sh
# Builds the server and runs it in the foreground on the embedded SQLite database,
# listening on port 6001. The program folder is ./run (settings in run/INI, logs in run/LOG).
# With --demo-data first, an empty database is filled with the demo shop before the start.
set -eu
cd "$(dirname "$0")/.."
tools/install-deps.sh
cmake -S . -B build -G Ninja -DZLDR_BUILD_TESTS=OFF
cmake --build build --target zldrserver zldr-term
mkdir -p run/INI
[ -f run/INI/zldrserver.ini ] || printf '[fmMain]\r\nPORT=6001\r\nchAutoOpenPort=1\r\nDRIVER=SQLITE\r\n' > run/INI/zldrserver.ini
if [ "${1:-}" = "--demo-data" ]; then
  shift
  # A database that already holds data is left as it is; the server starts all the same.
  build/zldrserver --home run --demo-data || echo "run-server: started without demo data" >&2
fi
exec build/zldrserver --home run "$@"
