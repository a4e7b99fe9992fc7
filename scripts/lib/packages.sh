# shellcheck shell=bash
# Installs the Debian packages a script needs, only those missing. A script
# sources it from the repository's root (the scripts cd there first):
#
#     source scripts/lib/packages.sh
#     install_packages --log setup cmake ninja-build ...
#
# install_packages [--log PREFIX] [--with-recommends] PACKAGE...
#   PACKAGE       a Debian package, missing unless dpkg knows it as installed;
#   COMMAND=PACKAGE  the package is missing when COMMAND is not on PATH (for
#                 tools a machine may have from elsewhere, such as node and npm
#                 from another Node.js package);
#   --log PREFIX  the word before "installing ..." (default: the script's name);
#   --with-recommends  installs the packages' recommended packages too (by
#                 default they are left out, --no-install-recommends).
# Runs apt-get as root, through sudo when not root, without questions
# (DEBIAN_FRONTEND=noninteractive), and apt-get update once per script.

_packages_updated=

install_packages() {
    local prefix recommends=(--no-install-recommends) missing=() p
    prefix=$(basename "$0" .sh)
    while (($#)); do
        case $1 in
        --log) prefix=$2; shift 2 ;;
        --with-recommends) recommends=(); shift ;;
        --) shift; break ;;
        *) break ;;
        esac
    done
    for p in "$@"; do
        if [[ $p == *=* ]]; then
            command -v "${p%%=*}" >/dev/null || missing+=("${p#*=}")
        elif ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$p")
        fi
    done
    ((${#missing[@]})) || return 0

    echo "$prefix: installing ${missing[*]}"
    local sudo=()
    if [[ $(id -u) -ne 0 ]]; then sudo=(sudo); fi
    export DEBIAN_FRONTEND=noninteractive
    if [[ -z $_packages_updated ]]; then
        "${sudo[@]}" apt-get update
        _packages_updated=1
    fi
    "${sudo[@]}" apt-get install -y "${recommends[@]}" "${missing[@]}"
}
