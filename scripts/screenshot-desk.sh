#!/usr/bin/env bash
# Takes a screenshot of the QuorvixDesk window with a few pictures in its list, their thumbnails
# and the preview of the first one, under Xvfb, and writes it to docs/desk.png.
# Usage: scripts/screenshot-desk.sh [BUILD_DIR]    (default: build; configure with -DQUORVIX_DESK=ON)
# Needs: xvfb (xvfb-run), imagemagick (sample pictures).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
desk=$build/apps/QuorvixDesk
[[ -x $desk ]] || { echo "QuorvixDesk not found in $build/apps" >&2; exit 1; }
command -v xvfb-run >/dev/null || { echo "xvfb-run missing (apt-get install xvfb)" >&2; exit 1; }
[[ -x /usr/bin/convert ]] || { echo "ImageMagick missing (apt-get install imagemagick)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pictures="$work/Holiday pictures"
mkdir -p "$pictures"
/usr/bin/convert rose: -resize 800% "$pictures/rose garden.jpg"
/usr/bin/convert logo: "$pictures/logo.bmp"
/usr/bin/convert granite: -resize 1600x1200! "$pictures/granite.tga"
/usr/bin/convert wizard: "$pictures/wizard.jpg"

mkdir -p "$root/docs"
# Thumbnails from an empty cache, and no settings of the user's.
export XDG_CACHE_HOME=$work/cache XDG_CONFIG_HOME=$work/config
xvfb-run -a -s "-screen 0 1366x768x24" \
    "$desk" --screenshot "$root/docs/desk.png" "$pictures/rose garden.jpg" "$pictures/logo.bmp" \
    "$pictures/granite.tga" "$pictures/wizard.jpg"
echo "wrote $root/docs/desk.png"
