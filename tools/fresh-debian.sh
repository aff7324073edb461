#!/bin/bash
# README's two commands on a fresh, minimal Debian 12 (a chroot made by debootstrap), as a
# new administrator runs them: `tools/run-server.sh` (it must build and serve with only the
# packages it installs itself; a TESTCONNECTION exchange is checked, then it is stopped) and
# then `tools/run-tests.sh`. A package missing from tools/install-deps.sh fails it here,
# whatever the machine running it has installed. Root only; CI runs it.
#   tools/fresh-debian.sh [DIR]     the chroot goes into DIR (default build-fresh/)
# The packages come from the mirror of this machine's own apt sources. The chroot is made
# anew at every run and kept afterwards for a look (its build is in DIR/zldr/build).
set -euo pipefail
cd "$(dirname "$0")/.."
SOURCE=$PWD
ROOT=$(realpath -m "${1:-build-fresh}")

if [ "$(id -u)" -ne 0 ]; then
  echo "fresh-debian: needs root (debootstrap, chroot, mounts)" >&2
  exit 1
fi
say() { echo "fresh-debian: $*"; }

# Every mount below lives in a mount namespace of its own: whatever way this script ends,
# the kernel drops them with the namespace, and none is left under DIR on the machine.
if [ -z "${ZLDR_FRESH_NS:-}" ]; then
  for tool in debootstrap git unshare; do
    command -v "$tool" >/dev/null || missing="${missing:-} $tool"
  done
  if [ -n "${missing:-}" ]; then
    say "installing debootstrap and git"
    apt-get update -q >/dev/null
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends debootstrap git util-linux >/dev/null
  fi
  ZLDR_FRESH_NS=1 exec unshare --mount --propagation private bash "$SOURCE/tools/fresh-debian.sh" "$ROOT"
fi

# The Debian entries of this machine's apt sources (one-line and deb822 forms): the lines
# for the chroot's own sources, "URI SUITE COMPONENTS" each.
debian_sources() {
  {
    [ -f /etc/apt/sources.list ] && sed -e 's/#.*//' /etc/apt/sources.list
    for f in /etc/apt/sources.list.d/*.list; do [ -f "$f" ] && sed -e 's/#.*//' "$f"; done
  } | awk '$1 == "deb" { i = 2; if ($2 ~ /^\[/) { while (i <= NF && $i !~ /\]$/) i++; i++ }
                         uri = $i; suite = $(i + 1); comps = ""
                         for (j = i + 2; j <= NF; j++) comps = comps " " $j
                         print uri, suite comps }'
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    # Stanzas are separated by blank lines; fields may be continued on indented lines.
    awk 'function flush() { if (types ~ /(^| )deb( |$)/ && enabled !~ /^no$/) {
                              n = split(uris, u, " "); m = split(suites, s, " ")
                              for (a = 1; a <= n; a++) for (b = 1; b <= m; b++) print u[a], s[b], comps }
                            types = uris = suites = comps = ""; enabled = "yes" }
         BEGIN { enabled = "yes" }
         /^[ \t]*#/ { next }
         /^[ \t]*$/ { flush(); next }
         /^[A-Za-z-]+:/ { key = tolower(substr($0, 1, index($0, ":") - 1)); val = substr($0, index($0, ":") + 1) }
         /^[ \t]+[^ \t]/ { val = $0 }
         { gsub(/^[ \t]+|[ \t]+$/, "", val)
           if (key == "types") types = types " " val; else if (key == "uris") uris = uris " " val
           else if (key == "suites") suites = suites " " val; else if (key == "components") comps = comps " " val
           else if (key == "enabled") enabled = tolower(val) }
         END { flush() }' "$f"
  done
}
# Debian 12's suites only (not another vendor's repository that this machine also uses).
SOURCES=$(debian_sources | awk '$2 ~ /^bookworm(-updates|-security)?(\/updates)?$/ { $3 = "main"; NF = 3; print }' | sort -u)
MIRROR=$(echo "$SOURCES" | awk '$2 == "bookworm" { print $1; exit }')
if [ -z "$MIRROR" ]; then
  echo "fresh-debian: no Debian 12 (bookworm) mirror in /etc/apt/sources.list or /etc/apt/sources.list.d/" >&2
  exit 1
fi

# A chroot left by an earlier run: nothing can be mounted there any more (the mounts were
# in that run's namespace), but make sure before removing it.
if [ -d "$ROOT" ]; then
  if findmnt -rn -o TARGET | grep -q "^$ROOT/"; then
    echo "fresh-debian: something is mounted under $ROOT; unmount it first" >&2
    exit 1
  fi
  rm -rf --one-file-system "$ROOT"
fi
mkdir -p "$ROOT"
LOG=$ROOT.log
t0=$(date +%s)
say "debootstrap --variant=minbase bookworm from $MIRROR (log: $LOG)"
include=""
case "$MIRROR" in https:*) include="--include=ca-certificates" ;; esac
# shellcheck disable=SC2086
debootstrap --variant=minbase $include bookworm "$ROOT" "$MIRROR" >"$LOG" 2>&1 ||
  { tail -n 20 "$LOG" >&2; echo "fresh-debian: debootstrap failed" >&2; exit 1; }
say "minimal Debian 12 made in $(( $(date +%s) - t0 )) s"

# The chroot's apt sources are this machine's Debian entries, so it gets the same packages.
rm -f "$ROOT/etc/apt/sources.list"
echo "$SOURCES" | while read -r uri suite comps; do
  echo "deb $uri $suite $comps"
done >"$ROOT/etc/apt/sources.list"
cp -L /etc/resolv.conf "$ROOT/etc/resolv.conf"
cp -L /etc/hosts "$ROOT/etc/hosts"

mounted=""
server=""
cleanup() {
  [ -z "$server" ] || kill -KILL "$server" 2>/dev/null || true
  # The namespace takes the mounts away when it ends; this undoes them in order all the same.
  for m in $mounted; do umount -l "$m" 2>/dev/null || true; done
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP
mnt() {  # mnt TARGET mount-arguments…
  target=$1
  shift
  mkdir -p "$target"
  mount "$@" "$target"
  mounted="$target $mounted"
}
mnt "$ROOT/proc" -t proc proc
mnt "$ROOT/sys" -t sysfs -o ro sysfs
mnt "$ROOT/dev" --bind /dev
mnt "$ROOT/dev/pts" --bind /dev/pts
mnt "$ROOT/dev/shm" -t tmpfs -o mode=1777,nosuid,nodev shm
mnt "$ROOT/run" -t tmpfs -o mode=0755,nosuid,nodev run
mnt "$ROOT/tmp" -t tmpfs -o mode=1777,nosuid,nodev tmp

# The sources as committed, as a user who cloned them has them.
git clone --quiet "$SOURCE" "$ROOT/zldr"

# Inside: root, a UTF-8 locale (glibc's built-in C.UTF-8) and nothing of this environment.
# The command replaces the shell, so a process started in the background is the command.
inside() {
  exec chroot "$ROOT" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb CI="${CI:-}" \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin /bin/sh -c "cd /zldr && exec $1"
}

# A port nobody on this machine listens on: the chroot shares the machine's network.
port=""
for p in $(seq 16001 16100); do
  if ! (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null; then port=$p; break; fi
done
[ -n "$port" ] || { echo "fresh-debian: no free port in 16001-16100" >&2; exit 1; }

# 1. tools/run-server.sh on the bare system: it installs what it needs, builds, listens.
t0=$(date +%s)
say "tools/run-server.sh --port $port (output: $ROOT/zldr/run-server.out)"
(inside "tools/run-server.sh --port $port") >"$ROOT/zldr/run-server.out" 2>&1 &
server=$!
listening=""
while kill -0 "$server" 2>/dev/null; do
  if grep -q "^zldrserver: listening on port $port" "$ROOT/zldr/run-server.out"; then listening=yes; break; fi
  sleep 2
done
if [ -z "$listening" ]; then
  tail -n 30 "$ROOT/zldr/run-server.out" >&2
  echo "fresh-debian: tools/run-server.sh ended without listening (output above)" >&2
  exit 1
fi
say "$(grep -m1 '^zldrserver: listening' "$ROOT/zldr/run-server.out")"
# README's check, with bash alone, from inside the fresh system.
answer=$( (inside "timeout 20 bash -c 'exec 3<>/dev/tcp/127.0.0.1/$port; printf \"TESTCONNECTION\\r\\n\" >&3; cat <&3'") | tr -d '\r' || true)
kill -TERM "$server" 2>/dev/null || true
stopped=""
for _ in $(seq 1 60); do
  kill -0 "$server" 2>/dev/null || { stopped=yes; break; }
  sleep 1
done
[ -n "$stopped" ] || { kill -KILL "$server" 2>/dev/null || true; echo "fresh-debian: the server did not stop within 60 s of SIGTERM" >&2; exit 1; }
wait "$server" || true
server=""
if [ "$answer" != "$(printf 'ZELDAR\nTESTCONNECTION')" ]; then
  echo "fresh-debian: TESTCONNECTION on port $port answered: '$answer'" >&2
  exit 1
fi
say "TESTCONNECTION answered; the server stopped on SIGTERM; $(( $(date +%s) - t0 )) s"

# 2. tools/run-tests.sh: the test packages on top, every test.
say "tools/run-tests.sh"
(inside "tools/run-tests.sh")
