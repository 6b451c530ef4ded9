#!/usr/bin/env bash
# The desktop entry validates without a remark, the manual pages format without a warning, a
# page that only points to another names an existing page, and the converter's manual has an
# entry for every option the command line recognises.
# Usage: documents_test.sh SOURCE_DIR
set -euo pipefail
src=$1
fail() { echo "FAIL: $*" >&2; exit 1; }

remarks=$(desktop-file-validate "$src/packaging/quorvixdesk.desktop" 2>&1) || fail "desktop entry: $remarks"
[[ -z $remarks ]] || fail "desktop entry: $remarks"

for page in "$src"/docs/man/*.1; do
    if grep -q '^\.so ' "$page"; then
        target=$(sed -n 's/^\.so man1\///p' "$page")
        [[ $(wc -l <"$page") -eq 1 && -f "$src/docs/man/$target" ]] || fail "$page: bad link to '$target'"
        continue
    fi
    warnings=$(groff -ww -z -man "$page" 2>&1) || fail "$page: groff failed: $warnings"
    [[ -z $warnings ]] || fail "$page: $warnings"
done

options=$(grep -o '{"-[a-z]*", &OptionWalk' "$src/engine/CommandLine.cpp" | sed 's/{"-\([a-z]*\)".*/\1/')
[[ -n $options ]] || fail "no options found in engine/CommandLine.cpp"
section=$(sed -n '/^\.SH OPTIONS/,/^\.SH /p' "$src/docs/man/QuorvixTool.1")
for option in $options; do
    grep -Eq "^\.(B|BI|BR) \\\\-$option( |$)" <<<"$section" || fail "QuorvixTool.1 does not describe -$option"
done
echo "documents ok"
