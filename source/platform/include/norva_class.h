/* Classes, method tables, hash tables and objects.
 *
 * A class is a name, a creation and a free routine, a record size, a table of
 * methods by selector and a table of attributes. Every object the module sees
 * (boxes, attributes, method entries, preset buffers) has a class. Messages are
 * dispatched by selector: a registered message, else an attribute of that name,
 * else the class's "anything" method, else a console error naming the box.
 */
#ifndef NORVA_CLASS_H
#define NORVA_CLASS_H

#include "norva_base.h"

NORVA_BEGIN_C

struct t_class;
typedef struct t_class t_class;
struct t_object_impl;

/* The header of every object. The first member of every object record. The
 * host owns `impl` (outlets, attribute states, observers). */
typedef struct t_object {
    t_class* cls;
    struct t_object_impl* impl;
} t_object;

/* A handler of any signature, stored untyped and cast back to its exact type
 * by the host's trampoline for its signature code. */
typedef void (*method)(void);

/* Argument signature codes of class_addmethod and the handler types they call:
 *   SIG_NONE (0)      void h(t_object* x)
 *   SIG_LONG (1)      void h(t_object* x, t_atom_long n)
 *   SIG_FLOAT (2)     void h(t_object* x, double f)
 *   SIG_VARIADIC (8)  void h(t_object* x, t_symbol* s, long ac, t_atom* av)
 *   SIG_PRIVATE (9)   by selector, called by the host only; see the private
 *                     handler types below. A private selector that the host
 *                     does not know is refused at registration. */
enum {
    SIG_NONE = 0,
    SIG_LONG = 1,
    SIG_FLOAT = 2,
    SIG_VARIADIC = 8,
    SIG_PRIVATE = 9,
};

struct t_jgraphics;
struct t_rect;
struct t_mouseevent;
struct t_dictionary;

/* The private messages: what the host calls, when, and with what. Each is
 * registered with SIG_PRIVATE under its selector and called through the
 * type below; a sent message never reaches one.
 *   paint        paint_fn      to draw the box into `view` (its context from
 *                              patcherview_get_jgraphics) [drawing thread]
 *   mt_mousedown, mt_mousedrag, mt_mouseup
 *                mouse_fn      a pointer event (t_mouseevent) [drawing thread]
 *   oksize       oksize_fn     before a resize: the handler may change the
 *                              proposed rectangle in place (the host then holds
 *                              it to NORVA_BOX_MAX_SIDE); the host ignores the
 *                              return value, 1 by convention [main thread]
 *   assist       assist_fn     the text of inlet (kind 1) or outlet (kind 2)
 *                              number `index` (room NORVA_ASSIST_SIZE);
 *                              writing nothing leaves it empty [any thread]
 *   info         info_fn       to open the inspector [main thread]
 *   getvalueof   getvalueof_fn the stored value, allocated as atom_alloc
 *                              says (the host frees it) [any thread]
 *   setvalueof   setvalueof_fn restores the stored value [any thread]
 *   stdargs      stdargs_fn    before any object exists: turns old positional
 *                              box arguments into dictionary entries
 *                              [main thread]
 *   notify       notify_fn     a notification, such as NORVA_ATTR_MODIFIED
 *                              after an attribute was set [any thread]
 * None of them is called with the object's lock held. */
typedef void (*paint_fn)(t_object* x, t_object* view);
typedef void (*mouse_fn)(t_object* x, t_object* view, const struct t_mouseevent* e);
typedef long (*oksize_fn)(t_object* x, struct t_rect* proposed);
/* kind 1 inlet, 2 outlet; `text` has room for NORVA_ASSIST_SIZE bytes. */
typedef void (*assist_fn)(t_object* x, void* box, long kind, long index, char* text);
typedef t_err (*info_fn)(t_object* x);
typedef t_err (*getvalueof_fn)(t_object* x, long* ac, t_atom** av);
typedef t_err (*setvalueof_fn)(t_object* x, long ac, t_atom* av);
typedef t_err (*stdargs_fn)(struct t_dictionary* d, t_symbol* s, long ac, t_atom* av);
typedef t_err (*notify_fn)(t_object* x, t_symbol* sender_name, t_symbol* msg, void* sender,
                           void* data);
enum { NORVA_ASSIST_SIZE = 512 };

/* Creation and free routines. The creation routine receives the selector, the
 * count and the atoms of the creation arguments (kind SIG_VARIADIC: the
 * dictionary of saved attributes is an object atom among them). */
typedef void* (*newobject_fn)(t_symbol* s, long ac, t_atom* av);
typedef void (*freeobject_fn)(t_object* x);

/* Makes a class; `size` is the record size, at least sizeof(t_object).
 * `menufn` is kept and unused. The class lives until the process ends.
 * [registration] */
NORVA_API t_class* class_new(const char* name, newobject_fn newfn, freeobject_fn freefn, long size,
                             method menufn, long argkind);
/* Registers a handler under a selector with a signature code. Refuses, with a
 * console error, an unknown code, a null handler, an unknown private
 * selector or a private selector registered otherwise; registering a
 * selector again replaces the handler. [registration] */
NORVA_API t_err class_addmethod(t_class* c, method fn, const char* name, long sig);
/* Names a selector that the class's "anything" handler answers (an old
 * message kept for saved patches), so that host tools do not report it as a
 * message only the catch-all took. Dispatch is unchanged: it still reaches
 * "anything". Returns NORVA_ERR_BAD_ARG for an empty name. [registration] */
NORVA_API t_err class_anything_understands(t_class* c, const char* selector);
/* A class's check of its objects' invariants, for host tools (a validator
 * runs it after every step it takes). Writes one line naming the first broken
 * invariant into `text` (room for `size` bytes, NUL included) and returns 1,
 * or returns 0 when all hold. With `whole` 0 it checks only what the object's
 * lock guards, as other threads may be writing the rest. It takes the
 * object's lock itself and must not send, notify or redraw.
 * [takes the object's lock] */
typedef long (*invariants_fn)(t_object* x, long whole, char* text, long size);
/* Declares the check; a class declares at most one (a second replaces it).
 * [registration] */
NORVA_API t_err class_invariants(t_class* c, invariants_fn check);
/* The class's flag word, what a class declares to its host beyond its
 * methods. This host keeps it (class_getflags reads it back).
 *   NORVA_CLASS_UI_BOX  the class's records begin with a t_jbox: its
 *                       instances are boxes with a view, made ready by
 *                       jbox_ready, not plain objects. */
enum { NORVA_CLASS_UI_BOX = 4 };
/* Or-s `flags` (NORVA_CLASS_ values) into the class's flag word; returns the
 * new word. [registration] */
NORVA_API long class_setflags(t_class* c, long flags);
NORVA_API long class_getflags(const t_class* c); /* [any thread] */
/* Registers the class in a name space ("box"); returns 0. [registration] */
NORVA_API t_err class_register(t_symbol* name_space, t_class* c);
NORVA_API t_symbol* class_nameget(const t_class* c); /* [any thread] */

/* The class's extra table: named objects stored with the class. The class's
 * "methods" entry is a hash table of method entries by selector, made by
 * class_new. Lookup returns null when absent. [registration] */
NORVA_API t_err class_extra_store(t_class* c, t_symbol* name, t_object* o);
NORVA_API t_object* class_extra_lookup(t_class* c, t_symbol* name);

/* Hash tables of objects by symbol. A table is an object; free with
 * object_free. Of its flags (hashtab_flags) this host acts on one:
 * NORVA_HASHTAB_NOT_OWNER, the table never frees the objects stored in it
 * (without it, a table frees an object that another replaces under its key,
 * and all of them when it is freed). [registration] */
enum { NORVA_HASHTAB_NOT_OWNER = 2 };
typedef struct t_hashtab t_hashtab;
NORVA_API t_hashtab* hashtab_new(long slotcount);
/* [registration], or one thread per table at a time */
NORVA_API t_err hashtab_store(t_hashtab* h, t_symbol* key, t_object* val);
/* *out is null and NORVA_ERR_NOT_FOUND returned when the key is absent. */
NORVA_API t_err hashtab_lookup(t_hashtab* h, t_symbol* key, t_object** out);
NORVA_API t_err hashtab_flags(t_hashtab* h, long flags);
NORVA_API long hashtab_getsize(t_hashtab* h);

/* Adds a property to an object that carries attributes of its own (method
 * entries, attributes): the text is parsed into atoms of `type`
 * ("long", "symbol", ...). [registration] */
NORVA_API t_err object_addattr_parse(t_object* o, const char* name, t_symbol* type, long flags,
                                     const char* text);
/* The host's handler for obsolete messages: accepts any arguments and does
 * nothing but print, once per box, that the message is obsolete. Register it
 * with SIG_VARIADIC. [any thread] */
NORVA_API void object_method_obsolete(t_object* x, t_symbol* s, long ac, t_atom* av);

/* Allocates a zero-filled object of the class with its header set; null on
 * failure. Free with freeobject. [main thread] */
NORVA_API void* object_alloc(t_class* c);
/* Runs the class's free routine and releases the record. [main thread] */
NORVA_API void freeobject(t_object* x);
/* Frees a host-made object (hash table, attribute, dictionary). [any thread] */
NORVA_API void object_free(void* x);
/* The object's class name ("tallybank"); null for null. [any thread] */
NORVA_API t_symbol* object_classname(void* x);

/* Calls a host object's pointer method ("getname", "gettype", "setname" on
 * attributes and method entries) and returns its result; null when the object
 * has no such method. [any thread] */
NORVA_API void* object_method_imp(void* x, t_symbol* s, void* a, void* b, void* c, void* d);

NORVA_END_C

#endif
