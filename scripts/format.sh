#!/usr/bin/env bash
# Formats every tracked C++ file (git ls-files '*.cpp' '*.h') in place with
# clang-format and the repository's .clang-format.
#   --check   changes nothing: lists the files that do not match and exits 1
#             when any differ, 0 when none do.
# CLANG_FORMAT names another clang-format (default: clang-format, 14 on
# Debian 12, installed by scripts/setup.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

check=0
case ${1:-} in
"") ;;
--check) check=1 ;;
*) echo "usage: scripts/format.sh [--check]" >&2; exit 2 ;;
esac

clang_format=${CLANG_FORMAT:-clang-format}
if ! command -v "$clang_format" >/dev/null; then
    echo "format: $clang_format not found (./scripts/setup.sh installs it)" >&2
    exit 2
fi

files=()
while IFS= read -r -d '' f; do
    [[ -f $f ]] && files+=("$f")
done < <(git ls-files -z -- '*.cpp' '*.h')

if ((!check)); then
    ((${#files[@]})) && "$clang_format" -i --style=file "${files[@]}"
    exit 0
fi

differ=0
for f in "${files[@]}"; do
    if ! "$clang_format" --style=file "$f" | cmp -s - "$f"; then
        echo "$f"
        differ=$((differ + 1))
    fi
done
if ((differ)); then
    echo "format: $differ of ${#files[@]} files differ from clang-format (./scripts/format.sh formats them)" >&2
    exit 1
fi
