#!/bin/sh
# Builds the server and runs it in the foreground on the embedded SQLite database,
# listening on port 6001. The program folder is ./run (settings in run/INI, logs in run/LOG).
set -eu
cd "$(dirname "$0")/.."
tools/install-deps.sh
cmake -S . -B build -G Ninja -DZLDR_BUILD_TESTS=OFF
cmake --build build --target zldrserver
mkdir -p run/INI
[ -f run/INI/zldrserver.ini ] || printf '[fmMain]\r\nPORT=6001\r\nchAutoOpenPort=1\r\nDRIVER=SQLITE\r\n' > run/INI/zldrserver.ini
exec build/zldrserver --home run "$@"
