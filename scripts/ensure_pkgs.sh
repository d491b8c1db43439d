#!/usr/bin/env bash
# Usage: scripts/ensure_pkgs.sh PKG...
# Installs the Debian packages of the list that are missing, when run as root.
# Without root it only reports what is missing and returns 0: callers then
# skip what needs those packages.
set -u
missing=()
for p in "$@"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
  echo "note: missing Debian packages (not root, not installing): ${missing[*]}" >&2
  exit 0
fi
lock=/tmp/veldrix-apt.lock
(
  flock 9
  if [ ! -f /tmp/veldrix-apt-updated ]; then
    apt-get update -qq >/dev/null && touch /tmp/veldrix-apt-updated
  fi
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
) 9>"$lock"
