# shellcheck shell=bash
# Sourced by the package tests: make_deb BUILD_DIR WORK_DIR builds the Debian package of a release
# build with CPack in WORK_DIR and prints its path.
make_deb() {
    cpack -G DEB -B "$2" --config "$1/CPackConfig.cmake" >"$2/cpack.log" 2>&1 ||
        { cat "$2/cpack.log" >&2; fail "cpack"; }
    local debs=("$2"/quorvix_*.deb)
    [[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || fail "expected one quorvix_*.deb, found: ${debs[*]}"
    echo "${debs[0]}"
}
