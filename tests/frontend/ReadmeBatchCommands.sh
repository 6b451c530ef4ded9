#!/usr/bin/env bash
# Runs the folder-conversion commands that README.md marks "tested" on a small tree of pictures
# and checks their outputs (with ImageMagick's identify) and their exit statuses.
# Usage: ReadmeBatchCommands.sh README APPS_DIR
set -euo pipefail
readme=$1
apps=$(cd "$2" && pwd)
for tool in convert identify parallel; do
    command -v "$tool" >/dev/null || { echo "missing $tool: skipped"; exit 77; }
done

# The shell block that follows "<!-- tested: NAME -->".
block() {
    awk -v marker="<!-- tested: $1 -->" '
        $0 == marker { found = 1; next }
        found == 1 && /^```sh$/ { found = 2; next }
        found == 2 && /^```$/ { exit }
        found == 2 { print }' "$readme"
}

fail() { echo "FAIL: $*" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for name in xargs parallel; do
    command=$(block "$name")
    [ -n "$command" ] || fail "no block marked $name in $readme"
    echo "== $name: $command"

    tree=$work/$name
    mkdir -p "$tree/photos/sub/deeper" "$tree/photos/with space"
    convert -size 40x30 gradient:red-blue "$tree/photos/a.jpg"
    convert -size 40x30 gradient:red-blue "$tree/photos/sub/B.JPG"
    convert -size 40x30 gradient:red-blue "$tree/photos/sub/deeper/it's.jpg"
    convert -size 40x30 gradient:red-blue "$tree/photos/with space/c -d x.jpg"
    status=0
    (cd "$tree" && PATH=$apps:$PATH bash -c "$command") || status=$?
    [ "$status" = 0 ] || fail "$name ended with status $status"
    for out in a.png sub/B.png "sub/deeper/it's.png" "with space/c -d x.png"; do
        [ "$(identify -format '%m %wx%h' "$tree/photos/$out")" = "PNG 40x30" ] || fail "$name: $out"
    done
    for input in a.jpg sub/B.JPG "with space/c -d x.jpg"; do
        [ -f "$tree/photos/$input" ] || fail "$name deleted $input"
    done

    # A damaged picture makes the command fail; the others are still converted.
    rm -rf "$tree"
    mkdir -p "$tree/photos"
    convert -size 40x30 gradient:red-blue "$tree/photos/good.jpg"
    echo "not a picture" >"$tree/photos/bad.jpg"
    status=0
    (cd "$tree" && PATH=$apps:$PATH bash -c "$command") 2>/dev/null || status=$?
    [ "$status" != 0 ] || fail "$name reported success with a damaged picture"
    [ "$(identify -format '%m %wx%h' "$tree/photos/good.png")" = "PNG 40x30" ] || fail "$name: good.png"
    [ ! -e "$tree/photos/bad.png" ] || fail "$name wrote bad.png"

    # So does an output that exists already (there is no -ow): it is kept as it was.
    rm "$tree/photos/bad.jpg"
    echo "older" >"$tree/photos/good.png"
    status=0
    (cd "$tree" && PATH=$apps:$PATH bash -c "$command") 2>/dev/null || status=$?
    [ "$status" != 0 ] || fail "$name reported success without writing good.png"
    [ "$(cat "$tree/photos/good.png")" = older ] || fail "$name replaced good.png"
done
echo "README commands: OK"
