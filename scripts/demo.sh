#!/usr/bin/env bash
# Installs what is needed, builds the programs and converts the sample picture shipped in
# samples/: half size, turned by 90 degrees, sepia, written as out/sample.png.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh
bash scripts/build.sh build
mkdir -p out
rm -f out/sample.png
build/apps/QuorvixTool -i samples/sample.jpg -o out/sample.png -s 50% -x s -r 90 -e s </dev/null
echo "Converted: $root/out/sample.png"
