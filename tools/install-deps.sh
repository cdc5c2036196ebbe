#!/usr/bin/env bash
# Installs the Debian packages the program or its tests need, those missing only.
# Usage: tools/install-deps.sh [--tests]
set -euo pipefail

packages=(build-essential cmake pkg-config qt6-base-dev qt6-svg-dev help2man libxxhash-dev libacl1-dev
          libattr1-dev libenchant-2-dev libgit2-dev fonts-dejavu-core)
if [[ "${1:-}" == "--tests" ]]; then
    packages+=(xvfb xdotool xclip bindfs strace desktop-file-utils appstream clang-format clang
               libclang-rt-14-dev qt6-gtk-platformtheme dbus at-spi2-core python3 python3-dbus
               python3-gi acl devscripts lintian hunspell-en-us hunspell-de-de x11-apps syncthing)
fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
((${#missing[@]} == 0)) && exit 0

sudo=()
((EUID == 0)) || sudo=(sudo)
"${sudo[@]}" apt-get update -q
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q "${missing[@]}"
