// The bridge's side that faces libnorva: Norva boxes behind types that name
// neither Pd's records nor Norva's, because both define t_atom, t_symbol and
// gensym and no file may include the two.
//
// Error model: calls return a bool or a null pointer and fill *err; nothing
// throws. Every call is [Pd's thread] (Pd's scheduler thread, which is also
// the thread that loaded the bridge) unless it says otherwise.
#ifndef NORVA_PD_NORVA_BOXES_H
#define NORVA_PD_NORVA_BOXES_H

#include <cstdint>
#include <string>
#include <vector>

namespace norvapd {

// An atom on its way between the two. It has the layout of libnorva's own
// atom (norva_boxes.cpp checks that when it compiles) and may alias it (GCC's
// and Clang's may_alias, the guarantee char has), so that the Pd side reads
// a box's outgoing atoms and writes its incoming ones where libnorva keeps
// them: a list of 32767 crosses with one conversion each way, no copy.
struct __attribute__((may_alias)) Atom {
    enum Kind : int32_t { none = 0, integer = 1, number = 2, symbol = 3, object = 4 };
    int32_t kind;
    union {
        int64_t integer;
        double number;
        const void* symbol;  // a Norva symbol, from intern(); valid for ever
        const void* object;
    } w;
};
// The Norva symbol of a name, and a Norva symbol's name (valid for ever).
// [any thread]
const void* intern(const char* name);
const char* symbol_name(const void* symbol);
inline Atom number_atom(double v) {
    Atom a{};
    a.kind = Atom::number;
    a.w.number = v;
    return a;
}
inline Atom symbol_atom(const char* name) {
    Atom a{};
    a.kind = Atom::symbol;
    a.w.symbol = intern(name);
    return a;
}

enum class Console { error, warn, post };

// What the host let pass that a person probably did not mean, as libnorva
// reports it: a message only the box's catch-all took, a value an attribute
// refused, fewer values than an attribute takes, a creation argument without
// its value, positional creation arguments the class made nothing of, a box
// without an inlet. (A creation argument that names no attribute is left
// out: the box's own console says so.)
enum class Silent { catch_all, attr_refused, attr_short, missing_value, unused_args, no_inlet };

// What the Pd side does with a box's events. `owner` is the pointer given to
// box_new. Callbacks run on the thread that caused the event, which may not
// be Pd's; the atoms are valid for the call only.
struct Events {
    void (*outlet)(void* owner, int outlet, const char* sel, long ac, const Atom* av);
    void (*console)(void* owner, Console kind, const char* text);
    // A frame of the box waits to be taken (box_take_frame) on Pd's thread.
    void (*frame)(void* owner);
    // `name` is the selector or attribute, `text` the host's line about it.
    void (*silent)(void* owner, Silent kind, const char* name, const char* text);
};
// Once, before any box: the callbacks. Modules are looked for where every
// host of libnorva looks (NORVA_MODULE_PATH, then libnorva's own folder).
void start(const Events& events);

// The class names of the modules found, in search order.
std::vector<std::string> module_classes();
// The folder each module class was found in (the first that holds it).
std::string module_folder(const std::string& cls);
// The folders searched for modules, in order, joined with ", ".
std::string module_search_text();
// Whether a module defines the class (loading it the first time).
bool has_class(const std::string& name, std::string* err);

// A creation argument list split as Norva reads it: atoms before the first
// "@word" in the old positional form, then each @attr with its atoms.
struct Attr {
    std::string name;  // without the "@"
    std::vector<Atom> atoms;
};
struct Creation {
    std::vector<Atom> positional;
    std::vector<Attr> attrs;
};

class Box;  // a Norva box and the owner its events go to
// A new box of the class; its console output during creation already goes to
// `owner`. Null with *err set when the class refuses. Freed by box_free.
Box* box_new(const std::string& cls, void* owner, const Creation& args, std::string* err);
void box_free(Box* box);
int box_outlets(Box* box);
// A message into the box's inlet; its answers arrive through the Events.
// `sel` is an interned name that stays valid for ever (a Pd symbol's name or
// a literal): its Norva symbol is looked up once.
void box_send(Box* box, const char* sel, long ac, const Atom* av);
// The same with `n` atoms that `fill` writes, given `context`, straight into
// the buffer the message goes out from.
using AtomFill = void (*)(const void* context, Atom* out, long n);
void box_send_filled(Box* box, const char* sel, long n, AtomFill fill, const void* context);
// The saved attributes whose value differs from a fresh box's of the class
// (what a saved patch must keep to restore the box), in registration order.
std::vector<Attr> box_changed_attrs(Box* box);
// The attribute's value through its getter; false when the box has none of
// that name.
bool box_attr(Box* box, const char* name, std::vector<Atom>& out);
// The stored value and its restore, as Norva's value snapshots hold it.
bool box_value(Box* box, std::vector<Atom>& out);
void box_restore_value(Box* box, long ac, const Atom* av);

// ---- The view ------------------------------------------------------------------
// A box's frames are painted and encoded on the bridge's painting thread,
// which is the box's drawing thread: its mouse gestures run there too, in
// order with its paints, so that Pd's thread never waits for a paint. A box
// paints at most once per kFrameGap, only while shown, and not while its
// last frame waits for the GUI; a paint that changes no pixel sends nothing.

// The shortest time between two paints of a box, in milliseconds.
constexpr double kFrameGap = 1000.0 / 60.0;

// The box's size in pixels, from its patching rectangle. [any thread]
void box_size(Box* box, double& width, double& height);

// The pixels a paint changed, ready for Tk's photo image: the changed tiles
// of the picture, merged into rectangles, each a binary PPM (P6) laid over
// white, in base64. They come in chunks of at most kChunkBytes, each a Tcl
// list "{X Y DATA X Y DATA ...}", which the Pd side sends one at a time.
constexpr size_t kChunkBytes = 256 * 1024;
struct Frame {
    int image_width = 0, image_height = 0;  // the whole picture, pixels, >= 1
    std::vector<std::string> chunks;
};
// Starts painting the box, `scale` image pixels to a box pixel (Pd's zoom):
// the first frame is the whole image. [Pd's thread]
void box_show(Box* box, int scale);
// Stops painting; waits for a paint under way. [Pd's thread]
void box_hide(Box* box);
// The frame waiting, if any, swapped into `out` (whose buffers the painter
// keeps for later frames); it then counts as sent. [Pd's thread]
bool box_take_frame(Box* box, Frame& out);
// The GUI has shown every chunk of the frame taken last: the next may be
// painted. [Pd's thread]
void box_frame_shown(Box* box);
// Proposes a new size in box pixels, which the box's own size rules may
// change, and paints it. [Pd's thread]
void box_resize(Box* box, double width, double height);
enum class Mouse { down = 1, drag = 2, up = 3 };
// A gesture at a box-local point, delivered on the painting thread; Shift
// held keeps the drag on the pressed slider, as in Norva. [Pd's thread]
void box_mouse(Box* box, Mouse kind, double x, double y, bool shift);

}  // namespace norvapd

#endif
