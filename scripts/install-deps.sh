#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test and run.
# Quiet when everything is already present.
set -euo pipefail

PKGS=(
  build-essential g++ cmake ninja-build pkg-config make git
  libgtest-dev libgmock-dev googletest
  libgdal-dev gdal-bin libproj-dev proj-data proj-bin libsqlite3-dev sqlite3
  libopenscenegraph-dev openscenegraph
  libpolyclipping-dev libgeos-dev
  libsdl2-dev libcairo2-dev libpango1.0-dev fonts-noto-cjk
  xvfb xauth openbox xdotool
  python3 time
  clang-14 libclang-rt-14-dev
)
ROOT="$(cd "$(dirname "$0")/.." && pwd)"

missing=()
for p in "${PKGS[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
# Node.js and npm run the validators of the tests. A machine may carry a
# Node.js of its own with npm inside it; Debian's npm would fight that one.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi

if [ ${#missing[@]} -ne 0 ]; then
  echo "installing: ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The model export tests check their 3D Tiles output with npm's validators,
# installed from the lock file. Bounded in time: a registry that does not
# answer must not hold up the build; the tests then say the validators are
# missing (and fail under CI).
VALIDATORS="$ROOT/tests/model_export/validators"
if [ ! -f "$VALIDATORS/node_modules/.package-lock.json" ] ||
   [ "$VALIDATORS/package-lock.json" -nt "$VALIDATORS/node_modules/.package-lock.json" ]; then
  echo "installing the 3D Tiles and glTF validators (npm ci)"
  (cd "$VALIDATORS" && timeout 900 npm ci --no-audit --no-fund --silent >/dev/null 2>&1) ||
    echo "model export validators not installed (npm ci failed or timed out)"
fi

# LAZ input goes through the toolbox's own decompressor over npm's laz-perf
# (tools/laszip), installed from its lock file and bounded in time like the
# validators; the build then places it beside the executables.
LASZIP="$ROOT/tools/laszip"
if [ ! -f "$LASZIP/node_modules/.package-lock.json" ] ||
   [ "$LASZIP/package-lock.json" -nt "$LASZIP/node_modules/.package-lock.json" ]; then
  echo "installing laz-perf for the LAZ decompressor (npm ci)"
  (cd "$LASZIP" && timeout 300 npm ci --no-audit --no-fund --silent >/dev/null 2>&1) ||
    echo "laz-perf not installed (npm ci failed or timed out): LAZ input will not work"
fi
