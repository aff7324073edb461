# Sourced by the benchmarks that time the sqlite3 tool as their reference: installs it
# from Debian's packages when it is missing.
if ! command -v sqlite3 >/dev/null 2>&1; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends sqlite3
fi
