// The box in a Pd patch window: its frames, painted as Norva would paint
// them, shown on Pd's Tk canvas as a photo image; in run mode a press, drag
// and release play the box. Edit mode is Pd's own: selecting and moving.
#include <m_pd.h>
// after m_pd.h, whose types it uses
#include <g_canvas.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "pd_box.h"

namespace norvapd {
namespace {

ViewState& view_of(t_pdbox* x) { return x->state->view; }

std::string base64(const std::string& bytes) {
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        uint32_t n = uint32_t(uint8_t(bytes[i])) << 16 | uint32_t(uint8_t(bytes[i + 1])) << 8 |
                     uint8_t(bytes[i + 2]);
        for (int k = 18; k >= 0; k -= 6) out += digits[(n >> k) & 63];
    }
    if (i < bytes.size()) {
        uint32_t n = uint32_t(uint8_t(bytes[i])) << 16;
        if (i + 1 < bytes.size()) n |= uint32_t(uint8_t(bytes[i + 1])) << 8;
        out += digits[(n >> 18) & 63];
        out += digits[(n >> 12) & 63];
        out += i + 1 < bytes.size() ? digits[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// The box's size in screen pixels at the patch's zoom.
void screen_size(t_pdbox* x, t_glist* gl, int& w, int& h) {
    double bw = 0, bh = 0;
    box_size(x->state->box, bw, bh);
    int zoom = glist_getzoom(gl);
    w = std::max(1, int(std::ceil(bw))) * zoom;
    h = std::max(1, int(std::ceil(bh))) * zoom;
}

std::string frame_tag(const ViewState& v) { return v.tag + "frame"; }

void place_frame(t_pdbox* x, t_glist* gl) {
    ViewState& v = view_of(x);
    int w, h;
    screen_size(x, gl, w, h);
    int x1 = text_xpix(&x->ob, gl), y1 = text_ypix(&x->ob, gl);
    pdgui_vmess(nullptr, "crs iiii", glist_getcanvas(gl), "coords", frame_tag(v).c_str(), x1, y1,
                x1 + w, y1 + h);
}

void paint(t_pdbox* x) {
    ViewState& v = view_of(x);
    if (!v.glist) return;
    v.last_paint = clock_getlogicaltime();
    std::string png;
    if (!box_frame(x->state->box, png)) return;
    pdgui_vmess(v.image.c_str(), "rrs", "configure", "-data", base64(png).c_str());
    // A size message may have changed the box's rectangle since the last frame.
    place_frame(x, v.glist);
    canvas_fixlinesfor(glist_getcanvas(v.glist), &x->ob);
}

void paint_tick(t_pdbox* x) { paint(x); }

// ---- Pd's widget behaviour --------------------------------------------------

t_pdbox* box_of(t_gobj* z) { return reinterpret_cast<t_pdbox*>(z); }

void getrect(t_gobj* z, t_glist* gl, int* x1, int* y1, int* x2, int* y2) {
    t_pdbox* x = box_of(z);
    int w, h;
    screen_size(x, gl, w, h);
    *x1 = text_xpix(&x->ob, gl);
    *y1 = text_ypix(&x->ob, gl);
    *x2 = *x1 + w;
    *y2 = *y1 + h;
}

void displace(t_gobj* z, t_glist* gl, int dx, int dy) {
    t_pdbox* x = box_of(z);
    x->ob.te_xpix += dx;
    x->ob.te_ypix += dy;
    if (!view_of(x).glist) return;
    int zoom = glist_getzoom(gl);
    pdgui_vmess(nullptr, "crs ii", glist_getcanvas(gl), "move", view_of(x).tag.c_str(), dx * zoom,
                dy * zoom);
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

void activate(t_gobj*, t_glist*, int) {}

void remove(t_gobj* z, t_glist* gl) { canvas_deletelinesfor(glist_getcanvas(gl), &box_of(z)->ob); }

void vis(t_gobj* z, t_glist* gl, int flag) {
    t_pdbox* x = box_of(z);
    ViewState& v = view_of(x);
    t_canvas* canvas = glist_getcanvas(gl);
    if (flag) {
        v.glist = gl;
        int x1 = text_xpix(&x->ob, gl), y1 = text_ypix(&x->ob, gl);
        pdgui_vmess("image", "rrs", "create", "photo", v.image.c_str());
        std::string frame = frame_tag(v);
        const char* tags[] = {v.tag.c_str()};
        const char* frame_tags[] = {v.tag.c_str(), frame.c_str()};
        pdgui_vmess(nullptr, "crr ii rs rr rS", canvas, "create", "image", x1, y1, "-image",
                    v.image.c_str(), "-anchor", "nw", "-tags", 1, tags);
        pdgui_vmess(nullptr, "crr iiii rk rS", canvas, "create", "rectangle", x1, y1, x1 + 1,
                    y1 + 1, "-outline", v.selected ? 0x0000ff : 0x000000, "-tags", 2, frame_tags);
        place_frame(x, gl);
        paint(x);
    } else if (v.glist) {
        pdgui_vmess(nullptr, "crs", canvas, "delete", v.tag.c_str());
        pdgui_vmess("image", "rs", "delete", v.image.c_str());
        v.glist = nullptr;
        clock_unset(v.paint);
    }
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
        int zoom = glist_getzoom(gl);
        v.drag_x = double(xpix - text_xpix(&x->ob, gl)) / zoom;
        v.drag_y = double(ypix - text_ypix(&x->ob, gl)) / zoom;
        v.drag_shift = shift != 0;
        v.dragging = true;
        box_mouse(x->state->box, Mouse::down, v.drag_x, v.drag_y, v.drag_shift);
        glist_grab(gl, z, motion, nullptr, xpix, ypix);
    }
    return 1;
}

const t_widgetbehavior kWidget = {getrect, displace, select, activate, remove, vis, click};

}  // namespace

void view_setup(t_class* c) { class_setwidget(c, &kWidget); }

void view_init(t_pdbox* x) {
    ViewState& v = view_of(x);
    char name[64];
    std::snprintf(name, sizeof name, "norva%lx",
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(x)));
    v.tag = name;
    v.image = v.tag + "image";
    v.paint = clock_new(x, reinterpret_cast<t_method>(paint_tick));
}

void view_free(t_pdbox* x) {
    ViewState& v = view_of(x);
    if (v.glist) vis(&x->ob.te_g, v.glist, 0);
    if (v.paint) clock_free(v.paint);
    v.paint = nullptr;
}

void view_request_paint(t_pdbox* x) {
    ViewState& v = view_of(x);
    if (!v.glist || !v.paint) return;
    // Requests between two frames make one paint, at most kFrameInterval
    // after the last.
    double wait = kFrameInterval - clock_gettimesince(v.last_paint);
    clock_delay(v.paint, std::max(0.0, wait));
}

}  // namespace norvapd
