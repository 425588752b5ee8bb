# Sourced by the CI scripts (.ci/run, .ci/windows, .ci/package) once they
# stand at the top of the checkout: installing the Debian packages a step
# needs. Installing is tried as the superuser, or with sudo where it asks
# no password; apt-get's own output is kept out of the CI log.

# Runs a command as the superuser, or fails when that cannot be done here.
asroot() {
  if [ "$(id -u)" = 0 ]; then
    "$@"
  elif command -v sudo >/dev/null 2>&1; then
    sudo -n "$@"
  else
    return 1
  fi
}

# install PACKAGE...: installs the packages with apt-get; fails, saying so,
# when they cannot be installed here. The package lists are read once a run.
updated=no
install() {
  command -v apt-get >/dev/null 2>&1 || { echo "== cannot install $* (no apt-get)"; return 1; }
  echo "== installing $*"
  if [ $updated = no ]; then
    asroot apt-get update -qq >/dev/null 2>&1 || { echo "== cannot install $*"; return 1; }
    updated=yes
  fi
  asroot env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$@" \
    >/dev/null 2>&1 || { echo "== cannot install $*"; return 1; }
}

# need COMMAND PACKAGE...: installs the packages when the command is missing;
# a step that still lacks it then fails and says what is missing.
need() {
  command -v "$1" >/dev/null 2>&1 && return 0
  shift
  install "$@" || true
}
