// The Pd library "norva": every Norva module libnorva finds becomes a Pd class
// of the same name, whose boxes pass Pd's messages to a Norva box and its
// answers back out. Here: the library's setup, the loader, the classes and
// their methods. Pd's side only: Norva's lives in norva_boxes.cpp.
//
// Threads: Pd is called on its own thread only, the one that ran norva_setup;
// events from other threads wait in pd_queue.cpp's queue.
#include <m_pd.h>
// Unlike m_pd.h, this header declares its C functions without C linkage.
extern "C" {
#include <s_stuff.h>
}

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "norva_boxes.h"
#include "pd_atoms.h"
#include "pd_box.h"
#include "pd_console.h"
#include "pd_patch.h"
#include "pd_queue.h"

namespace {

using norvapd::Atom;
using norvapd::BoxState;

void* pdbox_new(t_symbol* cls, int argc, t_atom* argv);
void pdbox_free(t_pdbox* x);

struct PdAtoms {
    int argc;
    const t_atom* argv;
};

void fill_from_pd(const void* context, Atom* out, long n) {
    const auto* pd = static_cast<const PdAtoms*>(context);
    norvapd::to_neutral(int(n), pd->argv, out);
}

// Converted straight into the buffer the message goes out from.
void send_atoms(t_pdbox* x, const char* sel, int argc, t_atom* argv) {
    norvapd::HandlingMessage handling(x, sel);
    PdAtoms pd{argc, argv};
    norvapd::box_send_filled(x->state->box, sel, std::max(argc, 0), fill_from_pd, &pd);
}

void pdbox_bang(t_pdbox* x) {
    norvapd::HandlingMessage handling(x, "bang");
    norvapd::box_send(x->state->box, "bang", 0, nullptr);
}

// A lone number is Norva's "int" or "float" message, by the kind it converts to.
void pdbox_float(t_pdbox* x, t_floatarg f) {
    Atom a = norvapd::number_from_pd(t_float(f));
    const char* sel = a.kind == Atom::integer ? "int" : "float";
    norvapd::HandlingMessage handling(x, sel);
    norvapd::box_send(x->state->box, sel, 1, &a);
}

void pdbox_list(t_pdbox* x, t_symbol*, int argc, t_atom* argv) {
    send_atoms(x, "list", argc, argv);
}

void pdbox_symbol(t_pdbox* x, t_symbol* s) {
    t_atom a;
    SETSYMBOL(&a, s);
    send_atoms(x, "symbol", 1, &a);
}

void pdbox_pointer(t_pdbox* x, t_gpointer*) {
    t_atom a;
    SETSYMBOL(&a, gensym("(pointer)"));
    send_atoms(x, "pointer", 1, &a);
}

void pdbox_anything(t_pdbox* x, t_symbol* s, int argc, t_atom* argv) {
    send_atoms(x, s->s_name, argc, argv);
}

// The Pd class of each module class registered. [Pd's thread]
std::map<std::string, t_class*>& registered() {
    static auto* r = new std::map<std::string, t_class*>;
    return *r;
}

void register_class(const std::string& name) {
    t_symbol* s = gensym(name.c_str());
    if (registered().count(name)) return;
    // A name Pd already knows stays Pd's: its patches rely on it.
    if (zgetfn(&pd_objectmaker, s)) {
        logpost(nullptr, PD_NORMAL, "norva: %s is already a Pd class; its module is not loaded",
                name.c_str());
        return;
    }
    t_class* c = class_new(s, reinterpret_cast<t_newmethod>(pdbox_new),
                           reinterpret_cast<t_method>(pdbox_free), sizeof(t_pdbox), CLASS_DEFAULT,
                           A_GIMME, A_NULL);
    class_addbang(c, reinterpret_cast<t_method>(pdbox_bang));
    class_addfloat(c, reinterpret_cast<t_method>(pdbox_float));
    class_addsymbol(c, reinterpret_cast<t_method>(pdbox_symbol));
    class_addpointer(c, reinterpret_cast<t_method>(pdbox_pointer));
    class_addlist(c, reinterpret_cast<t_method>(pdbox_list));
    class_addanything(c, reinterpret_cast<t_method>(pdbox_anything));
    norvapd::patch_setup(c);
    norvapd::view_setup(c);
    norvapd::dialog_setup(c);
    registered()[name] = c;
}

void* pdbox_new(t_symbol* cls, int argc, t_atom* argv) {
    auto it = registered().find(cls->s_name);
    if (it == registered().end()) return nullptr;
    auto* x = reinterpret_cast<t_pdbox*>(pd_new(it->second));
    x->state = new BoxState;
    BoxState& st = *x->state;
    st.cls = cls;
    norvapd::Creation args = norvapd::split_arguments(x, argc, argv);
    std::string err;
    st.box = norvapd::box_new(cls->s_name, x, args, &err);
    if (!st.box) {
        norvapd::console_error(nullptr, cls, "no box: %s", err.c_str());
        delete x->state;
        x->state = nullptr;
        pd_free(&x->ob.ob_pd);
        return nullptr;
    }
    for (int i = 0, n = norvapd::box_outlets(st.box); i < n; i++)
        st.outlets.push_back(outlet_new(&x->ob, nullptr));
    norvapd::patch_box_made(x);
    norvapd::view_init(x);
    norvapd::queue_add_box(x);
    return x;
}

void pdbox_free(t_pdbox* x) {
    norvapd::patch_box_freed(x);
    if (x->state) {
        norvapd::view_free(x);
        norvapd::box_free(x->state->box);
        delete x->state;
        x->state = nullptr;
    }
    norvapd::queue_remove_box(x);
}

// Pd asks each loader for a name it does not know: a module found since the
// library loaded becomes a class then.
int norva_loader(t_canvas*, const char* classname, const char*) {
    std::string err;
    if (registered().count(classname) || !norvapd::has_class(classname, &err)) return 0;
    register_class(classname);
    return registered().count(classname) ? 1 : 0;
}

// ---- The library's own object --------------------------------------------------

// [norva] says which library this is, where it lies, and the modules it found
// and where; a bang says it again.
t_class* norva_class = nullptr;

std::string own_file() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&register_class), &info) || !info.dli_fname) return "?";
    return info.dli_fname;
}

void norva_info_bang(t_object*) {
    post("norva %s (%s)", NORVA_VERSION, own_file().c_str());
    const std::vector<std::string> names = norvapd::module_classes();
    for (const std::string& name : names)
        post("norva: module %s in %s%s", name.c_str(), norvapd::module_folder(name).c_str(),
             registered().count(name) ? "" : " (not a class here: see above)");
    if (names.empty()) post("norva: no modules found");
    post("norva: modules are looked for in %s", norvapd::module_search_text().c_str());
}

void* norva_info_new() {
    auto* x = reinterpret_cast<t_object*>(pd_new(norva_class));
    norva_info_bang(x);
    return x;
}

// A copy of the library loaded first from elsewhere made the [norva] class;
// a second would take its boxes' events over and silence them.
bool another_copy_loaded() {
    t_gotfn maker = zgetfn(&pd_objectmaker, gensym("norva"));
    if (!maker) return false;
    Dl_info first{};
    const char* where =
        dladdr(reinterpret_cast<void*>(maker), &first) && first.dli_fname ? first.dli_fname : "?";
    pd_error(nullptr,
             "norva: %s is a second copy of the library and does not load; the copy from %s "
             "stays in use",
             own_file().c_str(), where);
    return true;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void norva_setup(void) {
    if (another_copy_loaded()) return;
    norva_class = class_new(gensym("norva"), reinterpret_cast<t_newmethod>(norva_info_new), nullptr,
                            sizeof(t_object), CLASS_DEFAULT, A_NULL);
    class_addbang(norva_class, reinterpret_cast<t_method>(norva_info_bang));
    norvapd::queue_setup();
    norvapd::start(norvapd::queue_events());
    std::string names;
    for (const std::string& name : norvapd::module_classes()) {
        std::string err;
        if (!norvapd::has_class(name, &err)) {
            pd_error(nullptr, "norva: %s", err.c_str());
            continue;
        }
        register_class(name);
        if (registered().count(name)) names += " " + name;
    }
    sys_register_loader(norva_loader);
    if (names.empty())
        post("norva: Norva modules as Pd classes: none found in %s",
             norvapd::module_search_text().c_str());
    else
        post("norva: Norva modules as Pd classes:%s", names.c_str());
}
