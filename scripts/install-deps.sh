#!/usr/bin/env bash
# Installs everything the build, the tests, the fuzz target and the benchmarks need (Debian 12, as root).
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends \
  build-essential cmake g++ pkg-config ca-certificates \
  libjpeg62-turbo-dev libpng-dev zlib1g-dev libdeflate-dev libzstd-dev libwebp-dev libheif-dev libjxl-dev libopenjp2-7-dev liblcms2-dev libtiff-dev libcairo2-dev libfontconfig-dev fonts-liberation2 \
  libgtest-dev libgmock-dev googletest libbenchmark-dev \
  qt6-base-dev libgl-dev xvfb xauth xdotool \
  clang libclang-rt-14-dev \
  imagemagick netpbm giflib-tools pngcheck libtiff-tools libjpeg-turbo-progs hyperfine ccache \
  graphviz time mate-backgrounds \
  python3-pil libimage-exiftool-perl icc-profiles-free libgs-common libgs10-common libemf-dev libmagickcore-6.q16-6-extra libwmf-bin gsfonts desktop-file-utils groff-base man-db dpkg-dev debootstrap libvips-tools parallel \
  libheif-examples libavif-bin webp libjxl-tools libopenjp2-tools \
  >/dev/null
