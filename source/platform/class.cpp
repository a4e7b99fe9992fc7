// Classes: creation, method tables with signature checks, flags, name spaces,
// extras, hash tables, the host's own classes and their pointer methods.
#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>

#include "attr_support.h"
#include "internal.h"

using norva::ConsoleKind;
using norva::detail::Attribute;
using norva::detail::Hashtab;
using norva::detail::MethodEntry;

namespace {

// Selectors the host itself calls with fixed argument lists; only these may be
// registered private, and they may be registered no other way, so that the
// host never calls a handler through the wrong function type.
constexpr std::array<std::string_view, 11> kPrivateSelectors = {
    "paint", "mt_mousedown", "mt_mousedrag", "mt_mouseup", "oksize", "assist",
    "info",  "getvalueof",   "setvalueof",   "stdargs",    "notify"};

bool known_signature(long sig) {
    return sig == SIG_NONE || sig == SIG_LONG || sig == SIG_FLOAT || sig == SIG_VARIADIC ||
           sig == SIG_PRIVATE;
}

// Registered classes by name space and name. Written at registration only.
struct Registry {
    // Held by class_register while it writes and by registered_class while it looks up, so a
    // lookup never meets a half-changed map.
    std::mutex mu;
    // The key is the name space first, then the name, so one name can stand for different classes
    // in different name spaces.
    std::map<std::pair<t_symbol*, t_symbol*>, t_class*> classes;
};
Registry& registry() {
    // Made on first use and never deleted, so code that runs while the process shuts down can
    // still look up a class.
    static Registry* r = new Registry;
    return *r;
}

// Every class ever made, registered or not: classes live until the process
// ends, and this keeps them (and their tables) reachable until then.
void keep_class(t_class* c) {
    static std::mutex mu;
    static auto* all = new std::vector<t_class*>;
    std::lock_guard<std::mutex> l(mu);
    // Growing the vector can throw; class_new still owns the class at that point and turns the
    // exception into a null result.
    all->push_back(c);
}

// Reports a refused registration on the console under the class's name, with no object attached
// since none need exist yet; "?" stands in for a null class or one without a name.
void refuse(t_class* c, const std::string& what) {
    std::string cls = (c && c->name) ? c->name->name : "?";
    norva::detail::console(nullptr, ConsoleKind::error, "class " + cls + ": " + what);
}

// ---- host classes ----------------------------------------------------------

template <class T>
void delete_as(t_object* o) {
    // The cast back to T matters: deleting through t_object would not run T's own destructor, and
    // with it the release of its members. T must begin with its t_object header.
    delete reinterpret_cast<T*>(o);
}

void delete_hashtab(t_object* o) {
    auto* h = reinterpret_cast<Hashtab*>(o);
    // A table that owns its values frees each of them before it goes. With NORVA_HASHTAB_NOT_OWNER
    // set, as on a class's method table, only the table itself is deleted.
    if (!(h->flags & NORVA_HASHTAB_NOT_OWNER))
        for (auto& kv : h->map) object_free(kv.second);
    delete h;
}

// This and the routines below share the PtrMethod shape, so object_method_imp can call any of them
// through one type; arguments a routine has no use for stay unnamed.
void* attr_getname(t_object* x, void*, void*, void*, void*) {
    return reinterpret_cast<Attribute*>(x)->name;
}
void* attr_gettype(t_object* x, void*, void*, void*, void*) {
    return reinterpret_cast<Attribute*>(x)->type;
}
// Renaming is meant for a clone before it joins a class: the class indexes
// its attributes by the name they had when added.
void* attr_setname(t_object* x, void* name, void*, void*, void*) {
    if (name) reinterpret_cast<Attribute*>(x)->name = static_cast<t_symbol*>(name);
    return nullptr;
}
void* holder_getname(t_object* x, void*, void*, void*, void*) {
    return reinterpret_cast<norva::detail::ValueHolder*>(x)->name;
}
void* method_getname(t_object* x, void*, void*, void*, void*) {
    return reinterpret_cast<MethodEntry*>(x)->name;
}
// A method entry's "type" is the kind of arguments its handler takes.
void* method_gettype(t_object* x, void*, void*, void*, void*) {
    // The default case stands for SIG_PRIVATE: class_addmethod lets no signature through that
    // known_signature does not list.
    switch (reinterpret_cast<MethodEntry*>(x)->sig) {
        case SIG_NONE:
            return gensym("none");
        case SIG_LONG:
            return gensym("long");
        case SIG_FLOAT:
            return gensym("float");
        case SIG_VARIADIC:
            return gensym("variadic");
        default:
            return gensym("private");
    }
}
void* method_setname(t_object* x, void* name, void*, void*, void*) {
    // Only the entry's own name changes. The class's table keeps the selector it was added under,
    // so find_method still finds it by the old one. A null name changes nothing.
    if (name) reinterpret_cast<MethodEntry*>(x)->name = static_cast<t_symbol*>(name);
    return nullptr;
}

// Sets up a host class: the routine that frees its objects and the pointer
// methods it answers.
void equip_host_class(t_class* c, std::string_view name) {
    using namespace norva::detail;
    // Keyed by interned symbol, the same form in which object_method_imp looks the selector up. A
    // name matched by no branch below gets neither a free routine nor pointer methods here.
    auto ptr = [c](const char* sel, PtrMethod fn) { c->ptr_methods[gensym(sel)] = fn; };
    if (name == "attribute") {
        c->freefn = delete_as<Attribute>;
        ptr("getname", attr_getname);
        ptr("gettype", attr_gettype);
        ptr("setname", attr_setname);
    } else if (name == "method") {
        c->freefn = delete_as<MethodEntry>;
        ptr("getname", method_getname);
        ptr("gettype", method_gettype);
        ptr("setname", method_setname);
    } else if (name == "hashtab") {
        c->freefn = delete_hashtab;
    } else if (name == "dictionary") {
        // Not plain delete_as like its neighbours, because the count of live dictionaries has to
        // go down by one as each is freed.
        c->freefn = [](t_object* o) {
            norva::detail::count_live(norva::detail::LiveKind::dictionary, -1);
            delete_as<Dictionary>(o);
        };
    } else if (name == "binbuf") {
        c->freefn = delete_as<Binbuf>;
    } else if (name == "holder") {
        c->freefn = delete_as<ValueHolder>;
        ptr("getname", holder_getname);
    }
}

// Comparing class pointers is enough to make the cast valid, because host_class hands out one and
// the same class for a name each time. Null and objects of other classes give null.
MethodEntry* as_method_entry(t_object* o) {
    if (!o || o->cls != norva::detail::host_class("method")) return nullptr;
    return reinterpret_cast<MethodEntry*>(o);
}

Attribute* as_attribute(t_object* o) {
    if (!o || o->cls != norva::detail::host_class("attribute")) return nullptr;
    return reinterpret_cast<Attribute*>(o);
}

}  // namespace

namespace norva::detail {

// Finds the host's class of that name, or makes and equips it on the first request. Callers
// compare the returned pointer to tell what kind of object they hold, so a name must never get a
// second class.
t_class* host_class(const char* name) {
    static std::mutex mu;
    static auto* classes = new std::map<std::string, t_class*, std::less<>>;
    std::string_view key = name ? name : "";
    // Held through lookup and creation, so two threads asking at once get one class.
    // equip_host_class runs under it and must not ask for a host class itself: the mutex is not
    // recursive.
    std::lock_guard<std::mutex> l(mu);
    auto it = classes->find(key);
    if (it != classes->end()) return it->second;
    auto* c = new t_class;
    c->name = gensym(name);
    c->size = sizeof(t_object);
    equip_host_class(c, key);
    classes->emplace(std::string(key), c);
    return c;
}

// Sets a key in both the map and the index, which must always agree: find_method reads the index,
// hashtab_lookup the map. It neither frees a replaced value nor records a new key in the order
// list; both are left to the caller.
void hashtab_put(Hashtab* t, t_symbol* key, t_object* value) {
    auto it = t->map.find(key);
    if (it != t->map.end()) {  // a key held needs no room in either
        it->second = value;
        t->index.put(key, value);
        return;
    }
    // If making room throws, neither structure has changed; if the emplace after it throws, the
    // index merely has a spare place.
    t->index.reserve_one_more();  // first, so that the map is never ahead
    t->map.emplace(key, value);
    t->index.put(key, value);
}

// Looks in the index rather than the map, so an entry put into the map by any way other than
// hashtab_put would not be found. A class without a method table understands nothing.
MethodEntry* find_method(t_class* c, t_symbol* sel) {
    if (!c || !c->methods) return nullptr;
    return reinterpret_cast<MethodEntry*>(c->methods->index.find(sel));
}

bool is_private_selector(t_symbol* sel) {
    // Every message sent asks, so compare interned symbols, not text.
    static const auto symbols = [] {
        std::array<t_symbol*, kPrivateSelectors.size()> s{};
        // gensym takes a C string and a string_view promises no terminator, hence the copy. It
        // happens once, when the static is first initialised.
        for (size_t i = 0; i < s.size(); i++)
            s[i] = gensym(std::string(kPrivateSelectors[i]).c_str());
        return s;
    }();
    if (!sel) return false;
    for (t_symbol* p : symbols)
        if (p == sel) return true;
    return false;
}

// The pointer stays good after the lock is released, since classes live until the process ends. An
// unregistered name gives null.
t_class* registered_class(t_symbol* name_space, t_symbol* name) {
    Registry& r = registry();
    std::lock_guard<std::mutex> l(r.mu);
    auto it = r.classes.find({name_space, name});
    return it == r.classes.end() ? nullptr : it->second;
}

}  // namespace norva::detail

extern "C" {

t_class* class_new(const char* name, newobject_fn newfn, freeobject_fn freefn, long size,
                   method menufn, long argkind) {
    if (!name || !*name) return nullptr;
    try {
        auto c = std::make_unique<t_class>();
        c->name = gensym(name);
        c->newfn = newfn;
        c->freefn = freefn;
        // An object is never smaller than its header: a size of 0 becomes sizeof(t_object). The
        // casts keep the comparison signed; as an unsigned number, -1 would look huge and be kept.
        c->size = size < long(sizeof(t_object)) ? long(sizeof(t_object)) : size;
        c->argkind = argkind;
        auto methods = std::make_unique<Hashtab>();
        methods->ob.cls = norva::detail::host_class("hashtab");
        methods->flags =
            NORVA_HASHTAB_NOT_OWNER;  // the entries belong to the class, which is never freed
        // The same table is reachable as the extra "methods" and through c->methods. Storing
        // another extra under that name would not change which table find_method uses.
        c->extras[gensym("methods")] = &methods->ob;
        c->methods = methods.get();
        // The last step that can throw, so both owners let go only after it; releasing earlier
        // would leak the class or its table on failure.
        keep_class(c.get());
        methods.release();
        return c.release();
    } catch (...) {
        return nullptr;
    }
}

t_err class_addmethod(t_class* c, method fn, const char* name, long sig) {
    if (!c || !c->methods) return NORVA_ERR_INVALID_PTR;
    if (!name || !*name) {
        refuse(c, "a method needs a name");
        return NORVA_ERR_BAD_ARG;
    }
    if (!fn) {
        refuse(c, std::string("no handler for \"") + name + "\"");
        return NORVA_ERR_BAD_ARG;
    }
    if (!known_signature(sig)) {
        refuse(c, "unknown signature " + std::to_string(sig) + " for \"" + name + "\"");
        return NORVA_ERR_BAD_ARG;
    }
    t_symbol* sel = gensym(name);
    // The two checks that follow make private signature and private selector go together: "paint"
    // with SIG_LONG is refused, and so is a selector outside the list with SIG_PRIVATE.
    bool is_private = norva::detail::is_private_selector(sel);
    if (sig == SIG_PRIVATE && !is_private) {
        refuse(c, std::string("unknown private message \"") + name + "\"");
        return NORVA_ERR_BAD_ARG;
    }
    if (sig != SIG_PRIVATE && is_private) {
        refuse(c, std::string("\"") + name + "\" must be registered as private");
        return NORVA_ERR_BAD_ARG;
    }
    try {
        MethodEntry* m = norva::detail::find_method(c, sel);
        // A selector registered again keeps its entry, with its properties and its place in the
        // order; only the handler and signature below are replaced.
        if (!m) {
            m = norva::detail::host_new<MethodEntry>("method");
            m->name = sel;
            norva::detail::hashtab_put(c->methods, sel, &m->ob);
            c->methods->order.push_back(sel);
            c->method_order.push_back(m);
        }
        m->fn = fn;
        m->sig = sig;
    } catch (...) {
        return NORVA_ERR_OUT_OF_MEM;
    }
    return NORVA_ERR_NONE;
}

t_err class_anything_understands(t_class* c, const char* selector) {
    if (!c) return NORVA_ERR_INVALID_PTR;
    if (!selector || !*selector) return NORVA_ERR_BAD_ARG;
    try {
        c->anything_understands.insert(gensym(selector));
    } catch (...) {
        return NORVA_ERR_OUT_OF_MEM;
    }
    return NORVA_ERR_NONE;
}

t_err class_invariants(t_class* c, invariants_fn check) {
    if (!c) return NORVA_ERR_INVALID_PTR;
    c->invariants = check;
    return NORVA_ERR_NONE;
}

long class_setflags(t_class* c, long flags) {
    if (!c) return 0;
    // Flags are only ever added here: 1 and then 4 leaves 5, which is also what the call returns.
    c->flags |= flags;
    return c->flags;
}

long class_getflags(const t_class* c) { return c ? c->flags : 0; }

t_err class_register(t_symbol* name_space, t_class* c) {
    if (!c || !name_space) return NORVA_ERR_INVALID_PTR;
    Registry& r = registry();
    std::lock_guard<std::mutex> l(r.mu);
    try {
        // Registering another class under the same pair replaces the earlier one for later
        // lookups; the earlier class itself stays alive.
        r.classes[{name_space, c->name}] = c;
    } catch (...) {
        return NORVA_ERR_OUT_OF_MEM;
    }
    // Set only once the map holds the class, so a failed registration leaves it as it was. A class
    // registered in two name spaces is found in both but remembers the latest.
    c->name_space = name_space;
    return NORVA_ERR_NONE;
}

t_symbol* class_nameget(const t_class* c) { return c ? c->name : nullptr; }

t_err class_extra_store(t_class* c, t_symbol* name, t_object* o) {
    if (!c || !name) return NORVA_ERR_INVALID_PTR;
    try {
        // An object already stored under the name is replaced without being freed.
        c->extras[name] = o;
    } catch (...) {
        return NORVA_ERR_OUT_OF_MEM;
    }
    return NORVA_ERR_NONE;
}

t_object* class_extra_lookup(t_class* c, t_symbol* name) {
    if (!c || !name) return nullptr;
    auto it = c->extras.find(name);
    return it == c->extras.end() ? nullptr : it->second;
}

t_hashtab* hashtab_new(long slotcount) {
    try {
        return reinterpret_cast<t_hashtab*>(norva::detail::host_new<Hashtab>("hashtab"));
    } catch (...) {
        return nullptr;
    }
}

t_err hashtab_store(t_hashtab* h, t_symbol* key, t_object* val) {
    if (!h || !key) return NORVA_ERR_INVALID_PTR;
    auto* t = reinterpret_cast<Hashtab*>(h);
    try {
        // Only a new key joins the order list, so each key stored here appears there once, at its
        // first place.
        auto it = t->map.find(key);
        if (it == t->map.end()) {
            norva::detail::hashtab_put(t, key, val);
            t->order.push_back(key);
        } else {
            // An owning table frees the value it is about to replace. Storing the same object
            // again must not free it, as the table goes on holding it.
            if (!(t->flags & NORVA_HASHTAB_NOT_OWNER) && it->second != val) object_free(it->second);
            norva::detail::hashtab_put(t, key, val);  // the key is held: cannot throw
        }
    } catch (...) {
        return NORVA_ERR_OUT_OF_MEM;
    }
    return NORVA_ERR_NONE;
}

// The result is cleared before the other checks, so on any failure with a valid `out` the caller
// reads null and not a stale pointer.
t_err hashtab_lookup(t_hashtab* h, t_symbol* key, t_object** out) {
    if (!out) return NORVA_ERR_INVALID_PTR;
    *out = nullptr;
    if (!h || !key) return NORVA_ERR_INVALID_PTR;
    auto* t = reinterpret_cast<Hashtab*>(h);
    auto it = t->map.find(key);
    if (it == t->map.end()) return NORVA_ERR_NOT_FOUND;
    *out = it->second;
    return NORVA_ERR_NONE;
}

t_err hashtab_flags(t_hashtab* h, long flags) {
    if (!h) return NORVA_ERR_INVALID_PTR;
    // Replaces the flags whole, unlike class_setflags. They are read when a value is replaced or
    // the table freed, so a change also governs values stored earlier.
    reinterpret_cast<Hashtab*>(h)->flags = flags;
    return NORVA_ERR_NONE;
}

long hashtab_getsize(t_hashtab* h) {
    return h ? long(reinterpret_cast<Hashtab*>(h)->map.size()) : 0;
}

t_err object_addattr_parse(t_object* o, const char* name, t_symbol* type, long flags,
                           const char* text) {
    if (!o || !name) return NORVA_ERR_INVALID_PTR;
    try {
        t_symbol* prop = gensym(name);
        // A null text is parsed as an empty one. Parsing comes before the object's kind is known,
        // so an object of neither kind below still costs a parse and then gives NORVA_ERR_BAD_ARG.
        std::vector<t_atom> value = norva::detail::parse_typed_atoms(text ? text : "", type);
        if (MethodEntry* m = as_method_entry(o)) {
            // A method entry holds one value per property: setting a property again overwrites it
            // in place.
            for (auto& p : m->props)
                if (p.first == prop) {
                    p.second = std::move(value);
                    return NORVA_ERR_NONE;
                }
            m->props.emplace_back(prop, std::move(value));
            return NORVA_ERR_NONE;
        }
        if (Attribute* a = as_attribute(o)) {
            // Appended without a search, so an attribute can hold several pairs of one name, in
            // the order they were added.
            a->props.emplace_back(prop, std::move(value));
            return NORVA_ERR_NONE;
        }
    } catch (...) {
        return NORVA_ERR_OUT_OF_MEM;
    }
    return NORVA_ERR_BAD_ARG;
}

// Calls a pointer method of the object's class, such as "getname" on an attribute, which reaches
// attr_getname. It searches ptr_methods only, not the handlers added by class_addmethod. Null also
// means that no such method exists, so a null from "setname" does not show that it ran.
void* object_method_imp(void* x, t_symbol* s, void* a, void* b, void* c, void* d) {
    auto* o = static_cast<t_object*>(x);
    if (!o || !o->cls || !s) return nullptr;
    auto it = o->cls->ptr_methods.find(s);
    if (it == o->cls->ptr_methods.end()) return nullptr;
    return it->second(o, a, b, c, d);
}

}  // extern "C"
