// The box in a Pd patch window: Pd's widget behaviour (the frame around the
// picture, the inlets and outlets as Pd draws them, selection, moving, the
// mouse) and the frames, which the bridge's painting thread paints and
// encodes off Pd's thread and this file hands to Tk's photo image, only the
// pixels that changed. Tk answers each frame, and the next is painted only
// then, so that a slow GUI costs frames, never Pd's time.
#include <m_pd.h>
// after m_pd.h, whose types it uses
#include <g_canvas.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "pd_box.h"
#include "pd_patch.h"

namespace norvapd {

// What the GUI's answers reach: a small object of its own, so that they never
// pass the box's inlet, which is the Norva box's. Freed a while after its box,
// since an answer may still be on its way.
struct t_guiproxy {
    t_pd pd;
    t_pdbox* box;  // null once the box is gone
    t_symbol* name;
    t_clock* free_clock;
};
namespace {

ViewState& view_of(t_pdbox* x) { return x->state->view; }

// ---- The GUI's side ------------------------------------------------------------

// Puts a chunk of a frame's pieces into the image and answers through the
// box's proxy. Defined each time a box is shown, so that a GUI started later
// has it too.
const char* const kTclPut =
    "namespace eval ::norva {}\n"
    "proc ::norva::put {img recv pieces} {\n"
    "  foreach {x y data} $pieces {\n"
    "    $img put [binary decode base64 $data] -format ppm -to $x $y\n"
    "  }\n"
    "  pdsend \"$recv shown\"\n"
    "}\n"
    // In edit mode a press on a box's right or bottom edge resizes it: Pd's
    // own mouse procs are wrapped once, so that such a drag goes to the box
    // alone and Pd's editor does not move the box meanwhile.
    "namespace eval ::norva { variable grab {}; variable cursor {}; variable last {0 0 0 {}} }\n"
    "proc ::norva::edge {c x y} {\n"
    "  foreach item [$c find overlapping [expr {$x-3}] [expr {$y-3}] [expr {$x+3}] [expr {$y+3}]] "
    "{\n"
    "    foreach t [$c gettags $item] {\n"
    "      if {![string match norva*frame $t]} continue\n"
    "      lassign [$c coords $item] x1 y1 x2 y2\n"
    "      set e 0\n"
    "      if {abs($x - $x2) <= 3 && $y >= $y1 - 3 && $y <= $y2 + 3} {incr e 1}\n"
    "      if {abs($y - $y2) <= 3 && $x >= $x1 - 3 && $x <= $x2 + 3} {incr e 2}\n"
    "      if {$e} {return [list [string range $t 0 end-5] $e]}\n"
    "    }\n"
    "  }\n"
    "  return {}\n"
    "}\n"
    // The box under a point, by its picture: its tag, which names its proxy.
    "proc ::norva::inside {c x y} {\n"
    "  foreach item [$c find overlapping $x $y $x $y] {\n"
    "    foreach t [$c gettags $item] {\n"
    "      if {[string match norva*picture $t]} {return [string range $t 0 end-7]}\n"
    "    }\n"
    "  }\n"
    "  return {}\n"
    "}\n"
    "proc ::norva::editing {c} {\n"
    "  set top [winfo toplevel $c]\n"
    "  return [expr {[info exists ::editmode($top)] && $::editmode($top)}]\n"
    "}\n"
    "if {[info procs ::norva::pd_mouse] eq {}} {\n"
    "  rename ::pdtk_canvas_mouse ::norva::pd_mouse\n"
    "  rename ::pdtk_canvas_motion ::norva::pd_motion\n"
    "  rename ::pdtk_canvas_mouseup ::norva::pd_mouseup\n"
    "  proc ::pdtk_canvas_mouse {c x y b f} {\n"
    "    set cx [$c canvasx $x]; set cy [$c canvasy $y]\n"
    "    if {$b == 1 && $f == 0 && [::norva::editing $c]} {\n"
    "      set hit [::norva::edge $c $cx $cy]\n"
    "      if {$hit ne {}} {\n"
    "        set ::norva::grab [list {*}$hit $cx $cy]\n"
    "        pdsend \"[lindex $hit 0] resize 0 0 [lindex $hit 1] 0\"\n"
    "        return\n"
    "      }\n"
    "    }\n"
    "    ::norva::pd_mouse $c $x $y $b $f\n"
    // Pd tells a double click by the time between presses, and offers the
    // text of the box pressed for editing on every release; a box that shows
    // a picture takes that offer only on a double click, as told here.
    "    if {$b == 1 && $f == 0 && [::norva::editing $c]} {\n"
    "      set hit [::norva::inside $c $cx $cy]\n"
    "      set now [clock milliseconds]\n"
    "      lassign $::norva::last t0 x0 y0 hit0\n"
    "      if {$hit ne {} && $hit eq $hit0 && $now - $t0 <= 250 && abs($cx - $x0) <= 3 &&\n"
    "          abs($cy - $y0) <= 3} {\n"
    "        set ::norva::last {0 0 0 {}}\n"
    "        pdsend \"$hit retype\"\n"
    "      } else {\n"
    "        set ::norva::last [list $now $cx $cy $hit]\n"
    "      }\n"
    "    }\n"
    "  }\n"
    "  proc ::pdtk_canvas_motion {c x y mods} {\n"
    "    set cx [$c canvasx $x]; set cy [$c canvasy $y]\n"
    "    if {$::norva::grab ne {}} {\n"
    "      lassign $::norva::grab recv e x0 y0\n"
    "      pdsend \"$recv resize [expr {$cx - $x0}] [expr {$cy - $y0}] $e 1\"\n"
    "      return\n"
    "    }\n"
    "    ::norva::pd_motion $c $x $y $mods\n"
    "    set hit [expr {[::norva::editing $c] ? [::norva::edge $c $cx $cy] : {}}]\n"
    "    if {$hit ne {} && $::norva::cursor eq {}} {\n"
    "      set ::norva::cursor [$c cget -cursor]\n"
    "      $c configure -cursor [lindex {{} sb_h_double_arrow sb_v_double_arrow sizing} [lindex "
    "$hit 1]]\n"
    "    } elseif {$hit eq {} && $::norva::cursor ne {}} {\n"
    "      $c configure -cursor $::norva::cursor\n"
    "      set ::norva::cursor {}\n"
    "    }\n"
    "  }\n"
    "  proc ::pdtk_canvas_mouseup {c x y b {f 0}} {\n"
    "    if {$::norva::grab ne {}} {\n"
    "      lassign $::norva::grab recv e x0 y0\n"
    "      set ::norva::grab {}\n"
    "      pdsend \"$recv resize [expr {[$c canvasx $x] - $x0}] [expr {[$c canvasy $y] - $y0}] $e "
    "2\"\n"
    "      return\n"
    "    }\n"
    "    ::norva::pd_mouseup $c $x $y $b $f\n"
    "  }\n"
    "}\n";

t_class* proxy_class = nullptr;

void send_next_chunk(t_pdbox* x);
void resize_by(t_pdbox* x, double dx, double dy, int edges, int phase);

void proxy_shown(t_guiproxy* p) {
    if (p->box && p->box->state) send_next_chunk(p->box);
}

// An edge drag in edit mode: the pointer's offset from the press in screen
// pixels, the edges held (1 right, 2 bottom, 3 both) and the phase (0 press,
// 1 drag, 2 release).
void proxy_props(t_guiproxy* p, t_symbol*, int argc, t_atom* argv) {
    if (p->box && p->box->state) dialog_apply(p->box, argc, argv);
}

void retype(t_pdbox* x);

void proxy_retype(t_guiproxy* p) {
    if (p->box && p->box->state) retype(p->box);
}

void proxy_resize(t_guiproxy* p, t_floatarg dx, t_floatarg dy, t_floatarg edges, t_floatarg phase) {
    if (p->box && p->box->state) resize_by(p->box, dx, dy, int(edges), int(phase));
}

void proxy_free_now(t_guiproxy* p) {
    pd_unbind(&p->pd, p->name);
    clock_free(p->free_clock);
    pd_free(&p->pd);
}

t_guiproxy* proxy_new(t_pdbox* x, t_symbol* name) {
    auto* p = reinterpret_cast<t_guiproxy*>(pd_new(proxy_class));
    p->box = x;
    p->name = name;
    p->free_clock = clock_new(p, reinterpret_cast<t_method>(proxy_free_now));
    pd_bind(&p->pd, name);
    return p;
}

void proxy_release(t_guiproxy* p) {
    p->box = nullptr;
    clock_delay(p->free_clock, 5000);
}

// ---- Geometry ----------------------------------------------------------------------
// The picture lies inside a frame of Pd's line width (the zoom), which
// covers none of its pixels: the frame's rectangle runs just outside them.

struct Geometry {
    int x1, y1, x2, y2;  // the frame's rectangle, which is the box's in Pd
    int px, py;          // the picture's top left
    int zoom;
};

Geometry geometry(t_pdbox* x, t_glist* gl) {
    double bw = 0, bh = 0;
    box_size(x->state->box, bw, bh);
    Geometry g;
    g.zoom = glist_getzoom(gl);
    const int w = std::max(1, int(std::ceil(bw))) * g.zoom;
    const int h = std::max(1, int(std::ceil(bh))) * g.zoom;
    g.x1 = text_xpix(&x->ob, gl);
    g.y1 = text_ypix(&x->ob, gl);
    g.px = g.x1 + g.zoom;
    g.py = g.y1 + g.zoom;
    g.x2 = g.px + w + g.zoom - 1;
    g.y2 = g.py + h + g.zoom - 1;
    return g;
}

std::string frame_tag(const ViewState& v) { return v.tag + "frame"; }

// Places the frame, the picture and the inlets and outlets; `first` makes them.
void place(t_pdbox* x, t_glist* gl, bool first) {
    ViewState& v = view_of(x);
    const Geometry g = geometry(x, gl);
    t_canvas* canvas = glist_getcanvas(gl);
    // The frame's line is centred on its rectangle: half of it outside.
    const int in = g.zoom - 1;
    pdgui_vmess(nullptr, "crs iiii", canvas, "coords", frame_tag(v).c_str(), g.x1 + in, g.y1 + in,
                g.x2, g.y2);
    pdgui_vmess(nullptr, "crs ii", canvas, "coords", v.image_tag().c_str(), g.px, g.py);
    glist_drawiofor(gl, &x->ob, first ? 1 : 0, v.tag.data(), g.x1, g.y1, g.x2, g.y2);
}

// One chunk at a time, each after Tk has shown the one before, so that the
// socket to the GUI never holds more than a chunk of a box's frame and Pd
// never waits to write; after the last, the box may paint again.
void send_next_chunk(t_pdbox* x) {
    ViewState& v = view_of(x);
    if (!v.glist) return;  // an answer from a window since closed
    if (v.next_chunk >= v.frame.chunks.size()) {
        box_frame_shown(x->state->box);
        return;
    }
    // Raw: the pieces hold digits, base64 and blanks only, which need no
    // escaping, and escaping them was the greater part of the cost.
    pdgui_vmess("::norva::put", "ss r", v.image.c_str(), v.proxy->name->s_name,
                v.frame.chunks[v.next_chunk].c_str());
    v.next_chunk++;
}

void show_frame_now(t_pdbox* x) {
    ViewState& v = view_of(x);
    if (!v.glist || !box_take_frame(x->state->box, v.frame)) return;
    v.next_chunk = 0;
    if (v.frame.image_width != v.image_width || v.frame.image_height != v.image_height) {
        v.image_width = v.frame.image_width;
        v.image_height = v.frame.image_height;
        pdgui_vmess(v.image.c_str(), "rri ri", "configure", "-width", v.image_width, "-height",
                    v.image_height);
        // A size message may have changed the box's rectangle since.
        place(x, v.glist, false);
        canvas_fixlinesfor(glist_getcanvas(v.glist), &x->ob);
    }
    send_next_chunk(x);
}

void resize_by(t_pdbox* x, double dx, double dy, int edges, int phase) {
    ViewState& v = view_of(x);
    if (!v.glist) return;
    t_canvas* canvas = glist_getcanvas(v.glist);
    if (phase == 0) {
        box_size(x->state->box, v.resize_w, v.resize_h);
        // Undone as Pd undoes a properties dialog: the box is made again
        // from what it saved before.
        record_undo(x, "resize");
        return;
    }
    const int zoom = glist_getzoom(v.glist);
    const double w = edges & 1 ? std::max(1.0, v.resize_w + dx / zoom) : v.resize_w;
    const double h = edges & 2 ? std::max(1.0, v.resize_h + dy / zoom) : v.resize_h;
    box_resize(x->state->box, w, h);
    place(x, v.glist, false);
    canvas_fixlinesfor(canvas, &x->ob);
    if (phase == 2) canvas_dirty(canvas, 1);
}

// ---- Pd's widget behaviour --------------------------------------------------

t_pdbox* box_of(t_gobj* z) { return reinterpret_cast<t_pdbox*>(z); }

void stop_editing(t_pdbox* x) {
    ViewState& v = view_of(x);
    if (!v.editing || !v.glist) return;
    v.editing = false;
    pdgui_vmess(nullptr, "crs", glist_getcanvas(v.glist), "delete", (v.tag + "ground").c_str());
    if (t_rtext* text = glist_findrtext(v.glist, &x->ob)) {
        rtext_activate(text, 0);
        rtext_erase(text);
    }
}

// A double click in edit mode: the box's text, as it is now, all of it
// selected, for Pd's editor; only on the selected box, and while no other
// text is edited.
void retype(t_pdbox* x) {
    ViewState& v = view_of(x);
    t_glist* gl = v.glist;
    if (!gl || v.editing || !gl->gl_editor || gl->gl_editor->e_textedfor ||
        !glist_isselected(gl, &x->ob.te_g))
        return;
    t_rtext* text = glist_findrtext(gl, &x->ob);
    if (!text) return;
    binbuf_clear(x->ob.te_binbuf);
    patch_text(x, x->ob.te_binbuf);
    rtext_retext(text);
    rtext_draw(text);
    // The whole box and the text, as Pd's own box looks while edited.
    const Geometry g = geometry(x, gl);
    const std::string ground = v.tag + "ground";
    const char* tags[] = {v.tag.c_str(), ground.c_str()};
    t_canvas* canvas = glist_getcanvas(gl);
    pdgui_vmess(nullptr, "crr iiii rk rk ri rS", canvas, "create", "rectangle", g.x1, g.y1,
                std::max(g.x2, g.x1 + rtext_width(text)), std::max(g.y2, g.y1 + rtext_height(text)),
                "-fill", 0xffffff, "-outline", 0x0000ff, "-width", g.zoom, "-tags", 2, tags);
    pdgui_vmess(nullptr, "crss", canvas, "raise", rtext_gettag(text), ground.c_str());
    rtext_activate(text, 1);
    v.editing = true;
}

void getrect(t_gobj* z, t_glist* gl, int* x1, int* y1, int* x2, int* y2) {
    const Geometry g = geometry(box_of(z), gl);
    *x1 = g.x1;
    *y1 = g.y1;
    *x2 = g.x2;
    *y2 = g.y2;
}

void displace(t_gobj* z, t_glist* gl, int dx, int dy) {
    t_pdbox* x = box_of(z);
    x->ob.te_xpix += dx;
    x->ob.te_ypix += dy;
    if (!view_of(x).glist) return;
    place(x, gl, false);
    canvas_fixlinesfor(glist_getcanvas(gl), &x->ob);
}

void select(t_gobj* z, t_glist* gl, int state) {
    t_pdbox* x = box_of(z);
    ViewState& v = view_of(x);
    v.selected = state != 0;
    if (!v.glist) return;
    pdgui_vmess(nullptr, "crs rk", glist_getcanvas(gl), "itemconfigure", frame_tag(v).c_str(),
                "-outline", v.selected ? 0x0000ff : 0x000000);
}

// Pd keeps every object box's text for editing (its rtext), and offers it
// whenever a lone box is clicked in edit mode; when the box is deselected
// with its text changed, Pd makes a new box from that text, with its undo, as
// it retypes any object. This box shows its picture instead, so it takes
// the offer only on a double click (retype, below), and its text is drawn
// only while it is edited, over a white ground that hides the picture.
void activate(t_gobj* z, t_glist*, int state) {
    if (!state) stop_editing(box_of(z));
}

void remove(t_gobj* z, t_glist* gl) { canvas_deletelinesfor(glist_getcanvas(gl), &box_of(z)->ob); }

void vis(t_gobj* z, t_glist* gl, int flag) {
    t_pdbox* x = box_of(z);
    ViewState& v = view_of(x);
    t_canvas* canvas = glist_getcanvas(gl);
    if (flag) {
        // Pd shows a box again without hiding it first when it redraws a
        // window (at a new zoom): it is made anew.
        v.glist = gl;
        sys_gui(kTclPut);
        const Geometry g = geometry(x, gl);
        pdgui_vmess("image", "rrs", "create", "photo", v.image.c_str());
        v.image_width = v.image_height = 0;
        v.frame.chunks.clear();
        v.next_chunk = 0;
        std::string frame = frame_tag(v), image = v.image_tag();
        const char* image_tags[] = {v.tag.c_str(), image.c_str()};
        const char* frame_tags[] = {v.tag.c_str(), frame.c_str()};
        pdgui_vmess(nullptr, "crr ii rs rr rS", canvas, "create", "image", g.px, g.py, "-image",
                    v.image.c_str(), "-anchor", "nw", "-tags", 2, image_tags);
        pdgui_vmess(nullptr, "crr iiii rk ri rS", canvas, "create", "rectangle", g.x1, g.y1, g.x2,
                    g.y2, "-outline", v.selected ? 0x0000ff : 0x000000, "-width", g.zoom, "-tags",
                    2, frame_tags);
        place(x, gl, true);
        box_show(x->state->box, g.zoom);
    } else if (v.glist) {
        stop_editing(x);
        box_hide(x->state->box);
        glist_eraseiofor(gl, &x->ob, v.tag.c_str());
        pdgui_vmess(nullptr, "crs", canvas, "delete", v.tag.c_str());
        pdgui_vmess("image", "rs", "delete", v.image.c_str());
        v.glist = nullptr;
    }
}

// The point of a screen position on the picture, in box pixels.
void box_point(t_pdbox* x, t_glist* gl, int xpix, int ypix, double& bx, double& by) {
    const Geometry g = geometry(x, gl);
    bx = double(xpix - g.px) / g.zoom;
    by = double(ypix - g.py) / g.zoom;
}

// A drag continues while Pd reports motion; `up` ends it.
void motion(void* z, t_floatarg dx, t_floatarg dy, t_floatarg up) {
    t_pdbox* x = static_cast<t_pdbox*>(z);
    ViewState& v = view_of(x);
    if (!v.dragging) return;
    int zoom = v.glist ? glist_getzoom(v.glist) : 1;
    if (up != 0) {
        v.dragging = false;
        box_mouse(x->state->box, Mouse::up, v.drag_x, v.drag_y, v.drag_shift);
        return;
    }
    v.drag_x += dx / zoom;
    v.drag_y += dy / zoom;
    box_mouse(x->state->box, Mouse::drag, v.drag_x, v.drag_y, v.drag_shift);
}

int click(t_gobj* z, t_glist* gl, int xpix, int ypix, int shift, int, int, int doit) {
    t_pdbox* x = box_of(z);
    ViewState& v = view_of(x);
    if (doit) {
        // A release Pd never reported ends the last drag before this press.
        if (v.dragging) box_mouse(x->state->box, Mouse::up, v.drag_x, v.drag_y, v.drag_shift);
        box_point(x, gl, xpix, ypix, v.drag_x, v.drag_y);
        v.drag_shift = shift != 0;
        v.dragging = true;
        box_mouse(x->state->box, Mouse::down, v.drag_x, v.drag_y, v.drag_shift);
        glist_grab(gl, z, motion, nullptr, xpix, ypix);
    }
    return 1;
}

const t_widgetbehavior kWidget = {getrect, displace, select, activate, remove, vis, click};

}  // namespace

void view_setup(t_class* c) {
    class_setwidget(c, &kWidget);
    if (!proxy_class) {
        proxy_class = class_new(gensym("norva_gui_proxy"), nullptr, nullptr, sizeof(t_guiproxy),
                                CLASS_PD, A_NULL);
        class_addmethod(proxy_class, reinterpret_cast<t_method>(proxy_shown), gensym("shown"),
                        A_NULL);
        class_addmethod(proxy_class, reinterpret_cast<t_method>(proxy_resize), gensym("resize"),
                        A_FLOAT, A_FLOAT, A_FLOAT, A_FLOAT, A_NULL);
        class_addmethod(proxy_class, reinterpret_cast<t_method>(proxy_props), gensym("props"),
                        A_GIMME, A_NULL);
        class_addmethod(proxy_class, reinterpret_cast<t_method>(proxy_retype), gensym("retype"),
                        A_NULL);
    }
}

void view_init(t_pdbox* x) {
    ViewState& v = view_of(x);
    char name[64];
    std::snprintf(name, sizeof name, "norva%lx",
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(x)));
    v.tag = name;
    v.image = v.tag + "image";
    v.proxy = proxy_new(x, gensym(v.tag.c_str()));
}

void view_free(t_pdbox* x) {
    ViewState& v = view_of(x);
    if (v.glist) vis(&x->ob.te_g, v.glist, 0);
    if (v.proxy) proxy_release(v.proxy);
    v.proxy = nullptr;
}

void view_show_frame(t_pdbox* x) { show_frame_now(x); }

}  // namespace norvapd
