#!/usr/bin/env bash
# Installs the Debian package of a release build with apt-get into a clean, minimal Debian 12
# (debootstrap --variant=minbase, no recommended packages), so that only what the package declares
# comes along; checks that its files are in place, that QuorvixHush and QuorvixTool convert every
# input of the sample set, a set made from it by ImageMagick and metafiles with text exactly as the
# build tree does (both outputs decoded by Pillow), that QuorvixDesk starts, and that
# apt-get remove leaves nothing of the package behind.
# Usage: clean_install_test.sh BUILD_DIR SOURCE_DIR desk|nodesk
#
# The clean system is made once per machine and kept in $QUORVIX_CHROOT_CACHE (default
# /var/cache/quorvix/chroot, outside any build tree, so fresh clones share it), in a folder named
# after what it is made from; one without its "ready" stamp (cut short) or older than 30 days is
# made anew. Each run works on a copy. Packages apt downloads are kept in the cache's archives/.
# Mounts exist only in a private mount namespace per chroot command, so they vanish with it, also
# when the test is killed. Exits 77 (skipped) where this cannot run: not root, no debootstrap, no
# mount namespace, or the package registry out of reach.
set -euo pipefail
self=$(readlink -f "${BASH_SOURCE[0]}")
fail() { echo "FAIL: $*" >&2; exit 1; }
skip() { echo "SKIPPED: $*"; exit 77; }

# One command inside ROOT with proc, dev and the shared package cache mounted, in its own mount
# namespace; no standard input, a clean environment.
if [[ ${1-} == --in-root ]]; then
    root=$2 archives=$3
    shift 3
    mount -t proc proc "$root/proc"
    mount --bind /dev "$root/dev"
    mount --bind /dev/pts "$root/dev/pts"
    mount --bind "$archives" "$root/var/cache/apt/archives"
    trap 'umount "$root/var/cache/apt/archives" "$root/dev/pts" "$root/dev" "$root/proc"' EXIT
    status=0
    chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
        DEBIAN_FRONTEND=noninteractive "$@" </dev/null || status=$?
    exit $status
fi

build=$(readlink -f "$1") src=$(readlink -f "$2") desk=$3
suite=bookworm
mirror=${QUORVIX_DEBIAN_MIRROR:-http://deb.debian.org/debian}
security=${QUORVIX_DEBIAN_SECURITY:-http://deb.debian.org/debian-security}
cache=${QUORVIX_CHROOT_CACHE:-/var/cache/quorvix/chroot}

[[ $(id -u) == 0 ]] || skip "making and entering a clean Debian system needs root"
for tool in debootstrap chroot unshare flock; do
    command -v $tool >/dev/null || skip "$tool is not installed (scripts/install-deps.sh installs it)"
done
unshare --mount --propagation private true 2>/dev/null ||
    skip "no private mount namespace here (a container without CAP_SYS_ADMIN?)"
/usr/bin/python3 -c 'import sys, urllib.request; urllib.request.urlopen(sys.argv[1], timeout=20)' \
    "$mirror/dists/$suite/Release" 2>/dev/null || skip "the package registry $mirror is out of reach"

# Removes a tree, never crossing into anything mounted below it.
remove_tree() {
    if awk -v p="$1/" 'index($2, p) == 1 { found = 1 } END { exit !found }' /proc/self/mounts; then
        fail "something is mounted below $1; left in place"
    fi
    rm -rf --one-file-system -- "$1"
}
in_root() { unshare --mount --propagation private bash "$self" --in-root "$1" "$cache/archives" "${@:2}"; }
elapsed() { echo "$(( SECONDS - $1 )) s"; }

arch=$(dpkg --print-architecture)
recipe="v1 $suite minbase $arch $mirror $security"
base=$cache/$suite-minbase-$arch-$(sha256sum <<<"$recipe" | cut -c1-12)
mkdir -p "$cache/archives/partial" "$cache/work"
exec 9>"$cache/lock"
flock -x 9
# Leftovers of killed runs, bases of other recipes, and a base cut short or grown old go.
for dir in "$cache"/work/run-*; do
    if [[ -d $dir ]] && ! kill -0 "${dir##*-}" 2>/dev/null; then remove_tree "$dir"; fi
done
for dir in "$cache"/*-minbase-*; do
    [[ -d $dir ]] || continue
    if [[ $dir != "$base" || ! -f $dir/ready || -n $(find "$dir/ready" -mtime +30) ]]; then
        remove_tree "$dir"
    fi
done
if [[ ! -f $base/ready ]]; then
    started=$SECONDS
    echo "making the clean system once: $base"
    mkdir -p "$base"
    unshare --mount --propagation private debootstrap --variant=minbase "$suite" "$base/root" "$mirror" \
        >"$base/debootstrap.log" 2>&1 </dev/null || { tail -20 "$base/debootstrap.log" >&2; fail "debootstrap"; }
    cat >"$base/root/etc/apt/sources.list" <<EOF
deb $mirror $suite main
deb $mirror $suite-updates main
deb $security $suite-security main
EOF
    printf '#!/bin/sh\nexit 101\n' >"$base/root/usr/sbin/policy-rc.d"  # no services start
    chmod 755 "$base/root/usr/sbin/policy-rc.d"
    rm -f "$base/root/etc/resolv.conf"
    cp /etc/resolv.conf "$base/root/etc/resolv.conf"
    in_root "$base/root" apt-get update -q >"$base/update.log" 2>&1 || { cat "$base/update.log" >&2; fail "apt-get update"; }
    in_root "$base/root" apt-get clean
    touch "$base/ready"
    echo "clean system made in $(elapsed $started)"
fi

started=$SECONDS
work=$cache/work/run-$$
trap 'remove_tree "$work"' EXIT
mkdir -p "$work"
flock -s 9
cp -a "$base/root" "$work/root"
flock -u 9
root=$work/root
rm -f "$root/etc/resolv.conf"
cp /etc/resolv.conf "$root/etc/resolv.conf"

source "$(dirname "$self")/make_deb.sh"
deb=$(make_deb "$build" "$work")
mkdir -p "$root/tmp/qx/in" "$root/tmp/qx/out"
cp "$deb" "$root/tmp/qx/"

# Inputs: the sample set, the same picture written in the other input formats by ImageMagick (and
# JPEG-in-TIFF by tiffcp), and metafiles with text (the metafile benchmark's and one with every
# common face).
in=$root/tmp/qx/in
cp "$src"/samples/* "$in/"
sample=$src/samples/sample.jpg
convert "$sample" -resize 160x "$work/small.ppm"
while read -r name options; do
    # shellcheck disable=SC2086
    convert "$work/small.ppm" $options "$in/$name" || fail "convert $name"
done <<'EOF'
bmp.bmp
rle.bmp -compress RLE -colors 200
ico.ico -resize 48x48
gif.gif
png.png
alpha.png -alpha set -channel A -fx 0.5
tga.tga
tga-rle.tga -compress RLE
pcx.pcx
sgi.sgi
ppm.ppm
pgm.pgm -colorspace Gray
pbm.pbm -monochrome
psd.psd
tif.tif -compress None
tif-lzw.tif -compress LZW
tif-zip.tif -compress Zip
fax.tif -monochrome -compress Group4
EOF
tiffcp -c jpeg -r 16 "$in/tif.tif" "$in/tif-jpeg.tif"
/usr/bin/python3 "$src/bench/metafile/make_wmf.py" "$in/shapes-and-text.wmf" 600
/usr/bin/python3 "$src/tests/packaging/make_text_wmf.py" "$src" "$in/faces.wmf"
echo "clean system copied, package and inputs made in $(elapsed $started)"

# What of the package's paths the clean system already has (shared folders such as /usr/bin).
mapfile -t paths < <(dpkg-deb --fsys-tarfile "$deb" | tar -t | sed 's|^\./|/|; s|/$||' | grep -v '^$')
for path in "${paths[@]}"; do if [[ -e $root$path ]]; then echo "$path"; fi; done >"$work/before"

started=$SECONDS
exec 8>"$cache/archives.lock"  # one apt at a time in the shared package cache
flock -x 8
in_root "$root" apt-get update -q >"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; fail "apt-get update"; }
in_root "$root" apt-get install -y -q --no-install-recommends -o APT::Sandbox::User=root \
    "/tmp/qx/$(basename "$deb")" >>"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; fail "apt-get install"; }
in_root "$root" apt-get autoclean -q >>"$work/apt.log" 2>&1  # old versions leave the shared cache
flock -u 8
echo "apt-get install in $(elapsed $started): $(grep -c '^Setting up' "$work/apt.log") packages set up"

# Every file of the package is in place, among them the manual pages, and with the window its
# desktop entry and icons, whose theme is installed so that desktops find them.
for path in "${paths[@]}"; do [[ -e $root$path ]] || fail "not installed: $path"; done
want=(/usr/share/man/man1/QuorvixTool.1 /usr/share/man/man1/QuorvixHush.1)
if [[ $desk == desk ]]; then
    want+=(/usr/share/man/man1/QuorvixDesk.1 /usr/share/applications/quorvixdesk.desktop
           /usr/share/icons/hicolor/48x48/apps/quorvixdesk.png /usr/share/icons/hicolor/128x128/apps/quorvixdesk.png
           /usr/share/icons/hicolor/scalable/apps/quorvixdesk.svg /usr/share/icons/hicolor/index.theme)
fi
for path in "${want[@]}"; do [[ -f $root$path ]] || fail "missing after the install: $path"; done

# The same conversions in the build tree and in the clean system: every input to PNG, the sample
# also to the other output types.
{ for input in "$in"/*; do echo "$(basename "$input") png"; done; printf 'sample.jpg %s\n' bmp jpg gif; } >"$root/tmp/qx/jobs"
# Arguments: programs' folder, inputs, outputs, jobs; prints "OUTPUT STATUS" a job.
convert_all='while read -r name type; do
    "$1/QuorvixHush" -i "$2/$name" -o "$3/$name.$type" 2>"$3/$name.$type.err"; echo "$name.$type $?"
done <"$4"'
mkdir -p "$work/host"
bash -c "$convert_all" - "$build/apps" "$in" "$work/host" "$root/tmp/qx/jobs" >"$work/host.status"
in_root "$root" /bin/sh -c "$convert_all" - /usr/bin /tmp/qx/in /tmp/qx/out /tmp/qx/jobs >"$work/root.status"
if grep -v ' 0$' "$work/host.status" >&2; then fail "conversions failed in the build tree"; fi
diff "$work/host.status" "$work/root.status" >&2 || fail "exit statuses differ (build tree < > installed)"
while read -r out _; do
    cmp -s "$work/host/$out.err" "$root/tmp/qx/out/$out.err" ||
        fail "$out: standard error differs: $(cat "$root/tmp/qx/out/$out.err")"
done <"$work/host.status"
# QuorvixTool too, its wait for ENTER ended by the end of its input.
"$build/apps/QuorvixTool" -i "$in/sample.jpg" -o "$work/host/tool.png" </dev/null >/dev/null
in_root "$root" QuorvixTool -i /tmp/qx/in/sample.jpg -o /tmp/qx/out/tool.png >"$work/tool.log" 2>&1 ||
    { cat "$work/tool.log" >&2; fail "QuorvixTool"; }
/usr/bin/python3 - "$work/host" "$root/tmp/qx/out" <<'EOF' || fail "the installed package converts differently"
import os, sys
from PIL import Image, ImageChops, ImageStat
host, clean = sys.argv[1], sys.argv[2]
bad = 0
for name in sorted(n for n in os.listdir(host) if not n.endswith(".err")):
    a, b = (Image.open(os.path.join(d, name)).convert("RGBA") for d in (host, clean))
    if a.size != b.size:
        print(f"{name}: size {a.size} in the build tree, {b.size} installed"); bad += 1; continue
    if a.tobytes() != b.tobytes():
        diff = ImageChops.difference(a.convert("RGB"), b.convert("RGB"))
        count = sum(1 for p in diff.getdata() if p != (0, 0, 0))
        rmse = sum(v * v for v in ImageStat.Stat(diff).rms) ** 0.5 / 3 ** 0.5 / 2.55
        print(f"{name}: {count} pixels differ, RMSE {rmse:.2f} %"); bad += 1
sys.exit(bad > 0)
EOF
echo "$(( $(wc -l <"$work/host.status") + 1 )) conversions alike in the build tree and the clean system"

if [[ $desk == desk ]]; then
    # The window starts with the whole input folder in its list; the X11 platform plugin finds
    # every library it loads.
    in_root "$root" timeout 120 env QT_QPA_PLATFORM=offscreen QuorvixDesk --screenshot /tmp/qx/out/desk.png /tmp/qx/in \
        >"$work/desk.log" 2>&1 || { cat "$work/desk.log" >&2; fail "QuorvixDesk did not start and end"; }
    size=$(/usr/bin/python3 -c 'import sys; from PIL import Image; im = Image.open(sys.argv[1]); print(im.format, min(im.size) >= 200)' "$root/tmp/qx/out/desk.png")
    [[ $size == "PNG True" ]] || fail "window screenshot: $size"
    multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
    missing=$(in_root "$root" ldd "/usr/lib/$multiarch/qt6/plugins/platforms/libqxcb.so" | grep 'not found' || true)
    [[ -z $missing ]] || fail "the X11 platform plugin lacks: $missing"
fi

# apt-get remove takes every file and folder the package brought, except folders that packages
# it pulled in own as well, and its records.
in_root "$root" apt-get remove -y -q quorvix >"$work/remove.log" 2>&1 || { cat "$work/remove.log" >&2; fail "apt-get remove"; }
status=$(in_root "$root" dpkg-query -W -f='${db:Status-Abbrev}' quorvix 2>/dev/null || true)
[[ -z $status || $status == "un " || $status == "pn " ]] || fail "package state after remove: '$status'"
remaining=()
for path in "${paths[@]}"; do
    if [[ -e $root$path ]] && ! grep -qxF "$path" "$work/before"; then remaining+=("$path"); fi
done
if [[ ${#remaining[@]} -gt 0 ]]; then
    in_root "$root" dpkg-query -S "${remaining[@]}" >/dev/null 2>"$work/owners" || fail "left behind: $(cat "$work/owners")"
fi
left=$(find "$root" -path "$root/tmp" -prune -o -iname '*quorvix*' -print)
[[ -z $left ]] || fail "left behind: $left"
echo "clean install ok: $(basename "$deb")"
