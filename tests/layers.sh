#!/usr/bin/env bash
# Checks that the tree's #include "..." lines keep its layering (ctest
# Layers.IncludesPointDown runs it):
#
#   tests/layers.sh          check; prints one line per offending include and
#                            exits 1, or prints a one-line summary and exits 0
#   tests/layers.sh --dot    prints the folder-level include graph in Graphviz
#                            DOT, bottom up (tests/layers.sh --dot | dot -Tsvg);
#                            faults go to stderr and still set the exit status
#
# The folders, bottom up, and what each may include besides itself:
#   platform/include  libnorva's public headers      -
#   platform          libnorva's sources and private headers   platform/include
#   record 0, drawing 1, values 2, mouse 3, integration 4, class 5: the module's
#                     layers under source/tallybank/  lower-ranked layers and
#                     platform/include, but never norva_host.h (a host's header)
#   app/script        norva-run's script machinery   platform/include
#   app/serve/core    the browser view's socket-free core   app/script,
#                                                    platform/include
#   app/serve         the browser view's sockets and lifetime   app/serve/core,
#                                                    app/script, platform/include
#   app               norva-run's command line       app/serve, app/serve/core, app/script,
#                                                    platform/include
#   pd                the Pd bridge (and its tests)  platform/include
# and no include may fail to resolve to a file of source/, app/ or pd/. An include
# resolves as the compiler resolves it: against the including file's folder,
# then the include roots source/tallybank, source/platform/include,
# source/platform, app/script, app/serve, pd. Includes in <...> are the system's
# and are not looked at. The check reads lines that start with #include "...",
# so it also reads one inside a /* */ comment or an #if 0 block.
#
# Reads the files git knows (tracked, or new and not ignored) when run in a git
# checkout, else every file that find lists. Needs bash, git or find, and a
# POSIX awk (Debian's mawk will do).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
export LC_ALL=C

mode=check
case "${1-}" in
    "") ;;
    --dot) mode=dot ;;
    -h | --help) sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "${BASH_SOURCE[0]}"; exit 0 ;;
    *) echo "usage: tests/layers.sh [--dot]" >&2; exit 2 ;;
esac

if top=$(git rev-parse --show-toplevel 2>/dev/null) && [[ $top -ef . ]]; then
    listed=$(git ls-files --cached --others --exclude-standard -- source app pd)
else
    listed=$(find source app pd -type f)
fi
files=$(while IFS= read -r f; do [[ -f $f ]] && printf '%s\n' "$f"; done <<<"$listed" | sort -u)
if [[ -z $files ]]; then
    echo "layers: no files under source/, app/ or pd/ (run from a checkout of the tree)" >&2
    exit 2
fi

awk -v mode="$mode" '
function dir_of(p,   i) {
    for (i = length(p); i > 0; i--) if (substr(p, i, 1) == "/") return substr(p, 1, i - 1)
    return ""
}
# Folds "." and ".." out of a path; a path that climbs above the tree keeps a
# leading "..", so that it matches no file.
function normalize(p,   n, part, out, k, i, res) {
    n = split(p, part, "/"); k = 0
    for (i = 1; i <= n; i++) {
        if (part[i] == "" || part[i] == ".") continue
        if (part[i] == ".." && k > 0 && out[k] != "..") { k--; continue }
        out[++k] = part[i]
    }
    res = ""
    for (i = 1; i <= k; i++) res = res (i > 1 ? "/" : "") out[i]
    return res
}
function resolve(name, dir,   c, i) {
    if (substr(name, 1, 1) == "/") return ""
    c = normalize(dir "/" name)
    if (c in known) return c
    for (i = 1; i <= nroots; i++) {
        c = normalize(root[i] "/" name)
        if (c in known) return c
    }
    return ""
}
function after(p, prefix) {
    return index(p, prefix) == 1 ? substr(p, length(prefix) + 1) : ""
}
# The folder (layer) a file belongs to, or "" for a folder the check does not know.
function layer_of(p,   rest, i) {
    if ((rest = after(p, "source/tallybank/")) != "") {
        i = index(rest, "/")
        return (i && (substr(rest, 1, i - 1) in rank)) ? substr(rest, 1, i - 1) : ""
    }
    if (after(p, "source/platform/include/") != "") return "platform/include"
    if (after(p, "source/platform/") != "") return "platform"
    if (after(p, "app/script/") != "") return "app/script"
    if (after(p, "app/serve/core/") != "") return "app/serve/core"
    if (after(p, "app/serve/") != "") return "app/serve"
    if ((rest = after(p, "app/")) != "") return index(rest, "/") ? "" : "app"
    if (after(p, "pd/") != "") return "pd"
    return ""
}
function fault(text) { faults[++nfaults] = text }
function allow(a, list,   n, b, i) {
    n = split(list, b, " ")
    for (i = 1; i <= n; i++) ok[a, b[i]] = 1
}
function dot_node(a) {
    printf "    \"%s\" [label=\"%s\\n%d file(s), %d include(s) within\"];\n", a, a, files_in[a], within[a]
}

BEGIN {
    nfolders = split("platform/include platform record drawing values mouse integration class app/script app/serve/core app/serve app pd", folder, " ")
    nmod = split("record drawing values mouse integration class", mod, " ")
    for (i = 1; i <= nmod; i++) rank[mod[i]] = i - 1
    nroots = split("source/tallybank source/platform/include source/platform app/script app/serve pd", root, " ")

    for (i = 1; i <= nmod; i++) {
        for (j = 1; j <= i; j++) ok[mod[i], mod[j]] = 1
        ok[mod[i], "platform/include"] = 1
    }
    allow("platform/include", "platform/include")
    allow("platform", "platform platform/include")
    allow("app/script", "app/script platform/include")
    allow("app/serve/core", "app/serve/core app/script platform/include")
    allow("app/serve", "app/serve app/serve/core app/script platform/include")
    allow("app", "app app/serve app/serve/core app/script platform/include")
    allow("pd", "pd platform/include")

    nscan = 0
    while ((getline f < "-") > 0) {
        known[f] = 1
        if (f ~ /\.(c|cc|cpp|cxx|h|hh|hpp|hxx|ipp|inl|tpp)$/) scan[++nscan] = f
    }

    nincludes = 0
    for (k = 1; k <= nscan; k++) {
        f = scan[k]; la = layer_of(f); dir = dir_of(f)
        if (la == "")
            fault(f ": lies in no folder that tests/layers.sh knows (source/tallybank/{record,drawing,values,mouse,integration,class}, source/platform[/include], app[/script,/serve[/core]], pd)")
        else
            files_in[la]++
        ln = 0
        while ((r = (getline line < f)) > 0) {
            ln++
            sub(/\r$/, "", line)
            if (line !~ /^[ \t]*#[ \t]*include[ \t]*"/) continue
            rest = substr(line, index(line, "\"") + 1)
            q = index(rest, "\"")
            if (!q) { fault(f ":" ln ": an #include with no closing quote"); continue }
            name = substr(rest, 1, q - 1)
            nincludes++
            t = resolve(name, dir)
            if (t == "") { fault(f ":" ln " includes \"" name "\": resolves to no file of source/, app/ or pd/"); continue }
            if (la == "") continue
            lb = layer_of(t)
            if (lb == "") { fault(f ":" ln " includes " t ": " t " lies in no folder that tests/layers.sh knows"); continue }
            bad = 0
            if ((la in rank) && t == "source/platform/include/norva_host.h") {
                fault(f ":" ln " includes " t ": " la " may not include norva_host.h (a host header; the module includes norva.h)")
                bad = 1
            } else if (!((la, lb) in ok)) {
                fault(f ":" ln " includes " t ": " la " may not include " lb)
                bad = 1
            }
            if (la == lb) { within[la]++; continue }
            edges[la, lb]++
            if (bad) red[la, lb] = 1
            if (!((la, lb) in example)) example[la, lb] = f ":" ln
        }
        if (r < 0) fault(f ": cannot be read")
        close(f)
    }

    # Cycles among the folders: strip folders that include no live folder until
    # none is left; what stays holds a cycle, and every folder left includes
    # another one left, so a walk along such includes must close one.
    for (i = 1; i <= nfolders; i++) alive[folder[i]] = 1
    do {
        changed = 0
        for (i = 1; i <= nfolders; i++) {
            a = folder[i]
            if (!(a in alive)) continue
            sink = 1
            for (j = 1; j <= nfolders && sink; j++)
                if (j != i && (folder[j] in alive) && ((a, folder[j]) in edges)) sink = 0
            if (sink) { delete alive[a]; changed = 1 }
        }
    } while (changed)
    for (i = 1; i <= nfolders; i++) {
        if (!(folder[i] in alive)) continue
        n = 1; walk[1] = folder[i]; at[folder[i]] = 1
        while (1) {
            a = walk[n]; b = ""
            for (j = 1; j <= nfolders; j++)
                if (folder[j] != a && (folder[j] in alive) && ((a, folder[j]) in edges)) { b = folder[j]; break }
            if (b == "" || (b in at)) break
            walk[++n] = b; at[b] = n
        }
        text = "cycle among the folders: "
        for (j = at[b]; j <= n; j++) text = text walk[j] " -> "
        text = text b " ("
        for (j = at[b]; j <= n; j++)
            text = text (j > at[b] ? ", " : "") walk[j] " -> " (j < n ? walk[j + 1] : b) " at " example[walk[j], (j < n ? walk[j + 1] : b)]
        fault(text ")")
        break
    }

    for (i = 1; i <= nfaults; i++)
        if (mode == "dot") print faults[i] > "/dev/stderr"
        else print faults[i]

    if (mode == "dot") {
        print "// tallybank: the includes between folders, bottom up; an edge goes from the"
        print "// including folder to the included one, labelled with the count of includes."
        print "// Draw it: tests/layers.sh --dot | dot -Tsvg > layers.svg"
        print "digraph layers {"
        print "  rankdir=TB;"
        print "  node [shape=box, fontname=\"Helvetica\", fontsize=11];"
        print "  edge [fontname=\"Helvetica\", fontsize=10];"
        print "  subgraph cluster_libnorva {"
        print "    label=\"libnorva (source/platform)\";"
        dot_node("platform/include"); dot_node("platform")
        print "  }"
        print "  subgraph cluster_module {"
        print "    label=\"the tallybank module (source/tallybank)\";"
        for (i = 1; i <= nmod; i++) dot_node(mod[i])
        print "  }"
        print "  subgraph cluster_app {"
        print "    label=\"norva-run (app)\";"
        dot_node("app/script"); dot_node("app/serve"); dot_node("app")
        print "  }"
        dot_node("pd")
        for (i = 1; i <= nfolders; i++)
            for (j = 1; j <= nfolders; j++) {
                a = folder[i]; b = folder[j]
                if (!((a, b) in edges)) continue
                printf "  \"%s\" -> \"%s\" [label=\"%d\"%s];\n", a, b, edges[a, b], \
                    ((a, b) in red) ? ", color=red, fontcolor=red" : ""
            }
        print "}"
    } else if (nfaults == 0) {
        printf "layers: %d files, %d includes; each points down (platform/include < platform < record < drawing < values < mouse < integration < class; app/script < app/serve/core < app/serve < app; pd)\n", nscan, nincludes
    } else {
        printf "layers: %d fault(s) in %d files; the rules are at the top of tests/layers.sh\n", nfaults, nscan
    }
    exit (nfaults > 0 ? 1 : 0)
}
' <<<"$files"
