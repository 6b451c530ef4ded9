#!/usr/bin/env bash
# Draws the build's libraries and programs with what each links into docs/architecture-targets.svg:
# cmake --graphviz writes the graph of a configured tree, Graphviz dot lays it out.
# Usage: architecture-graph.sh            regenerates the picture
#        architecture-graph.sh --check    fails when the committed picture is not the build's, or
#                                         when docs/architecture.md names a file that is gone
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
picture=$root/docs/architecture-targets.svg
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# cmake reads these settings from the build directory: one graph of the programs, our libraries
# and the system libraries they name, without what those pull in themselves (Qt's parts, the
# libraries behind pkg-config) and without the tests, benchmarks and fuzz target (left out of
# the configuration below).
cat >"$work/CMakeGraphVizOptions.cmake" <<'OPTIONS'
set(GRAPHVIZ_GRAPH_NAME "Quorvix")
set(GRAPHVIZ_GENERATE_PER_TARGET FALSE)
set(GRAPHVIZ_GENERATE_DEPENDERS FALSE)
set(GRAPHVIZ_CUSTOM_TARGETS FALSE)
set(GRAPHVIZ_IGNORE_TARGETS "Threads::Threads;Qt6::Core;Qt6::Gui;Qt6::moc;Qt6::Platform;OpenGL::.*;Wrap.*;/usr/.*")
OPTIONS
cmake -S "$root" -B "$work" -DQUORVIX_TESTS=OFF -DQUORVIX_BENCH=OFF -DQUORVIX_FUZZ=OFF -DQUORVIX_DESK=ON \
    --graphviz="$work/targets.dot" >/dev/null
dot -Tsvg "$work/targets.dot" >"$work/targets.svg"

if [[ ${1:-} == --check ]]; then
    if ! cmp -s "$work/targets.svg" "$picture"; then
        echo "docs/architecture-targets.svg is not current: run scripts/architecture-graph.sh" >&2
        exit 1
    fi
    # Every file the page names still exists (Xxx stands for a file yet to be written).
    stale=$(grep -o '`[A-Za-z0-9_./-]*/[A-Za-z0-9_./-]*`' "$root/docs/architecture.md" | tr -d '`' | sort -u |
        while read -r file; do [[ $file == *Xxx* || -e $root/$file ]] || echo "$file"; done)
    if [[ -n $stale ]]; then
        echo "docs/architecture.md names files that do not exist:" $stale >&2
        exit 1
    fi
    echo "architecture page current"
else
    cp "$work/targets.svg" "$picture"
    echo "wrote $picture"
fi
