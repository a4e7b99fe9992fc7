// Interned symbols, their bound objects, and the host's table of common words.
// Symbols are made once and never freed, so a t_symbol* stays valid and
// comparable by identity for the whole process, on every thread.
#include <cstring>
#include <shared_mutex>
#include <string_view>
#include <unordered_map>

#include "internal.h"

namespace {

// Symbols, their bindings and the common-words table all rest on one idea: equal text gives one
// pointer. gensym passes its text to intern, which looks it up here under a shared lock and takes
// the exclusive lock only to add a new symbol; find_symbol and symbol_count just read. Bindings
// sit in a second table keyed by symbol pointer, with its own mutex, and no function here holds
// both locks at once. The common-words table is filled through gensym, so its entries are the same
// pointers a later gensym of the same word returns.
struct SymbolTable {
    std::shared_mutex mu;
    // Keys view the symbols' own text, which is never freed.
    std::unordered_map<std::string_view, t_symbol*> by_name;
    // The empty symbol, interned with the table itself: the answer of a
    // gensym that runs out of memory, and still the one "" of the process.
    t_symbol* empty = nullptr;
};

// Never destroyed: other threads (and late static destructors) may still
// intern symbols while the process exits. Made at the first gensym, before
// any memory can be made to fail, so the empty symbol is always there.
SymbolTable& table() {
    // The initialiser runs once even if several threads arrive together, so they all get the same
    // table with the empty symbol already in it.
    static SymbolTable* t = [] {
        auto* made = new SymbolTable;
        // Static because the symbol keeps pointing at this text after the lambda returns; the one
        // byte is the terminator.
        static char empty_text[] = "";
        made->empty = new t_symbol{empty_text};
        // The key is a view of length 0 with no data. Views compare by length and characters, so
        // gensym("") and gensym(nullptr) both find this entry and return the same pointer.
        made->by_name.emplace(std::string_view(), made->empty);
        return made;
    }();
    return *t;
}

// Maps a symbol to the object bound to it. Keying by pointer is enough because interning gives
// equal text one address. The table does not own the objects: it stores and compares the pointers,
// and never frees or dereferences them.
struct BindingTable {
    std::mutex mu;
    std::unordered_map<t_symbol*, void*> things;
};

// Allocated on first use and never deleted, so a bind or unbind made late in process exit still
// finds a live mutex and map.
BindingTable& bindings() {
    static BindingTable* b = new BindingTable;
    return *b;
}

// Returns the one symbol for this text, making it if needed. The match is on exact bytes, so
// "Bang" and "bang" are two symbols. May throw when memory runs out; gensym catches that before it
// can reach C callers.
t_symbol* intern(std::string_view text) {
    SymbolTable& t = table();
    {
        // Most calls should end here, where readers don't block each other. The inner block
        // matters: it releases the shared lock before the exclusive one is requested, since a
        // shared_mutex can't be upgraded and a thread holding it shared would block on itself.
        std::shared_lock<std::shared_mutex> read(t.mu);
        auto it = t.by_name.find(text);
        if (it != t.by_name.end()) return it->second;
    }
    std::unique_lock<std::shared_mutex> write(t.mu);
    auto it = t.by_name.find(text);  // another thread may have made it meanwhile
    if (it != t.by_name.end()) return it->second;
    // One byte more than the text, for the terminator: "bang" takes 5 bytes. The copy is needed
    // because the caller's buffer may change or go away after the call, while the symbol stays.
    char* storage = new char[text.size() + 1];
    if (!text.empty()) std::memcpy(storage, text.data(), text.size());  // gensym(null) has no data
    storage[text.size()] = '\0';
    t_symbol* s = new t_symbol{storage};
    // The key must view the symbol's own storage, not the caller's text, or it would dangle once
    // the caller's buffer is gone. Its length leaves out the terminator, so it equals a view made
    // from the same C string.
    t.by_name.emplace(std::string_view(storage, text.size()), s);
    return s;
}

}  // namespace

extern "C" {

// The text is read up to its first zero byte, and null counts as the empty string. No exception
// gets out through the C interface.
t_symbol* gensym(const char* s) {
    try {
        return intern(s ? std::string_view(s) : std::string_view());
    } catch (...) {
        // Out of memory while interning: the interned empty symbol is the
        // least harmful answer, and equal to every other "" by identity.
        return table().empty;
    }
}

// Does no translation: it returns the same pointer as gensym for the same text.
t_symbol* gensym_tr(const char* s) { return gensym(s); }

// Hands back the caller's own pointer, not a copy, so the result lives only as long as the
// argument. Null becomes a literal "", so the result is never null and must not be freed.
const char* str_tr(const char* s) { return s ? s : ""; }

// Binds the object to the symbol, replacing any earlier binding; a null object removes the binding
// instead. A null symbol is ignored.
void symbol_bind(t_symbol* s, void* obj) {
    if (!s) return;
    BindingTable& b = bindings();
    std::lock_guard<std::mutex> l(b.mu);
    try {
        // Null is never stored, so an entry in the map always means a real object, and
        // symbol_unbind_if with a null object always returns 0.
        if (obj)
            b.things[s] = obj;
        else
            b.things.erase(s);
    } catch (...) {
        // The binding is lost; nothing else is.
    }
}

// Removes the binding only if it still names this object, and returns 1 if it did. If A is bound
// and B then replaces it, A's call returns 0 and leaves B in place. Comparing and erasing under
// one lock keeps another thread from rebinding in between.
long symbol_unbind_if(t_symbol* s, void* obj) {
    if (!s) return 0;
    BindingTable& b = bindings();
    std::lock_guard<std::mutex> l(b.mu);
    auto it = b.things.find(s);
    if (it == b.things.end() || it->second != obj) return 0;
    b.things.erase(it);
    return 1;
}

// Returns null for a null symbol as well as for an unbound one. The lock covers the lookup alone,
// and the table does not keep the object alive, so the caller must ensure it still exists while
// using the result.
void* symbol_thing(t_symbol* s) {
    if (!s) return nullptr;
    BindingTable& b = bindings();
    std::lock_guard<std::mutex> l(b.mu);
    auto it = b.things.find(s);
    return it == b.things.end() ? nullptr : it->second;
}

}  // extern "C"

namespace norva::detail {

// Removes every binding to the object, since one object may be bound to several symbols. The map
// is keyed by symbol, so this has to walk all of it, with the lock held throughout.
void symbol_unbind_object(void* obj) {
    if (!obj) return;
    BindingTable& b = bindings();
    std::lock_guard<std::mutex> l(b.mu);
    for (auto it = b.things.begin(); it != b.things.end();) {
        // Erasing invalidates the current iterator, so the walk goes on from the one erase
        // returns; advancing in the loop header as well would skip an entry.
        if (it->second == obj)
            it = b.things.erase(it);
        else
            ++it;
    }
}

}  // namespace norva::detail

namespace {

// The words of the common-symbols table. Their positions are part of the
// host's interface (modules may read an entry by index), so the list is only
// ever extended, never reordered.
const char* const kCommonWords[NORVA_COMMON_SYMBOLS_COUNT] = {
    "about",      "above",      "absolute",  "accent",    "accept",     "access",    "action",
    "activate",   "active",     "adapt",     "add",       "address",    "adjust",    "after",
    "align",      "all",        "alpha",     "amount",    "anchor",     "angle",     "animate",
    "annotation", "any",        "anything",  "append",    "apply",      "arc",       "area",
    "argument",   "array",      "arrow",     "ascend",    "assign",     "assist",    "at",
    "atom",       "attach",     "attr",      "attribute", "audio",      "author",    "auto",
    "automatic",  "autoscroll", "axis",      "back",      "background", "backspace", "backward",
    "balance",    "bang",       "bar",       "base",      "beat",       "before",    "begin",
    "below",      "bend",       "between",   "bevel",     "bind",       "bit",       "black",
    "blank",      "blend",      "block",     "blue",      "body",       "bold",      "border",
    "bottom",     "bound",      "box",       "bracket",   "branch",     "break",     "bright",
    "bring",      "brown",      "buffer",    "build",     "bundle",     "button",    "byte",
    "cache",      "call",       "cancel",    "canvas",    "caption",    "capture",   "case",
    "category",   "cell",       "center",    "chain",     "change",     "channel",   "char",
    "check",      "child",      "choose",    "circle",    "class",      "clean",     "clear",
    "click",      "client",     "clip",      "clipboard", "clock",      "clone",     "close",
    "cluster",    "code",       "collapse",  "color",     "column",     "combine",   "command",
    "comment",    "common",     "compare",   "compile",   "complete",   "compress",  "concat",
    "connect",    "console",    "constant",  "contain",   "content",    "context",   "continue",
    "control",    "convert",    "copy",      "corner",    "count",      "cover",     "create",
    "crop",       "cross",      "current",   "cursor",    "curve",      "custom",    "cut",
    "cycle",      "dark",       "data",      "date",      "debug",      "decimal",   "decode",
    "default",    "defer",      "define",    "delay",     "delete",     "depth",     "descend",
    "describe",   "design",     "destroy",   "detach",    "device",     "dialog",    "dictionary",
    "digit",      "dim",        "direction", "disable",   "disconnect", "display",   "distance",
    "divide",     "document",   "done",      "double",    "down",       "drag",      "draw",
    "drop",       "dump",       "duplicate", "duration",  "dynamic",    "each",      "edge",
    "edit",       "effect",     "element",   "empty",     "enable",     "encode",    "end",
    "enter",      "entry",      "enum",      "equal",     "erase",      "error",     "escape",
    "event",      "every",      "exclude",   "execute",   "exit",       "expand",    "export",
    "expression", "extend",     "extra",     "face",      "fade",       "false",     "fast",
    "fetch",      "field",      "file",      "fill",      "filter",     "final",     "find",
    "first",      "fit",        "fix",       "flag",      "flat",       "flip",      "float",
    "flush",      "focus",      "fold",      "folder",    "font",       "format",    "forward",
    "frame",      "free",       "freeze",    "from",      "front",      "full",      "function",
    "gain",       "gap",        "gate",      "generate",  "get",        "global",    "goto",
    "gradient",   "graph",      "gray",      "green",     "grid",       "group",     "grow",
    "handle",     "hash",       "head",      "height",    "help",       "hidden",    "hide",
    "high",       "highlight",  "hint",      "history",   "hold",       "home",      "horizontal",
    "host",       "hover",      "icon",      "identity",  "ignore",     "image",     "import",
    "in",         "inactive",   "include",   "index",     "info",       "init",      "inlet",
    "input",      "insert",     "inside",    "inspect",   "install",    "instance",  "int",
    "integer",    "interval",   "invert",    "italic",    "item",       "join",      "jump",
    "keep",       "key",        "kind",      "label",     "large",      "last",      "layer",
    "layout",     "left",       "length",    "level",     "library",    "light",     "limit",
    "line",       "linear",     "link",      "list",      "listen",     "load",      "local",
    "lock",       "log",        "long",      "loop",      "low",        "main",      "make",
    "map",        "margin",     "mask",      "master",    "match",      "matrix",    "max",
    "maximum",    "measure",    "media",     "member",    "menu",       "merge",     "message",
    "meter",      "method",     "middle",    "min",       "minimum",    "mirror",    "missing",
    "mode",       "model",      "modify",    "module",    "monitor",    "more",      "mouse",
    "move",       "multiply",   "mute",      "name",      "native",     "negative",  "nest",
    "new",        "next",       "node",      "noise",     "none",       "normal",    "note",
    "notify",     "null",       "number",    "object",    "offset",     "on",        "once",
    "opacity",    "open",       "option",    "orange",    "order",      "orient",    "origin",
    "other",      "out",        "outlet",    "outline",   "output",     "outside",   "over",
    "overlay",    "owner",      "pad",       "page",      "paint",      "palette",   "pan",
    "panel",      "param",      "parameter", "parent",    "parse",      "paste",     "patch",
    "patcher",    "path",       "pattern",   "pause",     "peak",       "pending",   "period",
    "pick",       "pixel",      "place",     "play",      "plus",       "point",     "pointer",
    "poll",       "pop",        "position",  "post",      "precision",  "prefix",    "prepare",
    "preset",     "press",      "preview",   "previous",  "print",      "priority",  "private",
    "process",    "program",    "property",  "protect",   "proxy",      "pull",      "purple",
    "push",       "quality",    "query",     "queue",     "quit",       "radius",    "random",
    "range",      "rate",       "ratio",     "raw",       "read",       "ready",     "real",
    "rebuild",    "receive",    "record",    "rect",      "rectangle",  "red",       "redo",
    "redraw",     "reference",  "refresh",   "region",    "register",   "release",   "reload",
    "remove",     "rename",     "render",    "repeat",    "replace",    "reply",     "report",
    "request",    "reset",      "resize",    "resolve",   "resource",   "restore",   "result",
    "resume",     "retain",     "return",    "reverse",   "revert",     "right",     "role",
    "root",       "rotate",     "round",     "route",     "row",        "rule",      "run",
    "sample",     "save",       "scale",     "scan",      "scene",      "scope",     "screen",
    "script",     "scroll",     "search",    "second",    "section",    "select",    "selection",
    "send",       "sequence",   "serial",    "server",    "set",        "setting",   "shade",
    "shadow",     "shape",      "share",     "shift",     "show",       "shrink",    "side",
    "signal",     "signed",     "silent",    "simple",    "single",     "size",      "skip",
    "slice",      "slide",      "slider",    "slot",      "small",      "smooth",    "snap",
    "solid",      "sort",       "source",    "space",     "span",       "speed",     "split",
    "square",     "stack",      "start",     "state",     "static",     "status",    "step",
    "stop",       "store",      "stream",    "string",    "stroke",     "style",     "subject",
    "submit",     "subpatch",   "suffix",    "sum",       "support",    "surface",   "swap",
    "switch",     "symbol",     "sync",      "system",    "tab",        "table",     "tag",
    "target",     "task",       "template",  "tempo",     "temporary",  "test",      "text",
    "texture",    "thick",      "thin",      "thread",    "threshold",  "tick",      "tile",
    "time",       "timer",      "title",     "toggle",    "token",      "tool",      "top",
    "total",      "touch",      "trace",     "track",     "transform",  "translate", "transparent",
    "tree",       "trigger",    "trim",      "true",      "type",       "undo",      "unit",
    "unlock",     "unmute",     "up",        "update",    "upper",      "usage",     "user",
    "value",      "variable",   "vector",    "version",   "vertical",   "view",      "visible",
    "voice",      "volume",     "wait",      "warn",      "mark",       "watch",     "wave",
    "weight",     "white",      "width",     "window",    "word",       "wrap",      "write",
    "yellow",     "zero",       "zoom",
};

}  // namespace

// Every call returns the same table, which is never freed, so callers may keep the pointer and the
// entries in it.
extern "C" t_common_symbols_table* common_symbols_gettable(void) {
    // Built once on first use; a function-local static makes concurrent first
    // calls safe.
    static t_common_symbols_table* t = [] {
        auto* table = new t_common_symbols_table;
        // Entry i is the symbol for word i, which keeps the positions fixed. If the count were
        // raised without adding words, the remaining slots of the word list would be null and
        // gensym would give the empty symbol for them.
        for (int i = 0; i < NORVA_COMMON_SYMBOLS_COUNT; i++)
            table->entries[i] = gensym(kCommonWords[i]);
        return table;
    }();
    return t;
}

namespace norva {

// libnorva is linked -Bsymbolic, so this gensym is its own even in a process
// whose environment exports another.
t_symbol* intern(const char* name) { return gensym(name); }

// Looks the text up without interning it: null means no such symbol exists yet, and the table does
// not grow. Empty text is always found, since the table starts with that symbol. The result stays
// valid after the lock is released because symbols are never freed.
t_symbol* find_symbol(std::string_view text) {
    SymbolTable& t = table();
    std::shared_lock<std::shared_mutex> read(t.mu);
    auto it = t.by_name.find(text);
    return it == t.by_name.end() ? nullptr : it->second;
}

// Counts distinct symbols, including the empty one, so it is at least 1. It never goes down, as
// nothing removes entries, but other threads may add more as soon as the lock is released.
size_t symbol_count() {
    SymbolTable& t = table();
    std::shared_lock<std::shared_mutex> read(t.mu);
    return t.by_name.size();
}

}  // namespace norva
