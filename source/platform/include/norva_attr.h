/* Attributes: named, typed values bound to record fields, with properties the
 * inspector and the patch file read.
 *
 * An attribute is an object; it answers "getname" and "gettype" (both return a
 * t_symbol*) and "setname" (argument a t_symbol*) through object_method_imp.
 * Its properties are atom lists by name, in order of registration. Type
 * symbols and the C type of the field each binds:
 *   "atom_long"  t_atom_long (int64_t)
 *   "long"       int32_t: 32 bits, whatever C's long is on the platform (64
 *                bits on 64-bit Linux); a value beyond it saturates
 *   "char"       int8_t; a value beyond it saturates
 *   "float64"    double
 *   "float32"    float
 *   "symbol"     t_symbol*
 *   "atom"       any atoms, bound to no field (getter and setter the class's)
 * Every numeric type also makes arrays of fixed length
 * (attr_offset_array_new). A numeric attribute refuses a value that is not
 * numbers (NaN included), a symbol attribute one that does not start with a
 * symbol: the previous value is kept and a host tool is told
 * (a diagnostic of norva_host.h).
 *
 * Setting an attribute: the clip filter, then the setter (the class's, else the
 * host's default, which writes the field with relaxed atomic stores so that
 * other threads may read it), then a redraw request when the attribute has the
 * property "paint" 1, then an attribute-changed notification to the object's
 * "notify" method. Getting goes through the getter (the class's, else the
 * default, which reads the field). Errors are returned, not printed, except
 * where the host dispatches a message to a name that no attribute has.
 */
#ifndef NORVA_ATTR_H
#define NORVA_ATTR_H

#include "norva_class.h"

NORVA_BEGIN_C

/* Getter: fills *ac and *av (atom_alloc / atom_alloc_array make room).
 * Setter: receives the atoms given, which may be none. */
typedef t_err (*attr_getter)(t_object* x, t_object* attr, long* ac, t_atom** av);
typedef t_err (*attr_setter)(t_object* x, t_object* attr, long ac, t_atom* av);

/* An attribute bound to the field at byte `offset` of the record; `get` and
 * `set` may be null for the host's defaults. The attribute belongs to the class
 * once added with class_addattr. [registration] */
NORVA_API t_object* attr_offset_new(const char* name, t_symbol* type, long flags, attr_getter get,
                                    attr_setter set, long offset);
/* The same for a fixed-size array of `maxcount` elements. `count_offset` is
 * kept (0: the array always holds maxcount elements). [registration] */
NORVA_API t_object* attr_offset_array_new(const char* name, t_symbol* type, long maxcount,
                                          long flags, attr_getter get, attr_setter set,
                                          long count_offset, long offset);
/* An attribute bound to no field (obsolete and computed attributes). [registration] */
NORVA_API t_object* attribute_new(const char* name, t_symbol* type, long flags, attr_getter get,
                                  attr_setter set);
/* An attribute used as a value holder, its value given by a format of the
 * kinds "s" (symbol), "l" (long), "d" (double), one character per argument.
 * Used for sticky properties such as the category. [registration] */
NORVA_API t_object* attribute_new_format(const char* name, t_symbol* type, long flags,
                                         const char* fmt, ...);
/* Adds the attribute to the class (replacing one of the same name) and gives it
 * the sticky properties open at that moment. [registration] */
NORVA_API t_err class_addattr(t_class* c, t_object* attr);
/* The class's attribute of that name, or null. [any thread] */
NORVA_API t_object* class_attr_get(t_class* c, t_symbol* name);

/* Properties of a class's attribute: parsed from text, made by a format as
 * attribute_new_format, or given as atoms. `type` is the property's type
 * symbol ("symbol", "long", "atom", or the attribute's own type). Unknown
 * attribute: NORVA_ERR_NOT_FOUND. [registration] */
NORVA_API t_err class_attr_addattr_parse(t_class* c, const char* attrname, const char* propname,
                                         t_symbol* type, long flags, const char* text);
NORVA_API t_err class_attr_addattr_format(t_class* c, const char* attrname, const char* propname,
                                          t_symbol* type, long flags, const char* fmt, ...);
NORVA_API t_err class_attr_addattr_atoms(t_class* c, const char* attrname, const char* propname,
                                         t_symbol* type, long flags, long ac, t_atom* av);

/* Sticky properties: between class_sticky and class_sticky_clear every
 * attribute added to the class takes the property `s` ("category") with the
 * value held by `attr`. A second class_sticky of the same property replaces
 * the first. [registration] */
NORVA_API t_err class_sticky(t_class* c, t_symbol* stickyname, t_symbol* s, t_object* attr);
NORVA_API t_err class_sticky_clear(t_class* c, t_symbol* stickyname, t_symbol* s);

/* A clip filter applied to every value set, before the field is written;
 * usemin / usemax say whether each bound applies. [registration] */
NORVA_API t_err attr_addfilter_clip(t_object* attr, double min, double max, long usemin,
                                    long usemax);

/* Style colours: an attribute marked as a style attribute takes its default
 * from the host's default style; class_attr_stylemap names the style colour it
 * reads ("color", "elementcolor"; without a map the attribute's own name is
 * the style colour). class_attr_style_alias makes an invisible alias
 * attribute whose setter sets the style attribute from an RGB or RGBA list.
 * [registration] */
NORVA_API t_err class_attr_setstyle(t_class* c, const char* name);
NORVA_API t_err class_attr_stylemap(t_class* c, const char* name, const char* mapname);
NORVA_API t_err class_attr_style_alias(t_class* c, const char* name, const char* aliasname,
                                       long legacy);

/* A copy of an attribute object with all its properties; the copy belongs to
 * whoever adds it to a class. [registration] */
NORVA_API t_object* object_clone(t_object* attr);

/* Host getter and setter of obsolete attributes: the getter reports nothing,
 * the setter stores nothing. */
NORVA_API t_err object_attr_obsolete_getter(t_object* x, t_object* attr, long* ac, t_atom** av);
NORVA_API t_err object_attr_obsolete_setter(t_object* x, t_object* attr, long ac, t_atom* av);

/* Colour setters: setrgba stores 3 or 4 numbers (alpha 1 when 3) into the
 * attribute's jrgba field, each clamped to 0..1, keeping the old colour when
 * fewer than 3 arrive; setrgb_alias does the same into the attribute named by
 * the alias's "alias" property (or its style-alias target). */
NORVA_API t_err jgraphics_attr_setrgba(t_object* x, t_object* attr, long ac, t_atom* av);
NORVA_API t_err jgraphics_attr_setrgb_alias(t_object* x, t_object* attr, long ac, t_atom* av);

/* Instance access. Setting runs the filter and the setter and then redraws
 * and notifies. [any thread] [not with the object's lock] */
NORVA_API t_err object_attr_setvalueof(void* x, t_symbol* name, long ac, t_atom* av);
NORVA_API t_err object_attr_setdouble_array(void* x, t_symbol* name, long count, double* vals);
/* Getting runs only the attribute's getter and sends nothing: with the
 * object's lock it may be called when that getter takes none, as the host's
 * default getter (a field read) does. *av as atom_alloc makes it; the caller
 * frees what the getter allocated with sysmem_freeptr.
 * [any thread] [with the object's lock only for a getter that takes none] */
NORVA_API t_err object_attr_getvalueof(void* x, t_symbol* name, long* ac, t_atom** av);
NORVA_API t_atom_long object_attr_getlong(void* x, t_symbol* name);
struct t_jrgba;
/* A colour attribute's value; allocates nothing, so a paint may call it on
 * every pass, with the object's lock held (colour attributes use the host's
 * default getter). [any thread] [with the object's lock only for a getter that
 * takes none] */
NORVA_API t_err object_attr_getjrgba(void* x, t_symbol* name, struct t_jrgba* out);
/* Greys (1) or enables (0) an attribute of this instance in the inspector.
 * [any thread] */
NORVA_API t_err object_attr_setdisabled(t_object* x, t_symbol* name, long disabled);
NORVA_API long object_attr_getdisabled(t_object* x, t_symbol* name);
/* Tells the host that the attribute's value changed outside its setter: the
 * host sends the attribute-changed notification. [any thread] [not with the
 * object's lock] */
NORVA_API t_err object_attr_touch(t_object* x, t_symbol* name);

/* The attribute-changed notification's message symbol: "attr_modified", sent
 * to the object's "notify" method with the attribute object as data. */
#define NORVA_ATTR_MODIFIED "attr_modified"

NORVA_END_C

#endif
