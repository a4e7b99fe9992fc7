#!/usr/bin/env bash
# The install as a module author meets it, in a temporary folder:
#   install.sh example BUILD SOURCE CXX  installs the build tree to a prefix,
#     builds examples/modules/dial against it with find_package(norva) and
#     installs it into the prefix's module folder, builds it again with
#     pkg-config, then runs the installed norva-run on the dial's script
#     (compared with its .expected output) and norva-validate on each build;
#   install.sh deb BUILD                 makes the Debian package, unpacks it
#     and runs its tools from there, away from the build tree;
#   install.sh man BUILD SOURCE          checks that each man page names every
#     option its tool's --help lists, so that neither drifts alone.
set -euo pipefail
mode=$1 build=$(cd "$2" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

fail() { echo "install.sh: $*" >&2; exit 1; }
# Runs a tool of an installed tree from a folder outside the build tree, so
# that nothing is found by being near it.
in_tmp() { (cd "$tmp" && "$@"); }

check_tools() {  # PREFIX
    local v
    v=$(in_tmp "$1/bin/norva-run" --version) || fail "norva-run --version failed"
    [[ $v == "norva-run "* ]] || fail "norva-run --version printed: $v"
    in_tmp "$1/bin/norva-validate" tallybank --level 1 --seed 1 >"$tmp/validate.log" ||
        { cat "$tmp/validate.log"; fail "the installed norva-validate fails tallybank"; }
    # tallybank is found in the tree's own module folder, with no --modules.
    [[ $(printf 'new A tallybank @size 2\nA list 0.5 1\n' | in_tmp "$1/bin/norva-run") == \
        "A out 0 list 0.5 1." ]] || fail "the installed norva-run does not run tallybank"
}

case $mode in
example)
    source=$(cd "$3" && pwd) cxx=$4
    prefix=$tmp/prefix dial=$source/examples/modules/dial
    cmake --install "$build" --prefix "$prefix" >/dev/null
    for h in "$prefix"/include/norva/*; do
        [[ $(basename "$h") == norva*.h ]] || fail "not a public header: $h"
    done
    [[ -L $prefix/lib/libnorva.so && -e $prefix/lib/libnorva.so.0 ]] ||
        fail "libnorva is not installed with its SOVERSION"
    for page in norva-run norva-validate; do
        [[ -s $prefix/share/man/man1/$page.1 ]] || fail "no man page for $page"
    done
    # Moved after the install: the tree must not depend on where it was put.
    mv "$prefix" "$tmp/moved" && prefix=$tmp/moved
    check_tools "$prefix"

    cmake -S "$dial" -B "$tmp/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" \
        -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=Release >"$tmp/cmake.log" 2>&1 ||
        { cat "$tmp/cmake.log"; fail "configuring the example with find_package(norva) failed"; }
    cmake --build "$tmp/cmake-build" >"$tmp/build.log" 2>&1 ||
        { cat "$tmp/build.log"; fail "building the example with CMake failed"; }
    cmake --install "$tmp/cmake-build" >/dev/null
    [[ -f $prefix/lib/norva/modules/dial.so ]] || fail "dial.so is not in the module folder"

    mkdir "$tmp/pc-build"
    PKG_CONFIG_PATH=$prefix/lib/pkgconfig make -s -C "$dial" OUT="$tmp/pc-build" CXX="$cxx" \
        >"$tmp/make.log" 2>&1 || { cat "$tmp/make.log"; fail "building with pkg-config failed"; }
    [[ $(PKG_CONFIG_PATH=$prefix/lib/pkgconfig pkg-config --variable=moduledir norva) -ef \
        $prefix/lib/norva/modules ]] || fail "norva.pc names another module folder"

    # The CMake build from the installed module folder, the pkg-config one by
    # --modules, which is searched first.
    for modules in "" "--modules $tmp/pc-build"; do
        # shellcheck disable=SC2086
        in_tmp "$prefix/bin/norva-run" $modules "$dial/dial.txt" >"$tmp/out" ||
            fail "norva-run $modules failed on dial.txt"
        diff -u "$dial/dial.expected" "$tmp/out" || fail "dial.txt printed otherwise ($modules)"
        # shellcheck disable=SC2086
        in_tmp "$prefix/bin/norva-validate" dial $modules --level 2 --seed 1 >"$tmp/validate.log" ||
            { cat "$tmp/validate.log"; fail "norva-validate fails the dial ($modules)"; }
    done
    ;;
deb)
    command -v dpkg-deb >/dev/null || { echo "no dpkg-deb: not a Debian system"; exit 0; }
    (cd "$tmp" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/pkg") \
        >"$tmp/cpack.log" 2>&1 || { cat "$tmp/cpack.log"; fail "cpack -G DEB failed"; }
    deb=$(ls "$tmp"/pkg/*.deb)
    depends=$(dpkg-deb -f "$deb" Depends)
    [[ $depends == *libcairo2* && $depends == *libstdc++6* ]] ||
        fail "the package's Depends misses the libraries it links: $depends"
    dpkg-deb -x "$deb" "$tmp/root"
    [[ -f $tmp/root/usr/lib/norva/modules/tallybank.so ]] || fail "the package has no module"
    check_tools "$tmp/root/usr"
    ;;
man)
    source=$(cd "$3" && pwd)
    for tool in norva-run norva-validate; do
        # The page's text with roff's escaped hyphens as plain ones.
        page=$(sed 's/\\-/-/g' "$source/docs/man/$tool.1")
        for opt in $("$build/bin/$tool" --help | grep -oE -- '--[a-z][a-z-]*' | sort -u); do
            grep -qF -- "$opt" <<<"$page" || fail "docs/man/$tool.1 does not name $opt"
        done
    done
    ;;
*) fail "unknown mode $mode" ;;
esac
echo "install.sh $mode: ok"
