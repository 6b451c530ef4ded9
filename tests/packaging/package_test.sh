#!/usr/bin/env bash
# Builds the Debian package of a release build, checks its file list and declared dependencies,
# unpacks it into a throw-away root and converts the sample picture with the unpacked QuorvixHush.
# Usage: package_test.sh BUILD_DIR SOURCE_DIR desk|nodesk
set -euo pipefail
build=$1 src=$2 desk=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

source "$(dirname "${BASH_SOURCE[0]}")/make_deb.sh"
deb=$(make_deb "$build" "$work")

# Every file and link the package installs, and nothing else.
expected=(/usr/bin/QuorvixHush /usr/bin/QuorvixTool
          /usr/share/man/man1/QuorvixHush.1 /usr/share/man/man1/QuorvixTool.1
          /usr/share/bash-completion/completions/QuorvixHush
          /usr/share/bash-completion/completions/QuorvixTool)
if [[ $desk == desk ]]; then
    expected+=(/usr/bin/QuorvixDesk /usr/share/applications/quorvixdesk.desktop
               /usr/share/icons/hicolor/128x128/apps/quorvixdesk.png
               /usr/share/icons/hicolor/48x48/apps/quorvixdesk.png
               /usr/share/icons/hicolor/scalable/apps/quorvixdesk.svg
               /usr/share/man/man1/QuorvixDesk.1)
fi
actual=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sed 's|^\./|/|' | sort)
want=$(printf '%s\n' "${expected[@]}" | sort)
[[ $actual == "$want" ]] || fail "file list differs:"$'\n'"$(diff <(echo "$want") <(echo "$actual"))"

# Every shared library that an installed program links or opens on first use (named in the
# build's platform/LibraryNames.h) comes from a declared package.
dpkg -x "$deb" "$work/root"
bin=$work/root/usr/bin
depends=$(dpkg-deb -f "$deb" Depends)
needed=(libjpeg62-turbo libpng16-16 fonts-liberation2 fonts-urw-base35)
[[ $desk == desk ]] && needed+=(hicolor-icon-theme)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
lazy=$(sed -n 's/.*= "\(lib[^"]*\)";/\1/p' "$build/generated/platform/LibraryNames.h")
[[ -n $lazy ]] || fail "no library names in $build/generated/platform/LibraryNames.h"
for library in $lazy $(for program in "$bin"/*; do readelf -d "$program"; done |
                       sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort -u); do
    owner=$(dpkg -S "*/$multiarch/$library" 2>/dev/null | head -1 | cut -d: -f1) || true
    [[ -n $owner ]] || fail "no package provides $library"
    needed+=("$owner")
done
declared=$(tr ',' '\n' <<<"$depends" | awk '{print $1}')
for package in $(printf '%s\n' "${needed[@]}" | sort -u); do
    grep -qxF "$package" <<<"$declared" || fail "Depends lacks $package: $depends"
done
[[ $(dpkg-deb -f "$deb" Package) == quorvix ]] || fail "package name"

# The unpacked converter works from its installed place.
for program in QuorvixHush QuorvixTool; do [[ -x $bin/$program ]] || fail "$program not executable"; done
"$bin/QuorvixHush" -i "$src/samples/sample.jpg" -o "$work/half.png" -s 50% || fail "QuorvixHush exited with $?"
read -r width height < <(/usr/bin/python3 -c 'import sys; from PIL import Image; im = Image.open(sys.argv[1]); print(*im.size)' "$src/samples/sample.jpg")
size=$(/usr/bin/python3 -c 'import sys; from PIL import Image; im = Image.open(sys.argv[1]); im.load(); print(im.format, *im.size)' "$work/half.png")
[[ $size == "PNG $(( (width + 1) / 2 )) $(( (height + 1) / 2 ))" ]] || fail "half-size PNG expected, got: $size"
# bash-completion finds each program's completion by the program's name.
for program in QuorvixHush QuorvixTool; do
    bash --norc --noprofile -c 'source "$0" && complete -p "$1"' \
        "$work/root/usr/share/bash-completion/completions/$program" "$program" >/dev/null || fail "completion of $program"
done
if [[ $desk == desk ]]; then
    desktop-file-validate "$work/root/usr/share/applications/quorvixdesk.desktop" || fail "desktop entry"
    # The window starts the QuorvixHush of its own directory.
    [[ -x $bin/QuorvixDesk ]] || fail "QuorvixDesk not executable"
fi
echo "package ok: $(basename "$deb")"
