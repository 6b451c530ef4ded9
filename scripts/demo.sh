#!/usr/bin/env bash
# Installs what is needed, builds the programs and converts the sample picture shipped in
# samples/: half size, turned by 90 degrees, sepia, written as out/sample.bmp.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh
bash scripts/build.sh build -DQUORVIX_TESTS=OFF
mkdir -p out
rm -f out/sample.bmp
build/apps/QuorvixTool -i samples/sample.jpg -o out/sample.bmp -s 50% -x s -r 90 -e s </dev/null
echo "Converted: $root/out/sample.bmp"
