#!/bin/sh
# The Debian package on this machine, as root: built from a clean clone of the committed
# tree and checked by lintian, installed with dpkg -i, the user, folder, documentation and
# the shipped unit checked (enabled the Debian way, the same text as `zldrserver install`
# writes), the installed binary run as zldr the way the unit runs it and asked
# TESTCONNECTION, removed with dpkg -r and purged with the data found kept. It changes the
# system (user zldr, /var/lib/zldrserver, port 6001), so it is meant for a disposable
# machine such as CI's.
set -eu

if [ "$(id -u)" -ne 0 ]; then
    echo "package test: needs root (it installs and removes a package): skipped"
    exit 0
fi
if dpkg-query -W -f='${Status}' zldrserver 2>/dev/null | grep -q "install ok installed"; then
    echo "package test: zldrserver is installed on this machine already; remove it first" >&2
    exit 1
fi

SOURCE=$(cd "$(dirname "$0")/../.." && pwd)
WORK=$(mktemp -d)
SERVER_PID=""
cleanup() {
    [ -n "$SERVER_PID" ] && kill "$SERVER_PID" 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT
fail() {
    echo "package test FAILED: $*" >&2
    exit 1
}
HOME_DIR=/var/lib/zldrserver
UNIT_NAME=ServiceZLDRServer_TSD_DEPOT_6001.service
UNIT=/lib/systemd/system/$UNIT_NAME
WANTS=/etc/systemd/system/multi-user.target.wants/$UNIT_NAME
DOC=/usr/share/doc/zldrserver

echo "== build from a clean clone"
git clone --quiet "$SOURCE" "$WORK/src"
cmake -S "$WORK/src" -B "$WORK/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZLDR_BUILD_TESTS=OFF >/dev/null
cmake --build "$WORK/build" >/dev/null
(cd "$WORK/build" && cpack -G DEB >/dev/null)
VERSION=$(sed -n 's/^project(zldrserver .*VERSION \([0-9.]*\)).*/\1/p' "$WORK/src/CMakeLists.txt")
DEB="$WORK/build/zldrserver_${VERSION}_amd64.deb"
[ -f "$DEB" ] || fail "no $DEB"
dpkg-deb -f "$DEB" Depends | grep -q libqt6core6 || fail "the dependencies are not declared"

echo "== lintian"
# Errors fail; warnings are shown.
status=0
lintian --fail-on error "$DEB" >"$WORK/lintian.out" 2>&1 || status=$?
grep -v "running with root privileges" "$WORK/lintian.out" || true
[ "$status" -eq 0 ] || fail "lintian reports errors (above)"

echo "== dpkg -i"
dpkg -i "$DEB" >/dev/null || { apt-get install -f -y >/dev/null; dpkg -i "$DEB" >/dev/null; } || fail "dpkg -i"

echo "== user, folder, unit, documentation"
getent passwd zldr >/dev/null || fail "no user zldr"
[ "$(getent passwd zldr | cut -d: -f3)" -lt 1000 ] || fail "zldr is not a system user"
[ "$(stat -c %U "$HOME_DIR")" = zldr ] || fail "$HOME_DIR is not owned by zldr"
[ "$(stat -c %a "$HOME_DIR/INI/zldrserver.ini")" = 600 ] || fail "the settings file is readable by others"
[ "$(dpkg -S "$UNIT" 2>/dev/null | cut -d: -f1)" = zldrserver ] || fail "$UNIT is not a file of the package"
[ -L "$WANTS" ] || fail "$UNIT_NAME is not enabled ($WANTS missing)"
grep -qE "^ExecStart=\"/usr/bin/zldrserver\" --home \"$HOME_DIR/?\"\$" "$UNIT" || fail "$UNIT does not run /usr/bin/zldrserver --home $HOME_DIR"
grep -qx "User=zldr" "$UNIT" || fail "$UNIT does not run as zldr"
grep -qx "Type=notify" "$UNIT" || fail "$UNIT is not Type=notify"
grep -qx "ProtectSystem=strict" "$UNIT" || fail "$UNIT is not sandboxed"
systemd-analyze verify "$UNIT" || fail "systemd-analyze verify $UNIT"
# One source for the unit: the installed server, asked to install itself for the same
# folder and account, writes the very same file.
/usr/bin/zldrserver install --home "$HOME_DIR" --user zldr --unit-dir "$WORK/units" >/dev/null ||
    fail "zldrserver install --unit-dir"
cmp "$UNIT" "$WORK/units/$UNIT_NAME" || { diff "$UNIT" "$WORK/units/$UNIT_NAME" >&2; fail "the packaged unit differs from what install writes"; }
for f in copyright changelog.gz README.md docs/desktop-window.png docs/desktop-ftp.png docs/walkthrough/1-register.txt \
    tools/mssql/README.md tools/mssql/accounting_setup.sql; do
    [ -s "$DOC/$f" ] || fail "$DOC/$f is missing"
done
for page in zldrserver zldr-term; do
    [ -s "/usr/share/man/man1/$page.1.gz" ] || fail "no manual page for $page"
done
# install ran as root: what it wrote into the folder belongs to zldr all the same.
[ -z "$(find "$HOME_DIR" -user root)" ] || fail "root's files in $HOME_DIR: $(find "$HOME_DIR" -user root)"

echo "== the installed server as zldr, as the unit runs it"
(cd "$HOME_DIR" && exec runuser -u zldr -- env INVOCATION_ID=package-test /usr/bin/zldrserver --home "$HOME_DIR" \
    >"$WORK/server.out" 2>&1) &
SERVER_PID=$!
cat >"$WORK/test.txt" <<'SCRIPT'
< ZELDAR
> TESTCONNECTION
< TESTCONNECTION
---
SCRIPT
answered=""
for _ in $(seq 1 60); do
    if /usr/bin/zldr-term --timeout 10 127.0.0.1:6001 --script "$WORK/test.txt" >"$WORK/term.out" 2>&1; then
        answered=yes
        break
    fi
    sleep 1
done
[ -n "$answered" ] || { cat "$WORK/server.out" "$WORK/term.out" >&2; fail "TESTCONNECTION was not answered on port 6001"; }
# The schema worker makes the embedded database within a cycle or two.
for _ in $(seq 1 60); do
    [ -s "$HOME_DIR/DB/TSD_DEPOT.sqlite" ] && break
    sleep 1
done
[ "$(ps -o user= -p "$(pgrep -P "$SERVER_PID" -x zldrserver || echo "$SERVER_PID")" | tr -d ' ')" = zldr ] ||
    fail "the server does not run as zldr"
kill "$SERVER_PID"
wait "$SERVER_PID" || true
SERVER_PID=""
[ "$(stat -c %U "$HOME_DIR/DB/TSD_DEPOT.sqlite")" = zldr ] || fail "the database is not owned by zldr"

echo "== dpkg -r, dpkg --purge"
dpkg -r zldrserver >/dev/null || fail "dpkg -r"
[ ! -e /usr/bin/zldrserver ] || fail "/usr/bin/zldrserver is still there"
[ ! -e "$UNIT" ] || fail "$UNIT is still there"
[ -s "$HOME_DIR/DB/TSD_DEPOT.sqlite" ] || fail "the database went with the package"
[ -f "$HOME_DIR/INI/zldrserver.ini" ] || fail "the settings went with the package"
dpkg --purge zldrserver >/dev/null 2>&1 || fail "dpkg --purge"
[ ! -L "$WANTS" ] || fail "$WANTS is still there after the purge"
[ -s "$HOME_DIR/DB/TSD_DEPOT.sqlite" ] || fail "the purge took the database"
getent passwd zldr >/dev/null || fail "the purge took the user zldr"
echo "package test: passed"
