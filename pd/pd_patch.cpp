// The box in a patch file. A box saves its values on the line after its own,
// "#A norva_setvalue VALUES...", as Pd's own savers keep an array's contents
// (so undo, copy and paste and duplicate keep them too): while the patch
// loads, that line goes to the box made last. "-nokeep" leaves them out.
#include "pd_patch.h"

#include <string>
#include <vector>

#include "pd_atoms.h"
#include "pd_console.h"
#include "scratch.h"

namespace norvapd {
namespace {

// "-k" asks for what is the default, as Pd's own savers spell it.
t_symbol* keep_values_flag() { return gensym("-k"); }
t_symbol* no_values_flag() { return gensym("-nokeep"); }
// Send and receive names, as Pd's own GUI objects have them.
t_symbol* send_flag() { return gensym("-send"); }
t_symbol* receive_flag() { return gensym("-receive"); }
// The symbol that Pd's own savers use for the lines that follow an object in
// a patch file; the box bound to it receives them while the patch loads.
t_symbol* follow_symbol() { return gensym("#A"); }
t_symbol* restore_selector() { return gensym("norva_setvalue"); }

bool is_attr_key(const t_atom& a) {
    return a.a_type == A_SYMBOL && a.a_w.w_symbol->s_name[0] == '@';
}

// The box bound to the follow symbol is the one made last, as Pd's own savers
// have it: a box made later takes the symbol over.
void bind_follow(t_pdbox* x) {
    t_symbol* s = follow_symbol();
    s->s_thing = nullptr;
    pd_bind(&x->ob.ob_pd, s);
}

void unbind_follow(t_pdbox* x) {
    t_symbol* s = follow_symbol();
    if (s->s_thing == &x->ob.ob_pd) pd_unbind(&x->ob.ob_pd, s);
}

// The values a saved patch kept, on the line after the box.
void pdbox_restore(t_pdbox* x, t_symbol*, int argc, t_atom* argv) {
    ScratchLevel level;
    std::vector<Atom>& atoms = level.buffer<Atom>();
    to_neutral(argc, argv, atoms);
    box_restore_value(x->state->box, long(atoms.size()), atoms.data());
    unbind_follow(x);
}

void add_atoms(t_binbuf* b, const std::vector<Atom>& atoms) {
    std::vector<t_atom> pd;
    to_pd(long(atoms.size()), atoms.data(), pd);
    binbuf_add(b, int(pd.size()), pd.data());
}

// The box's patch line: "#X obj X Y", then its text; unless "-nokeep", a
// line of values follows.
void pdbox_save(t_gobj* z, t_binbuf* b) {
    auto* x = reinterpret_cast<t_pdbox*>(z);
    BoxState& st = *x->state;
    binbuf_addv(b, "ssii", gensym("#X"), gensym("obj"), int(x->ob.te_xpix), int(x->ob.te_ypix));
    patch_text(x, b);
    binbuf_addsemi(b);
    std::vector<Atom> value;
    if (st.keep_values && box_value(st.box, value) && !value.empty()) {
        binbuf_addv(b, "ss", follow_symbol(), restore_selector());
        add_atoms(b, value);
        binbuf_addsemi(b);
    }
}

}  // namespace

// Its class, its options ("-nokeep", "-send NAME", "-receive NAME") when
// given, and every attribute that differs from a fresh box's.
void patch_text(t_pdbox* x, t_binbuf* b) {
    BoxState& st = *x->state;
    binbuf_addv(b, "s", st.cls);
    if (!st.keep_values) binbuf_addv(b, "s", no_values_flag());
    if (st.send_name) binbuf_addv(b, "ss", send_flag(), st.send_name);
    if (st.receive_name) binbuf_addv(b, "ss", receive_flag(), st.receive_name);
    for (const Attr& a : box_changed_attrs(st.box)) {
        binbuf_addv(b, "s", gensym(("@" + a.name).c_str()));
        add_atoms(b, a.atoms);
    }
}

Creation split_arguments(t_pdbox* x, int argc, t_atom* argv) {
    Creation c;
    int i = 0;
    BoxState& st = *x->state;
    // The bridge's own options come first, in any order.
    for (; i < argc && argv[i].a_type == A_SYMBOL; i++) {
        t_symbol* option = argv[i].a_w.w_symbol;
        if (option == keep_values_flag() || option == no_values_flag()) {
            st.keep_values = option == keep_values_flag();
        } else if (option == send_flag() || option == receive_flag()) {
            if (i + 1 >= argc || argv[i + 1].a_type != A_SYMBOL) {
                console_error(x, st.cls, "bad creation argument '%s': it needs a name",
                              option->s_name);
                continue;
            }
            (option == send_flag() ? st.send_name : st.receive_name) = argv[++i].a_w.w_symbol;
        } else {
            break;
        }
    }
    Atom one;
    for (; i < argc; i++) {
        to_neutral(1, argv + i, &one);
        if (is_attr_key(argv[i])) {
            const char* name = argv[i].a_w.w_symbol->s_name + 1;
            if (!*name) {
                console_error(x, x->state->cls,
                              "bad creation argument '@' (no attribute name): its atoms are "
                              "ignored");
                for (; i + 1 < argc && !is_attr_key(argv[i + 1]); i++) {
                }
                continue;
            }
            c.attrs.push_back({name, {}});
        } else if (c.attrs.empty()) {
            c.positional.push_back(one);
        } else {
            c.attrs.back().atoms.push_back(one);
        }
    }
    return c;
}

void patch_setup(t_class* c) {
    class_addmethod(c, reinterpret_cast<t_method>(pdbox_restore), restore_selector(), A_GIMME,
                    A_NULL);
    class_setsavefn(c, pdbox_save);
}

void patch_box_made(t_pdbox* x) {
    if (x->state->keep_values) bind_follow(x);
    if (x->state->receive_name) pd_bind(&x->ob.ob_pd, x->state->receive_name);
}

void patch_box_freed(t_pdbox* x) {
    unbind_follow(x);
    if (x->state && x->state->receive_name) pd_unbind(&x->ob.ob_pd, x->state->receive_name);
}

}  // namespace norvapd
