// The box's Properties dialog, opened from Pd's context menu: the box's size,
// range, output type, style and two colours, and whether the patch keeps its
// values. Applied through the box's own attributes, as messages from its
// inlet would set them, and recorded as Pd records a properties dialog's
// change, so that undo takes it back. Pd's side only.
#include <m_pd.h>
// after m_pd.h, whose types it uses
#include <g_canvas.h>
// Unlike m_pd.h, this header declares its C functions without C linkage.
extern "C" {
#include <g_undo.h>
}

#include <cstdio>
#include <string>
#include <vector>

#include "pd_atoms.h"
#include "pd_box.h"
#include "pd_console.h"

namespace norvapd {
namespace {

// The dialog in Tk. Apply sends "RECV props SIZE LO HI TYPE STYLE R G B A
// R G B A KEEP" to the box's proxy.
const char* const kTclDialog =
    "proc ::norva::props {recv cls size lo hi type style slider bg keep} {\n"
    "  set w .norvaprops$recv\n"
    "  destroy $w\n"
    "  toplevel $w\n"
    "  wm title $w \"$cls properties\"\n"
    "  foreach v {size lo hi type style slider bg keep} {set ::norva::p($recv,$v) [set $v]}\n"
    "  set row 0\n"
    "  foreach {v label} {size Sliders lo Minimum hi Maximum slider {Slider colour (R G B A)} "
    "bg {Background colour (R G B A)}} {\n"
    "    label $w.l$v -text $label\n"
    "    entry $w.e$v -width 20 -textvariable ::norva::p($recv,$v)\n"
    "    grid $w.l$v -row $row -column 0 -sticky w -padx 6 -pady 2\n"
    "    grid $w.e$v -row $row -column 1 -sticky we -padx 6 -pady 2\n"
    "    incr row\n"
    "  }\n"
    "  label $w.ltype -text {Output}\n"
    "  frame $w.type\n"
    "  radiobutton $w.type.i -text Integer -value 0 -variable ::norva::p($recv,type)\n"
    "  radiobutton $w.type.f -text Floating-point -value 1 -variable ::norva::p($recv,type)\n"
    "  pack $w.type.i $w.type.f -side left\n"
    "  grid $w.ltype -row $row -column 0 -sticky w -padx 6\n"
    "  grid $w.type -row $row -column 1 -sticky w -padx 6\n"
    "  incr row\n"
    "  label $w.lstyle -text Style\n"
    "  set names {{Thin Line} Bar {Point Scroll} {Line Scroll} {Reverse Point Scroll} "
    "{Reverse Line Scroll}}\n"
    "  set ::norva::p($recv,stylename) [lindex $names $style]\n"
    "  tk_optionMenu $w.style ::norva::p($recv,stylename) {*}$names\n"
    "  grid $w.lstyle -row $row -column 0 -sticky w -padx 6\n"
    "  grid $w.style -row $row -column 1 -sticky w -padx 6\n"
    "  incr row\n"
    "  checkbutton $w.keep -text {Keep values in the patch} -variable ::norva::p($recv,keep)\n"
    "  grid $w.keep -row $row -column 0 -columnspan 2 -sticky w -padx 6 -pady 4\n"
    "  incr row\n"
    "  frame $w.buttons\n"
    "  button $w.buttons.cancel -text Cancel -command [list destroy $w]\n"
    "  button $w.buttons.apply -text Apply -command [list ::norva::props_apply $recv $names]\n"
    "  button $w.buttons.ok -text OK -command "
    "\"[list ::norva::props_apply $recv $names]; [list destroy $w]\"\n"
    "  pack $w.buttons.cancel $w.buttons.apply $w.buttons.ok -side left -padx 6 -pady 6\n"
    "  grid $w.buttons -row $row -column 0 -columnspan 2\n"
    "}\n"
    "proc ::norva::props_apply {recv names} {\n"
    "  set style [lsearch -exact $names $::norva::p($recv,stylename)]\n"
    "  set m \"$recv props\"\n"
    "  foreach v {size lo hi type} {append m \" \" $::norva::p($recv,$v)}\n"
    "  append m \" $style $::norva::p($recv,slider) $::norva::p($recv,bg) "
    "$::norva::p($recv,keep)\"\n"
    "  pdsend $m\n"
    "}\n";

std::string words_of(t_pdbox* x, const char* attr) {
    std::vector<Atom> v;
    std::string out;
    if (!box_attr(x->state->box, attr, v)) return out;
    char buf[64];
    for (const Atom& a : v) {
        if (a.kind == Atom::integer)
            std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(a.w.integer));
        else if (a.kind == Atom::number)
            std::snprintf(buf, sizeof buf, "%g", a.w.number);
        else
            continue;
        if (!out.empty()) out += ' ';
        out += buf;
    }
    return out;
}

// Numbers as the dialog shows them.
std::string words_of(int argc, const t_atom* argv) {
    std::vector<Atom> v;
    to_neutral(argc, argv, v);
    std::string out;
    char buf[64];
    for (const Atom& a : v) {
        if (a.kind == Atom::integer)
            std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(a.w.integer));
        else
            std::snprintf(buf, sizeof buf, "%g", a.w.number);
        if (!out.empty()) out += ' ';
        out += buf;
    }
    return out;
}

std::string first_word(const std::string& s) { return s.substr(0, s.find(' ')); }

void properties(t_gobj* z, t_glist*) {
    auto* x = reinterpret_cast<t_pdbox*>(z);
    const ViewState& v = x->state->view;
    if (!x->state->box || !v.proxy) return;
    sys_gui(kTclDialog);
    const std::string range = words_of(x, "setminmax");
    const std::string lo = first_word(range), hi = range.substr(range.find(' ') + 1);
    std::string style = words_of(x, "setstyle");
    pdgui_vmess("::norva::props", "ss sss ss ss i", v.tag.c_str(), x->state->cls->s_name,
                words_of(x, "size").c_str(), lo.c_str(), hi.c_str(), words_of(x, "settype").c_str(),
                style.empty() ? "0" : style.c_str(), words_of(x, "slidercolor").c_str(),
                words_of(x, "bgcolor").c_str(), x->state->keep_values ? 1 : 0);
}

// The box's place among its patch's objects, which Pd's undo of an apply
// needs to find it again.
int index_in(t_glist* gl, t_gobj* z) {
    int n = 0;
    for (t_gobj* g = gl->gl_list; g; g = g->g_next, n++)
        if (g == z) return n;
    return -1;
}

// Only a field the user changed reaches the box: the dialog shows 6 digits,
// and sending back what it showed would change a colour of 0.941176470588 to
// 0.941176 and save it.
void send_to_box(t_pdbox* x, const char* sel, int argc, t_atom* argv) {
    if (words_of(argc, argv) == words_of(x, sel)) return;
    HandlingMessage handling(x, sel);
    std::vector<Atom> atoms;
    to_neutral(argc, argv, atoms);
    box_send(x->state->box, sel, long(atoms.size()), atoms.data());
}

}  // namespace

void record_undo(t_pdbox* x, const char* name) {
    t_glist* gl = x->state->view.glist;
    if (!gl) return;
    t_canvas* canvas = glist_getcanvas(gl);
    const int index = index_in(gl, &x->ob.te_g);
    if (index >= 0) canvas_undo_add(canvas, UNDO_APPLY, name, canvas_undo_set_apply(canvas, index));
}

// SIZE LO HI TYPE STYLE, two colours of four numbers, KEEP: 14 numbers.
void dialog_apply(t_pdbox* x, int argc, t_atom* argv) {
    constexpr int kCount = 14;
    if (argc != kCount) {
        console_error(x, x->state->cls,
                      "properties: %d numbers where %d belong (a colour takes R G B A)", argc,
                      kCount);
        return;
    }
    for (int i = 0; i < argc; i++)
        if (argv[i].a_type != A_FLOAT) {
            console_error(x, x->state->cls, "properties: a field that is not a number");
            return;
        }
    record_undo(x, "properties");
    send_to_box(x, "size", 1, argv);
    send_to_box(x, "setminmax", 2, argv + 1);
    send_to_box(x, "settype", 1, argv + 3);
    send_to_box(x, "setstyle", 1, argv + 4);
    send_to_box(x, "slidercolor", 4, argv + 5);
    send_to_box(x, "bgcolor", 4, argv + 9);
    x->state->keep_values = atom_getfloat(argv + 13) != 0;
    if (t_glist* gl = x->state->view.glist) canvas_dirty(glist_getcanvas(gl), 1);
}

void dialog_setup(t_class* c) { class_setpropertiesfn(c, properties); }

}  // namespace norvapd
