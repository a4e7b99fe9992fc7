#!/usr/bin/env bash
# Checks that the bridge's Norva side calls no C function of libnorva by name:
# in Pd's process such a name (gensym, outlet_float, ...) binds to Pd's own
# function, so that side reaches libnorva through its namespaced calls only.
# (The Pd side calls those names on purpose: they are Pd's.)
#
#   pd/tests/own_names.sh OBJECT_FILE... LIBNORVA
set -euo pipefail
libnorva=${*: -1}
objects=("${@:1:$#-1}")
# Unmangled names only: the C++ names of the host API are libnorva's alone.
wanted=$(nm --undefined-only "${objects[@]}" | awk 'NF >= 2 && $NF !~ /^_Z/ {print $NF}' | sort -u)
exported=$(nm -D --defined-only "$libnorva" | awk '$NF !~ /^_Z/ {print $NF}' | sort -u)
clash=$(comm -12 <(printf '%s\n' "$wanted") <(printf '%s\n' "$exported"))
if [[ -n $clash ]]; then
    echo "own_names: the Norva side calls C names of libnorva, which bind to Pd's in Pd:" $clash
    exit 1
fi
echo "own_names: $(wc -w <<<"$wanted") C names called, none of them libnorva's"
