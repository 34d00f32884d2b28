#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, and only those
# that are missing, so repeated runs cost a dpkg query and nothing more.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache mold pkg-config
  nlohmann-json3-dev libfmt-dev libspdlog-dev
  libssl-dev uuid-dev libicu-dev libsqlite3-dev libcurl4-openssl-dev libre2-dev
  libgtest-dev libgmock-dev libbenchmark-dev zlib1g-dev
  libboost1.81-dev libboost-url1.81-dev libcli11-dev libargon2-dev libqrencode-dev
  libsimdjson-dev rapidjson-dev libmsgpuck-dev libmimalloc-dev
  clang-19 libclang-rt-19-dev
  libsecret-1-dev
  git poppler-utils catdoc
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libx11-dev libxtst-dev
  xvfb xauth dbus-x11 imagemagick
  chromium
  tzdata
  prometheus
  libpsl-dev publicsuffix
  libyaml-cpp-dev
  tmux
)

# Node.js and npm build the dashboard and run its tests; a machine that has
# them already (from any source) keeps its own.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  PACKAGES+=(nodejs npm)
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "install-deps: installing ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The npm packages of the dashboard, the browser tests and the OpenAI client
# test, exactly as their lock files pin them. A folder is skipped when its
# node_modules was installed from the lock file it has now.
npm_ci() {
  local dir="$1"
  [ -f "$dir/package-lock.json" ] || return 0
  local stamp="$dir/node_modules/.installed-lock.sha256"
  local want
  want="$(sha256sum "$dir/package-lock.json" | cut -d' ' -f1)"
  if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then return 0; fi
  echo "install-deps: npm ci in ${dir#"$ROOT"/}"
  (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
  echo "$want" >"$stamp"
}

ROOT="$(cd "$(dirname "$0")/.." && pwd)"

# msgpack-cxx's headers, a benchmark-only peer of our MessagePack reader. Its
# Debian package depends on the distribution's default Boost, which conflicts
# with the Boost 1.81 the project builds with, so the package is unpacked into
# the build folder instead of installed (the benchmarks use it without Boost).
# A machine that cannot fetch it still builds: the benchmarks skip that peer.
msgpack_cxx_headers() {
  local dest="$ROOT/build/third_party/msgpack-cxx"
  [ -f "$dest/usr/include/msgpack.hpp" ] && return 0
  local tmp
  tmp="$(mktemp -d)"
  if (cd "$tmp" && apt-get download -qq libmsgpack-cxx-dev >/dev/null 2>&1); then
    mkdir -p "$dest"
    dpkg -x "$tmp"/libmsgpack-cxx-dev_*.deb "$dest"
    echo "install-deps: msgpack-cxx headers in ${dest#"$ROOT"/}"
  else
    echo "install-deps: msgpack-cxx not fetched; the codec benchmarks run without it"
  fi
  rm -rf "$tmp"
}
msgpack_cxx_headers
npm_ci "$ROOT/dashboard"
npm_ci "$ROOT/tests/browser"
npm_ci "$ROOT/tests/openai_client"
npm_ci "$ROOT/tests/schema_check"
npm_ci "$ROOT/tests/mcp_servers"
