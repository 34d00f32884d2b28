#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, and only those
# that are missing, so repeated runs cost a dpkg query and nothing more.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache mold pkg-config
  nlohmann-json3-dev libfmt-dev libspdlog-dev
  libssl-dev uuid-dev libicu-dev libsqlite3-dev libcurl4-openssl-dev libre2-dev
  libgtest-dev libgmock-dev libbenchmark-dev zlib1g-dev
  libboost1.81-dev libboost-url1.81-dev libcli11-dev libargon2-dev
  libsimdjson-dev rapidjson-dev libmsgpuck-dev
  clang-19 libclang-rt-19-dev
  libsecret-1-dev
  git poppler-utils catdoc
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libx11-dev
  xvfb xauth dbus-x11 imagemagick
)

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
