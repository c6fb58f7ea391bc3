#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
set -euo pipefail

packages=(
    cmake ninja-build g++ g++-multilib clang pkg-config ccache
    googletest libgtest-dev libgmock-dev libbenchmark-dev
    zlib1g-dev libjsoncpp-dev libtinyxml-dev libzmq3-dev
    libavformat-dev libavcodec-dev libavutil-dev libswscale-dev
    libtomcrypt-dev libtommath-dev libutfcpp-dev libssl-dev openssl
    python3 python3-zmq curl ffmpeg iproute2 util-linux jq procps
    libxml2-utils python3-gi gir1.2-gupnp-1.6 gir1.2-gssdp-1.6
    edid-decode bats shellcheck
    udhcpd udhcpc iperf
    libpixman-1-dev libpng-dev libjpeg62-turbo-dev
    libfreetype-dev fonts-dejavu-core fonts-dejavu-extra
    libexpat1-dev
    gmediarender gstreamer1.0-plugins-base
    dvdauthor
    xfsprogs
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    SUDO=""
    [ "$(id -u)" -ne 0 ] && SUDO="sudo"
    export DEBIAN_FRONTEND=noninteractive
    $SUDO apt-get update -qq
    $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
