#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks to build, run and test Velmora. Cheap when all is there:
# apt runs only for missing packages, npm only when the lock file changed since the last install.
set -euo pipefail
cd "$(dirname "$0")/.."

APT_PACKAGES=(
  build-essential cmake pkg-config ninja-build
  libgtk-3-dev libwebkit2gtk-4.1-dev libbrotli-dev brotli nlohmann-json3-dev
  libcpp-httplib-dev libssl-dev libsodium-dev libsqlite3-dev libpq-dev postgresql libicu-dev
  libboost1.74-dev libcurl4-openssl-dev nginx
  libgtest-dev libgmock-dev clang-format clang-tidy
  chromium
  xvfb xauth x11-utils xdotool xclip dbus-x11 imagemagick
  libreoffice-writer-nogui fonts-noto-core poppler-utils libharfbuzz-bin libfribidi-bin
  wrk curl ca-certificates
)

missing=()
for p in "${APT_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# Node.js may come from elsewhere than Debian (the machine's own install): only ask apt when absent.
command -v node >/dev/null || missing+=(nodejs)
command -v npm >/dev/null || missing+=(npm)
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

stamp=node_modules/.velmora-lock
if [ ! -f "$stamp" ] || ! cmp -s package-lock.json "$stamp"; then
  echo "setup: npm ci"
  npm ci --no-audit --no-fund
  cp package-lock.json "$stamp"
fi
