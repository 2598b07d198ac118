#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test and run.
# Quiet when everything is already present.
set -euo pipefail

PKGS=(
  build-essential g++ cmake ninja-build pkg-config make git
  libgtest-dev libgmock-dev googletest
  libgdal-dev gdal-bin libproj-dev proj-data proj-bin libsqlite3-dev sqlite3
  libopenscenegraph-dev openscenegraph
  libpolyclipping-dev
  libsdl2-dev libcairo2-dev libpango1.0-dev fonts-noto-cjk
  xvfb xauth
  python3 time
)

missing=()
for p in "${PKGS[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
