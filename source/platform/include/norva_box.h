/* Boxes, outlets, the console, notifications, dictionaries, preset buffers and
 * parameters: what an instance of a user-interface class talks to.
 *
 * Outlets deliver synchronously on the calling thread, to connected inlets and
 * to observers. A chain of deliveries nested deeper than the host's limit is
 * cut with a console error instead of overflowing the stack.
 */
#ifndef NORVA_BOX_H
#define NORVA_BOX_H

#include "norva_attr.h"

NORVA_BEGIN_C

typedef struct t_rect {
    double x, y, width, height;
} t_rect;

typedef struct t_pt {
    double x, y;
} t_pt;

/* The header of a user-interface box; the first member of the class's record.
 * `first_inlet` is where the box's one inlet delivers: messages reach the
 * handlers only once it points to the object itself.
 * `display_only` and `patching_rect` are shared between threads (an attribute
 * setter on one, paint and the mouse on another): every load and store of
 * them is a relaxed atomic access of one whole word, in the host and in a
 * module alike. A module reads the rectangle through jbox_get_rect_for_view. */
typedef struct t_jbox {
    t_object ob;
    void* first_inlet;    /* the object messages to the inlet reach; null until set */
    uint8_t display_only; /* 1: the box takes no mouse clicks; shared */
    uint8_t reserved[7];
    t_rect patching_rect; /* the box's rectangle in the patch; pixels; shared */
    long box_flags;       /* as given to jbox_new */
} t_jbox;

/* The largest width and the largest height of a box, in pixels. The host
 * holds every size it is given to it: the patching_rect and patching_size
 * attributes (a script line, the inspector, a saved patch), a size proposed
 * to the class's oksize and the size oksize answers. A size beyond it is
 * clamped, with a warning on the box's console. 8192 is more than any screen
 * shows, and bounds one image of a box to 256 MiB (the scroll styles keep a
 * second) and one paint written as PNG to a few seconds; at 32767 a side, one
 * image took 4 GiB. A bank with more sliders than the box has pixels across
 * shares the pixels: one slider is drawn per pixel column. */
enum { NORVA_BOX_MAX_SIDE = 8192 };

/* A pointer event, as the host delivers it to mt_mousedown, mt_mousedrag and
 * mt_mouseup. The position is box-local.
 *
 * touch_index: 0 for the mouse and the first finger, 1, 2, ... for each
 * further finger in the order they came down, the same index for every event
 * of one finger. A negative index is no touch the box can follow: a box
 * ignores such a press (tallybank's mt_mousedown does nothing with it, its
 * drag only redraws, its release still ends the gesture). This host never
 * sends one of its own; a host that relays events may.
 *
 * modifiers: a mask of NORVA_MODIFIER_ values, the keys held at the event. */
typedef struct t_mouseevent {
    uint32_t kind;       /* 1 down, 2 drag, 3 up */
    int32_t touch_index; /* 0 the mouse and first finger, 1.. the others */
    uint32_t touch_word; /* kept with the index */
    double x, y;         /* box-local, pixels */
    uint32_t modifiers;  /* NORVA_MODIFIER_ values */
} t_mouseevent;
/* The lock key: the value 2 (bit 1, counting from 0) of the modifier mask. */
enum { NORVA_MODIFIER_LOCK = 2 };

/* What a box class declares to its host through jbox_initclass. This host
 * keeps the word with the class; a host that shows patches reads it.
 *   NORVA_BOXCLASS_STYLED  the class's colours may come from the patch's
 *                          colour style (the inherited "style" attribute),
 *                          not only from its own colour attributes. */
enum { NORVA_BOXCLASS_STYLED = 0x4000000 };

/* What a box declares to its host through jbox_new, or-ed together. This
 * host keeps the word in `box_flags`; its headless views paint and deliver
 * events to every box alike, and a host that shows patches reads it.
 *   NORVA_BOX_PAINTS_BACKGROUND  the paint method covers the whole rectangle,
 *                                so the host draws no background under it;
 *   NORVA_BOX_NO_HOST_FRAME      the host draws no frame around the box;
 *   NORVA_BOX_TAKES_MOUSE        the box wants mt_mousedown, mt_mousedrag and
 *                                mt_mouseup (while it is not display-only);
 *   NORVA_BOX_RESIZES_BOTH       both sides may be dragged, the class's oksize
 *                                having the last word; without it the host
 *                                offers the width alone;
 *   NORVA_BOX_TAKES_TOUCH        each finger of a touch screen arrives as a
 *                                pointer event of its own touch index, not
 *                                only the first finger as the mouse. */
enum {
    NORVA_BOX_PAINTS_BACKGROUND = 0x00001,
    NORVA_BOX_NO_HOST_FRAME = 0x00002,
    NORVA_BOX_TAKES_MOUSE = 0x00004,
    NORVA_BOX_RESIZES_BOTH = 0x00040,
    NORVA_BOX_TAKES_TOUCH = 0x10000
};

/* Makes a class a box class: adds the inherited box attributes
 * (patching_rect, patching_size, valuepopup, valuepopuplabel, style,
 * parameter_enable, bgcolor-style support). `flags` are NORVA_BOXCLASS_
 * values. [registration] */
NORVA_API t_err jbox_initclass(t_class* c, long flags);
/* Initialises the box header from the creation arguments; `flags` are
 * NORVA_BOX_ values. [main thread] */
NORVA_API t_err jbox_new(t_jbox* b, long flags, long ac, t_atom* av);
/* The box is complete: the host may now paint it. [main thread] */
NORVA_API void jbox_ready(t_jbox* b);
/* Releases what jbox_new made (not the record). [main thread] */
NORVA_API void jbox_free(t_jbox* b);
/* Asks for a paint later; the host coalesces requests. [any thread]
 * [not with the object's lock] */
NORVA_API void jbox_redraw(t_jbox* b);
/* The box's rectangle in a view; a null view gives its rectangle in the
 * patch. Each side is read as one atomic word. [any thread] */
NORVA_API t_err jbox_get_rect_for_view(t_object* box, t_object* view, t_rect* out);
/* The box class's own notification handling; returns 0. [any thread] */
NORVA_API t_err jbox_notify(t_jbox* b, t_symbol* s, t_symbol* msg, void* sender, void* data);
/* Applies the class's "legacydefaults" for a box of the old format: when the
 * dictionary marks the box as old (its entry "legacy" is non-zero), each
 * listed attribute absent from the dictionary is set to its "legacydefault".
 * [main thread] */
NORVA_API t_err jbox_processlegacydefaults(t_jbox* b, struct t_dictionary* d, long flags);

/* Outlets: the one created last stands leftmost. `type` is kept (null: any
 * message). The outlet lives until its object is freed. [main thread] */
NORVA_API void* outlet_new(void* x, const char* type);
/* Sending: synchronously, on the calling thread, to every connected inlet in
 * order of connection, so the outlet's own box may get the message back
 * before the call returns. Each returns the outlet, or null when nothing was
 * sent (a loop the host cut, no memory). outlet_list sends the selector
 * "list" whatever `s` is (it is kept for the interface's shape and unused);
 * outlet_anything sends `s`, or "list" when `s` is null.
 * [any thread] [not with the object's lock] */
NORVA_API void* outlet_int(void* o, t_atom_long n);
NORVA_API void* outlet_float(void* o, double f);
NORVA_API void* outlet_list(void* o, t_symbol* s, long ac, t_atom* av);
NORVA_API void* outlet_anything(void* o, t_symbol* s, long ac, t_atom* av);

/* Console lines attributed to the object, printf-style. [any thread] */
NORVA_API void object_error(t_object* x, const char* fmt, ...) NORVA_PRINTF(2, 3);
NORVA_API void object_warn(t_object* x, const char* fmt, ...) NORVA_PRINTF(2, 3);
/* Tells observers that the object's state changed. [any thread]
 * [not with the object's lock] */
NORVA_API t_err object_notify(void* x, t_symbol* msg, void* data);

/* Opens the host's inspector for the box (the runner prints its attributes).
 * Registered directly as the private message "info". [main thread] */
NORVA_API t_err inspector_open(t_object* x);

/* Dictionaries of atom lists by symbol, in order of insertion. */
typedef struct t_dictionary t_dictionary;
/* The dictionary among the creation arguments (an object atom of the
 * dictionary class), or null. [main thread] */
NORVA_API t_dictionary* object_dictionaryarg(long ac, t_atom* av);
/* A new dictionary, freed with object_free; null without memory. The others
 * fill and read one (the atoms are copied). [any thread], one thread per
 * dictionary at a time */
NORVA_API t_dictionary* dictionary_new(void);
NORVA_API t_err dictionary_appendlong(t_dictionary* d, t_symbol* key, t_atom_long v);
NORVA_API t_err dictionary_appendatoms(t_dictionary* d, t_symbol* key, long ac, t_atom* av);
NORVA_API long dictionary_hasentry(t_dictionary* d, t_symbol* key);
/* Applies the class's registered defaults, then the dictionary's entries, each
 * through the attribute's filter and setter; an entry that names no attribute
 * gives a console error naming the box. [main thread] */
NORVA_API t_err attr_dictionary_process(void* x, t_dictionary* d);

/* Preset buffers: a message appended by binbuf_insert. `s` null means the
 * first atom is the target and the message follows. [any thread]
 *
 * Answering "preset" (a message of signature SIG_NONE the host sends when it
 * takes a snapshot): the buffer is the object bound to the symbol "_preset"
 * (symbol_thing), null when no snapshot is being taken, in which case the box
 * does nothing. The box appends one message that restores it, its own object
 * atom first, then its class name, then the selector and its atoms:
 *     [obj x] [sym "tallybank"] [sym "list"] 1 2 3
 * built under its lock and appended after unlocking. The host replays it later
 * by sending that selector and atoms to the box. */
typedef struct t_binbuf t_binbuf;
NORVA_API t_err binbuf_insert(t_binbuf* b, t_symbol* s, long ac, t_atom* av);

/* Parameters. An object is a parameter only while the host has enabled it
 * (the inherited attribute parameter_enable); otherwise getinfo and setinfo
 * return NORVA_ERR_NOT_FOUND. Item 1 is the type: 0 float, 1 int, 2 enum,
 * 3 blob (a list of values). getinfo fills at most *ac atoms and sets *ac to
 * the count filled. */
enum {
    PARAM_ITEM_TYPE = 1,
    PARAM_TYPE_FLOAT = 0,
    PARAM_TYPE_INT = 1,
    PARAM_TYPE_ENUM = 2,
    PARAM_TYPE_BLOB = 3
};
NORVA_API t_err object_parameter_getinfo(t_object* x, long item, long* ac, t_atom* av);
NORVA_API t_err object_parameter_setinfo(t_object* x, long item, long ac, t_atom* av);

/* The mapping record a class hands to class_parameter_mappable. The two
 * integers and the reserved word are kept, not interpreted. */
typedef struct t_param_mapping {
    int32_t style;
    int32_t kind;
    t_err (*getrange)(t_object* x, double* lo, double* hi);
    t_err (*setrange)(t_object* x, double lo, double hi);
    t_symbol* range_attr;
    long (*is_single)(t_object* x);
    int64_t reserved;
} t_param_mapping;
/* The record is copied. [registration] */
NORVA_API t_err class_parameter_mappable(t_class* c, const t_param_mapping* m);

NORVA_END_C

#endif
