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
# The model export tests check their 3D Tiles output with npm's validators
# when node and npm are present; a failed npm install only skips those checks.
VALIDATORS="$(cd "$(dirname "$0")/.." && pwd)/tests/model_export/validators"
if command -v npm >/dev/null 2>&1 && [ -f "$VALIDATORS/package.json" ] && [ ! -d "$VALIDATORS/node_modules" ]; then
  # bounded: a slow registry must not hold up the build
  (cd "$VALIDATORS" && timeout 600 npm install --no-audit --no-fund --silent >/dev/null 2>&1) ||
    echo "model export validators not installed (npm failed); their checks will be skipped"
fi

[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
