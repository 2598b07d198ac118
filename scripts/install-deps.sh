#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test and run.
# Quiet when everything is already present.
set -euo pipefail

PKGS=(
  build-essential g++ cmake ninja-build pkg-config make git
  libgtest-dev libgmock-dev googletest
  libgdal-dev gdal-bin libproj-dev proj-data proj-bin libsqlite3-dev sqlite3
  libopenscenegraph-dev openscenegraph libjpeg-dev libpng-dev
  libpolyclipping-dev libgeos-dev libtinyxml2-dev nlohmann-json3-dev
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

# npm packages come from their lock files, bounded in time: a registry that
# does not answer must not hold up the build. A folder is installed again when
# its lock file is newer than what was installed.
# npm_ci DIR SECONDS WHAT FAILURE-TEXT
npm_ci() {
  if [ ! -f "$1/node_modules/.package-lock.json" ] ||
     [ "$1/package-lock.json" -nt "$1/node_modules/.package-lock.json" ]; then
    echo "installing $3 (npm ci)"
    (cd "$1" && timeout "$2" npm ci --no-audit --no-fund --silent >/dev/null 2>&1) || echo "$4"
  fi
}

# The model export tests check their 3D Tiles output with npm's validators;
# without them the tests say so (and fail under CI).
npm_ci "$ROOT/tests/model_export/validators" 900 "the 3D Tiles and glTF validators" \
  "model export validators not installed (npm ci failed or timed out)"

# LAZ input goes through the toolbox's own decompressor over npm's laz-perf
# (tools/laszip); the build places it beside the executables.
npm_ci "$ROOT/tools/laszip" 300 "laz-perf for the LAZ decompressor" \
  "laz-perf not installed (npm ci failed or timed out): LAZ input will not work"
