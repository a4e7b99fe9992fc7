/* Basic types of the host layer: integers, errors, symbols and atoms.
 *
 * Thread tags, one on every declaration of the host layer and of the modules
 * written against it; they say who may call and with which lock:
 *   [any thread]        may be called from any thread at any time.
 *   [main thread]       only from the thread that loads modules and creates boxes.
 *   [drawing thread]    only from inside a paint or mouse handler.
 *   [registration]      only while a module's ext_main runs.
 *   [with the object's lock] only while the caller holds the object's own
 *                       mutex; checked by systhread_mutex_assert_owned in
 *                       Debug and sanitizer builds. File-local functions of
 *                       this kind end in _locked.
 *   [takes the object's lock] takes the object's mutex itself, and sends,
 *                       notifies and redraws nothing: never call it holding
 *                       the mutex, which is not recursive.
 *   [not with the object's lock] must not be called while holding the
 *                       calling object's own mutex: it may send, notify or
 *                       redraw, and so run other code that takes it.
 *
 * Error model of the whole C edge: functions return a t_err (0 is success,
 * negative codes below) or a null pointer; nothing throws across this edge and
 * nothing aborts on input that a user can send.
 */
#ifndef NORVA_BASE_H
#define NORVA_BASE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define NORVA_EXTERN_C extern "C"
#define NORVA_BEGIN_C extern "C" {
#define NORVA_END_C }
#else
#define NORVA_EXTERN_C
#define NORVA_BEGIN_C
#define NORVA_END_C
#endif

#if defined(_WIN32)
#define NORVA_API __declspec(dllimport)
#define NORVA_EXPORT __declspec(dllexport)
#else
#define NORVA_API __attribute__((visibility("default")))
#define NORVA_EXPORT __attribute__((visibility("default")))
#endif

#if defined(__GNUC__)
#define NORVA_PRINTF(fmt, first) __attribute__((format(printf, fmt, first)))
#else
#define NORVA_PRINTF(fmt, first)
#endif

NORVA_BEGIN_C

typedef int64_t t_atom_long; /* the atom's integer: 64 bits, signed */
typedef double t_atom_float; /* the atom's float: a double */
typedef int64_t t_err;       /* 0 success, else one of the codes below */

enum {
    NORVA_ERR_NONE = 0,
    NORVA_ERR_GENERIC = -1,
    NORVA_ERR_INVALID_PTR = -2,
    NORVA_ERR_OUT_OF_MEM = -3,
    NORVA_ERR_BAD_ARG = -4,
    NORVA_ERR_NOT_FOUND = -5,
    NORVA_ERR_REFUSED = -6,
};

/* The version of the interface these headers declare. A module built against
 * them runs with any libnorva of the same major version and at least this
 * minor (before 1.0, of the same minor: a minor change may break modules).
 * NORVA_VERSION_NUMBER orders versions: 10000 * major + 100 * minor + patch. */
#define NORVA_VERSION_MAJOR 0
#define NORVA_VERSION_MINOR 1
#define NORVA_VERSION_PATCH 0
#define NORVA_VERSION_NUMBER \
    (NORVA_VERSION_MAJOR * 10000 + NORVA_VERSION_MINOR * 100 + NORVA_VERSION_PATCH)

/* The version of the libnorva the process runs with, as NORVA_VERSION_NUMBER
 * gives it: a module compares it with the NORVA_VERSION_NUMBER it was built
 * with to refuse a host too old for it. [any thread] */
NORVA_API long norva_version(void);

struct t_object;

/* An interned string. Two symbols are equal exactly when their pointers are.
 * `name` is never null and lives until the process ends. The bound object
 * (symbol_bind) is kept by the host, not here. */
typedef struct t_symbol {
    const char* name;
} t_symbol;

/* The interned symbol for a string; made on first use, never freed. [any thread] */
NORVA_API t_symbol* gensym(const char* s);
/* The translated form of a label. This host has one language, so the symbol of
 * the text itself. [any thread] */
NORVA_API t_symbol* gensym_tr(const char* s);
NORVA_API const char* str_tr(const char* s);

/* Binds an object to a symbol, replacing whatever was bound. [any thread] */
NORVA_API void symbol_bind(t_symbol* s, void* obj);
/* Unbinds the symbol only while it still names obj; returns 1 when it did. [any thread] */
NORVA_API long symbol_unbind_if(t_symbol* s, void* obj);
/* The object bound to the symbol, or null. [any thread] */
NORVA_API void* symbol_thing(t_symbol* s);

/* The host's table of common symbols: an array of symbol pointers, counted in
 * pointer-sized entries from its start. Entry 627 is the word "mark". The
 * table lives until the process ends. [any thread] */
enum { NORVA_COMMON_SYMBOLS_COUNT = 640 };
typedef struct t_common_symbols_table {
    t_symbol* entries[NORVA_COMMON_SYMBOLS_COUNT];
} t_common_symbols_table;
NORVA_API t_common_symbols_table* common_symbols_gettable(void);

/* Atom kinds. */
typedef enum e_atomtype {
    ATOM_NONE = 0,
    ATOM_LONG = 1,
    ATOM_FLOAT = 2,
    ATOM_SYM = 3,
    ATOM_OBJ = 4,
} e_atomtype;

/* A tagged value. `type` is one of e_atomtype. */
typedef struct t_atom {
    int32_t type;
    union {
        t_atom_long l;
        t_atom_float f;
        t_symbol* s;
        struct t_object* o;
    } w;
} t_atom;

/* Setters and readers. A reader of a missing (null) atom or of another kind
 * returns 0 / 0.0 / null: atom_getlong of a float truncates toward zero and
 * saturates at the 64-bit limits (NaN gives 0); atom_getfloat of a long converts.
 * atom_getsym of a non-symbol gives the empty symbol. [any thread] */
NORVA_API t_err atom_setlong(t_atom* a, t_atom_long v);
NORVA_API t_err atom_setfloat(t_atom* a, double v);
NORVA_API t_err atom_setsym(t_atom* a, t_symbol* s);
NORVA_API t_err atom_setobj(t_atom* a, void* o);
NORVA_API t_atom_long atom_getlong(const t_atom* a);
NORVA_API t_atom_float atom_getfloat(const t_atom* a);
NORVA_API t_symbol* atom_getsym(const t_atom* a);
NORVA_API void* atom_getobj(const t_atom* a);
NORVA_API long atom_gettype(const t_atom* a);

/* Room for `needed` atoms: the caller's buffer of `static_count` atoms when it
 * is large enough, else heap storage from sysmem (null when that fails). Give
 * the result back with atom_dynamic_end and the same static buffer. [any thread] */
NORVA_API t_atom* atom_dynamic_start(const t_atom* static_buf, long static_count, long needed);
NORVA_API void atom_dynamic_end(const t_atom* static_buf, t_atom* p);

/* Makes sure *av holds at least one (atom_alloc) or `minsize` (atom_alloc_array)
 * atoms. When *av is null or *ac is too small, allocates `minsize` atoms with
 * sysmem_newptrclear, stores them in *av and sets *alloc to 1; the caller of the
 * getter frees them with sysmem_freeptr. Sets *ac to the usable count (at least
 * minsize). Returns NORVA_ERR_OUT_OF_MEM and leaves *av unchanged on failure.
 * [any thread] */
NORVA_API t_err atom_alloc(long* ac, t_atom** av, char* alloc);
NORVA_API t_err atom_alloc_array(long minsize, long* ac, t_atom** av, char* alloc);

NORVA_END_C

#endif
