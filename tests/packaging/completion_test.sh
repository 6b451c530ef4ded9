#!/usr/bin/env bash
# The bash completion of the converters, loaded in a non-interactive bash: it is registered for
# both programs, offers the options and the value types that the program's --help lists, the
# fixed values of -x and -bit, and picture files (by extension, in any letter case) for -i and -o.
# Usage: completion_test.sh SOURCE_DIR QUORVIXHUSH
set -euo pipefail
src=$1 hush=$2
completion=$src/packaging/bash-completion/QuorvixTool
fail() { echo "FAIL: $*" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Candidates for the command line "$@", the last word being completed, one per line, sorted.
complete_line() {
    (cd "$work" && bash --norc --noprofile -c '
        source "$0"
        COMP_WORDS=("$@")
        COMP_CWORD=$(($# - 1))
        _quorvix_converter
        printf "%s\n" "${COMPREPLY[@]}"' "$completion" "$@") | sort
}
expect() {
    local want=$1; shift
    local got
    got=$(complete_line "$@")
    [[ $got == "$(tr ' ' '\n' <<<"$want" | sort)" ]] || fail "'$*': expected [$want], got [$(echo $got)]"
}

registered=$(bash --norc --noprofile -c 'source "$0" && complete -p QuorvixTool QuorvixHush' "$completion") ||
    fail "complete -p: $registered"
[[ $registered == $'complete -F _quorvix_converter QuorvixTool\ncomplete -F _quorvix_converter QuorvixHush' ]] ||
    fail "registration: $registered"

# Options and types as the program's help names them.
help=$("$hush" --help)
options=$(sed -n '/^Options:/,/^$/p' <<<"$help" | grep -oE '^  -[a-z-]+|, --?[a-z-]+' | grep -oE -- '-.*' | sort -u)
[[ -n $options ]] || fail "no options in the help"
[[ $(complete_line QuorvixTool '') == "$options" ]] || fail "options differ from the help: $(complete_line QuorvixTool '' | tr '\n' ' ')"
types() { sed -n "/^$1/,/^[^ ]/{/^  /p}" <<<"$help" | tr ' ' '\n' | grep . | sort; }
listed() { bash --norc --noprofile -c 'source "$0"; tr " " "\n" <<<"${!1}" | sort' "$completion" "$1"; }
[[ $(listed _quorvix_input_types) == "$(types 'Input types')" ]] || fail "input types differ from the help"
[[ $(listed _quorvix_output_types) == "$(types 'Output types')" ]] || fail "output types differ from the help"

expect '--help --version' QuorvixHush --
expect '-o -ow' QuorvixHush -i a.png -o
expect 's c sp cp' QuorvixHush -x ''
expect 's sp' QuorvixTool -i a.png -x s
expect '1 4 8 15 16 24 32' QuorvixHush -bit ''
expect '1 15 16' QuorvixHush -bit 1
expect '' QuorvixHush -s ''

mkdir "$work/sub dir"
touch "$work/a b.PNG" "$work/c.txt" "$work/d.Tiff" "$work/e.webp" "$work/f.JPEG" "$work/noextension"
[[ $(complete_line QuorvixHush -i '') == $'a b.PNG\nd.Tiff\ne.webp\nf.JPEG\nsub dir' ]] || fail "-i: $(complete_line QuorvixHush -i '')"
[[ $(complete_line QuorvixHush -o '') == $'a b.PNG\nd.Tiff\ne.webp\nf.JPEG\nsub dir' ]] || fail "-o: $(complete_line QuorvixHush -o '')"
[[ $(complete_line QuorvixTool -i d) == d.Tiff ]] || fail "-i d: $(complete_line QuorvixTool -i d)"
echo "completion ok"
