#!/usr/bin/env bash
# The install as a module author meets it, in a temporary folder:
#   install.sh example BUILD SOURCE CXX  installs the build tree to a prefix,
#     builds examples/modules/dial against it with find_package(norva) and
#     installs it into the prefix's module folder, builds it again with
#     pkg-config, then runs the installed norva-run on the dial's script
#     (compared with its .expected output) and norva-validate on each build;
#   install.sh deb BUILD SOURCE          builds the Debian packages with
#     dpkg-buildpackage from a copy of SOURCE, checks them with lintian, installs
#     them with dpkg into a throwaway root, runs the tools and builds a module
#     there both ways, then removes them and checks nothing is left (exit 77,
#     a skip, where debhelper or lintian is missing);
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
    # The packages as Debian builds them, from a copy of the source tree, then
    # installed with dpkg into a throwaway root, used there, and removed.
    source=$(cd "$3" && pwd)
    for tool in dpkg-buildpackage dh fakeroot lintian; do
        command -v $tool >/dev/null || {
            echo "install.sh deb: skipped: no $tool (scripts/setup.sh installs it)"; exit 77; }
    done
    mkdir "$tmp/src"
    (cd "$source" && git ls-files --cached --others --exclude-standard -z) |
        (cd "$source" && xargs -0 cp --parents -t "$tmp/src")
    (cd "$tmp/src" && DEB_BUILD_OPTIONS="nocheck parallel=$(($(nproc) < 8 ? $(nproc) : 8))" \
        dpkg-buildpackage -b -us -uc) >"$tmp/build.log" 2>&1 ||
        { tail -40 "$tmp/build.log"; fail "dpkg-buildpackage failed"; }
    changes=$(ls "$tmp"/tallybank_*.changes)
    debs=()
    for deb in "$tmp"/*.deb; do [[ $deb == *-dbgsym_* ]] || debs+=("$deb"); done
    ((${#debs[@]} == 5)) || fail "expected 5 packages, got: ${debs[*]}"
    ls "$tmp"/*-dbgsym_*deb >/dev/null || fail "no debug symbol packages"

    # No error and no warning, pedantic tags included; what is left is info.
    lintian --pedantic --info "$changes" >"$tmp/lintian.log" 2>&1 || true
    cat "$tmp/lintian.log"
    if grep -E '^(E|W): ' "$tmp/lintian.log"; then fail "lintian reports errors or warnings"; fi

    root=$tmp/root
    mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
    touch "$root/var/lib/dpkg/status"
    # The libraries they need (libc, Cairo, Pd) are this machine's.
    dpkg_root() { dpkg --root="$root" --force-not-root --force-depends --log=/dev/null "$@"; }
    dpkg_root -i "${debs[@]}" >"$tmp/dpkg.log" 2>&1 || { cat "$tmp/dpkg.log"; fail "dpkg -i failed"; }
    multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
    libdir=$root/usr/lib/$multiarch
    for f in "$libdir/libnorva.so.0" "$libdir/libnorva.so" "$libdir/pkgconfig/norva.pc" \
        "$libdir/cmake/norva/norvaConfig.cmake" "$libdir/norva/modules/tallybank.so" \
        "$root/usr/include/norva/norva.h" "$root/usr/share/man/man1/norva-run.1.gz" \
        "$root/usr/share/man/man3/norva.3.gz" "$root/usr/lib/pd/extra/norva/norva.pd_linux"; do
        [[ -e $f ]] || fail "not installed: ${f#"$root"}"
    done
    # One copy of libnorva and of the module, whatever the Pd package holds.
    [[ $(find "$root" -name 'libnorva.so*' -type f | wc -l) == 1 &&
        $(find "$root" -name tallybank.so | wc -l) == 1 ]] || fail "a second copy is installed"
    grep -q "^prefix=/usr$" "$libdir/pkgconfig/norva.pc" || fail "norva.pc names another prefix"

    export LD_LIBRARY_PATH=$libdir
    check_tools "$root/usr"
    dial=$source/examples/modules/dial
    cmake -S "$dial" -B "$tmp/cmake-build" -DCMAKE_PREFIX_PATH="$root/usr" \
        -DCMAKE_BUILD_TYPE=Release >"$tmp/cmake.log" 2>&1 ||
        { cat "$tmp/cmake.log"; fail "find_package(norva) against the packages failed"; }
    cmake --build "$tmp/cmake-build" >"$tmp/cmake.log" 2>&1 ||
        { cat "$tmp/cmake.log"; fail "building the dial against the packages failed"; }
    mkdir "$tmp/pc-build"
    PKG_CONFIG_SYSROOT_DIR=$root PKG_CONFIG_LIBDIR=$libdir/pkgconfig \
        make -s -C "$dial" OUT="$tmp/pc-build" >"$tmp/make.log" 2>&1 ||
        { cat "$tmp/make.log"; fail "building the dial with pkg-config failed"; }
    for built in "$tmp/cmake-build" "$tmp/pc-build"; do
        in_tmp "$root/usr/bin/norva-run" --modules "$built" "$dial/dial.txt" >"$tmp/out" ||
            fail "the installed norva-run fails the dial of $built"
        diff -u "$dial/dial.expected" "$tmp/out" || fail "dial.txt printed otherwise ($built)"
        in_tmp "$root/usr/bin/norva-validate" dial --modules "$built" --level 1 --seed 1 \
            >"$tmp/validate.log" || { cat "$tmp/validate.log"; fail "the dial fails validation"; }
    done
    unset LD_LIBRARY_PATH

    # Removed, nothing is left: no file, and no package even in state "rc".
    dpkg_root -r libnorva0 libnorva-dev norva-tools tallybank pd-tallybank >"$tmp/dpkg.log" 2>&1 ||
        { cat "$tmp/dpkg.log"; fail "dpkg -r failed"; }
    left=$(find "$root" -path "$root/var/lib/dpkg" -prune -o ! -type d -print)
    [[ -z $left ]] || fail "left behind after dpkg -r: $left"
    known=$(dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${db:Status-Abbrev} ${Package}\n' \
        2>/dev/null | grep -v '^un ' || true)
    [[ -z $known ]] || fail "packages still known after dpkg -r: $known"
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
