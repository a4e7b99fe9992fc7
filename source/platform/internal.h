// Internal records of the host layer, shared by its source files and by no one
// else. The C headers keep these opaque; here they are plain C++ structs whose
// host-made objects start with a t_object header, so that module code can hand
// them back to host calls.
#ifndef NORVA_INTERNAL_H
#define NORVA_INTERNAL_H

#ifndef NORVA_INTERNAL_ACCESS
#error "a private header of libnorva: modules include only norva.h"
#endif

#include <atomic>
#include <bit>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "norva.h"
#include "norva_host.h"

namespace norva::detail {

using PropList = std::vector<std::pair<t_symbol*, std::vector<t_atom>>>;

// A host object's pointer method, reached through object_method_imp.
using PtrMethod = void* (*)(t_object* x, void* a, void* b, void* c, void* d);

// An entry of a class's "methods" table; an object so that properties
// ("undocumented", "invisible", "obsolete") can be added to it.
struct MethodEntry {
    t_object ob;
    t_symbol* name = nullptr;
    method fn = nullptr;
    long sig = 0;
    PropList props;
};

// An attribute of a class: bound to a field (offset >= 0) or to none.
struct Attribute {
    t_object ob;
    t_symbol* name = nullptr;
    t_symbol* type = nullptr;  // "atom_long", "long", "char", "float64", "atom", "symbol"
    long flags = 0;
    attr_getter get = nullptr;  // null: the host's default
    attr_setter set = nullptr;  // null: the host's default
    long offset = -1;           // byte offset of the field, -1 for none
    long count = 1;             // elements of the field (arrays of fixed length)
    PropList props;             // in order of registration
    bool clip = false;          // a clip filter is installed
    double clip_min = 0, clip_max = 0;
    bool use_min = false, use_max = false;
    bool style = false;             // a style colour: default from the host's style
    t_symbol* style_map = nullptr;  // the style colour it reads, null: its own name
    t_symbol* alias_of = nullptr;   // for a style alias: the attribute it sets
};

// Values of a holder attribute made by attribute_new_format (sticky values).
struct ValueHolder {
    t_object ob;
    t_symbol* name = nullptr;
    std::vector<t_atom> value;
};

// Values by symbol, open-addressed on the symbol's address (symbols are
// interned, so the address is the identity). Every sent message looks its
// selector up in one: a probe costs a multiply and a compare, where a lookup
// in std::unordered_map divides by its bucket count.
class SymbolIndex {
public:
    t_object* find(t_symbol* key) const {
        if (slots_.empty() || !key) return nullptr;
        for (size_t i = home(key);; i = (i + 1) & (slots_.size() - 1)) {
            const Slot& s = slots_[i];
            if (s.key == key) return s.value;
            if (!s.key) return nullptr;
        }
    }
    // Makes room so that the next put cannot allocate; may throw bad_alloc,
    // leaving the index as it was.
    void reserve_one_more() {
        if ((count_ + 1) * 2 <= slots_.size()) return;
        std::vector<Slot> old(slots_.size() ? slots_.size() * 2 : 16);
        old.swap(slots_);
        shift_ = 64 - std::countr_zero(slots_.size());
        count_ = 0;
        for (const Slot& s : old)
            if (s.key) put(s.key, s.value);
    }
    // Adds or replaces; call reserve_one_more first. Never throws.
    void put(t_symbol* key, t_object* value) {
        for (size_t i = home(key);; i = (i + 1) & (slots_.size() - 1)) {
            Slot& s = slots_[i];
            if (s.key == key || !s.key) {
                if (!s.key) count_++;
                s = {key, value};
                return;
            }
        }
    }

private:
    struct Slot {
        t_symbol* key = nullptr;  // null: free
        t_object* value = nullptr;
    };
    // Fibonacci hashing: the top bits of the address times 2^64 / phi.
    size_t home(t_symbol* key) const {
        const uint64_t address = reinterpret_cast<uintptr_t>(key);
        return size_t((address * 0x9E3779B97F4A7C15ull) >> shift_);
    }
    std::vector<Slot> slots_;  // a power of two in size, at most half full
    size_t count_ = 0;         // keys held
    unsigned shift_ = 64;      // 64 - log2(slots_.size())
};

// Entries are written only through hashtab_put, which keeps `map` and
// `index` holding the same pairs.
struct Hashtab {
    t_object ob;
    std::unordered_map<t_symbol*, t_object*> map;
    SymbolIndex index;  // the pairs of map again, for the lookups of dispatch
    std::vector<t_symbol*> order;
    long flags = 0;
};

struct Dictionary {
    t_object ob;
    PropList entries;     // in order of insertion; a key may repeat, the last wins
    bool legacy = false;  // made from the old positional argument form
};

struct Binbuf {
    t_object ob;
    std::vector<std::vector<t_atom>> messages;  // one per binbuf_insert, selector first when given
};

// An outlet and the inlets it reaches. Every target lists the outlet in its
// own `incoming`, and only the outlets that reach it: a connection is kept at
// both ends, so that freeing either end cuts it without a search.
struct Outlet {
    t_object* owner = nullptr;
    int creation_index = 0;  // 0 for the first created
    // Connected inlets, each once, in order of connection (the order of
    // delivery); guarded by the owner's impl->mu.
    std::vector<t_object*> targets;
    // targets.size(), written under the owner's mutex and read without it, so
    // that a message with no one to reach takes no lock.
    std::atomic<size_t> target_count{0};
};

}  // namespace norva::detail

// A class: its routines, methods, attributes and extras. Lives until exit.
struct t_class {
    t_symbol* name = nullptr;
    newobject_fn newfn = nullptr;
    freeobject_fn freefn = nullptr;
    long size = 0;
    long argkind = 0;
    long flags = 0;      // the class flag word
    long box_flags = 0;  // from jbox_initclass
    bool is_box = false;
    t_symbol* name_space = nullptr;
    std::vector<norva::detail::MethodEntry*> method_order;
    norva::detail::Hashtab* methods = nullptr;  // also stored as the extra "methods"
    std::map<t_symbol*, t_object*> extras;
    std::vector<norva::detail::Attribute*> attrs;  // in order of registration
    std::unordered_map<t_symbol*, norva::detail::Attribute*> attr_by_name;
    std::vector<std::pair<t_symbol*, t_object*>> sticky;  // property -> value holder
    std::optional<t_param_mapping> param;
    // Selectors the class's "anything" answers (class_anything_understands).
    std::unordered_set<t_symbol*> anything_understands;
    invariants_fn invariants = nullptr;                                   // class_invariants
    std::unordered_map<t_symbol*, norva::detail::PtrMethod> ptr_methods;  // host classes only
};

// Per-instance state the host keeps for every object it allocates.
struct t_object_impl {
    std::string name;
    std::vector<norva::detail::Outlet*> outlets;  // in order of creation
    std::mutex mu;  // guards disabled, the outlets' targets and incoming
    // The outlets, of any object, whose targets hold this one: one entry per
    // connection into its inlet.
    std::unordered_set<norva::detail::Outlet*> incoming;
    std::set<t_symbol*> disabled;  // attributes greyed in the inspector
    std::atomic<long> redraw_requests{0};
    std::atomic<bool> ready{false};
    std::atomic<bool> param_enabled{false};
    std::atomic<long> param_type{PARAM_TYPE_FLOAT};
    std::set<t_symbol*> warned_obsolete;  // obsolete messages already reported
    // Values of attributes bound to no field and without accessors (the
    // inherited "style", "valuepopup"...); guarded by mu.
    std::map<t_symbol*, std::vector<t_atom>> attr_values;
};

namespace norva::detail {

// Host objects a module makes and must free, counted live by kind so that a
// tool can tell a box that leaks them. [any thread]
enum class LiveKind { mutex, outlet, dictionary, image, pattern, kinds };
void count_live(LiveKind kind, long delta);
// One more message loop cut by the guard. [any thread]
void count_loop_cut();

// The observers set by set_host_events.
const HostEvents& events();
// A console line attributed to the object (null for the host itself).
void console(t_object* x, ConsoleKind kind, const std::string& text);
// Whether an observer takes diagnostics, so that their text is only built
// for someone. [any thread]
bool diagnostics_observed();
// Hands the diagnostic to the observer, if any; never throws. [any thread]
void diagnose(t_object* box, DiagnosticKind kind, t_symbol* name, const std::string& text);
// An atom as a diagnostic writes it: a number, a quoted symbol.
std::string atom_word(const t_atom& a);

// A host class for host-made objects ("attribute", "method", "hashtab",
// "dictionary", "binbuf", "holder"), made on first use.
t_class* host_class(const char* name);
// Allocates a host-made object of type T with its header set.
template <class T>
T* host_new(const char* class_name) {
    T* o = new T();
    o->ob.cls = host_class(class_name);
    o->ob.impl = nullptr;
    return o;
}

// Stores or replaces the pair in the table's map and index; throws
// bad_alloc with the table unchanged. [registration]
void hashtab_put(Hashtab* t, t_symbol* key, t_object* value);
// The method entry of a selector, or null. [any thread]
MethodEntry* find_method(t_class* c, t_symbol* sel);
// A private method of the object's class cast back to its exact type, or null.
template <class Fn>
Fn private_method(t_object* x, const char* sel) {
    if (!x || !x->cls) return nullptr;
    MethodEntry* m = find_method(x->cls, gensym(sel));
    if (!m || m->sig != SIG_PRIVATE) return nullptr;
    return reinterpret_cast<Fn>(m->fn);
}
// The public dispatch of send_message.
t_err dispatch(t_object* x, t_symbol* sel, long ac, t_atom* av);
// Whether the host calls this selector itself (paint, oksize, ...): such
// handlers are registered private and never reached by a sent message.
// [any thread]
bool is_private_selector(t_symbol* sel);
// The class registered under the name in the name space, or null. [any thread]
t_class* registered_class(t_symbol* name_space, t_symbol* name);
// True while the object made by object_alloc has not been freed. [any thread]
bool is_live_object(t_object* x);
// Unbinds the object from every symbol bound to it (it is being freed).
// [main thread]
void symbol_unbind_object(void* obj);

// Outlets (outlet.cpp). connect_outlet counts outlets from 0 at the left and
// ignores a second identical connection; connections change only on the main
// thread, and each end's lock is taken alone, never one inside the other.
// [main thread]
bool connect_outlet(t_object* from, int outlet, t_object* to);
// Cuts every connection into and out of the object and frees its outlets; it
// is being freed. Visits only the objects it is connected with. [main thread]
void free_outlets(t_object* x);
int count_outlets(t_object* x);  // [any thread]
// The other objects' records that frees have visited to cut connections since
// the process began: what a free costs, for the white-box tests. [any thread]
NORVA_EXPORT long free_visits();

// Memory (sys.cpp): true when an image of this many bytes must not be made,
// because a test asked every allocation above a size to fail. [any thread]
bool image_refused(double bytes);

// The box's patching_rect, read and written as relaxed atomic words so that
// paint and mouse threads may read it while a setter writes. [any thread]
t_rect box_rect_load(t_object* x);
void box_rect_store(t_object* x, const t_rect& r);
// Holds a box side at or below NORVA_BOX_MAX_SIDE; true when it was beyond
// (infinity included). NaN is left as it is, for the caller to refuse.
bool hold_to_largest_side(double& side);
// The console warning for a size beyond the largest side: what was asked
// and what the box now has. [any thread]
void warn_size_clamped(t_object* x, double asked_w, double asked_h, double w, double h);

// Attributes (attr.cpp).
Attribute* find_attr(t_class* c, t_symbol* name);
// Sets through filter and setter, requests a redraw for "paint" 1, notifies.
t_err attr_set_instance(t_object* x, Attribute* a, long ac, t_atom* av);
t_err attr_get_instance(t_object* x, Attribute* a, std::vector<t_atom>& out);
// The inherited attributes of every box class (jbox_initclass).
void add_box_attributes(t_class* c);
// Sends the attribute-changed notification to the object's "notify" method.
void notify_attr_changed(t_object* x, Attribute* a);

// Preset buffers (binbuf.cpp). create gives null when out of memory; the
// caller frees with binbuf_destroy. take moves the messages out. [any thread]
Binbuf* binbuf_create();
std::vector<std::vector<t_atom>> binbuf_take(Binbuf* b);
void binbuf_destroy(Binbuf* b);

}  // namespace norva::detail

#endif
