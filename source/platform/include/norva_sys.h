/* System services: mutexes, memory, the processor level and quit tasks.
 * Memory goes through sysmem_* so that tests can make any allocation fail
 * (see norva_host.h); every allocator returns null on failure. */
#ifndef NORVA_SYS_H
#define NORVA_SYS_H

#include "norva_base.h"

NORVA_BEGIN_C

typedef struct t_systhread_mutex_impl* t_systhread_mutex;

/* Creates a mutex into *out; `flags` is kept, not interpreted (the mutex is
 * never recursive). Returns 0, or NORVA_ERR_OUT_OF_MEM with *out null. [any thread] */
NORVA_API t_err systhread_mutex_new(t_systhread_mutex* out, long flags);
/* Lock and unlock; a null mutex is ignored with 0 returned. [any thread] */
NORVA_API t_err systhread_mutex_lock(t_systhread_mutex m);
NORVA_API t_err systhread_mutex_unlock(t_systhread_mutex m);
/* Frees the mutex, which must be unlocked. A null mutex is ignored. [any thread] */
NORVA_API t_err systhread_mutex_free(t_systhread_mutex m);
/* The check behind [with the object's lock]: in a host built with lock checks
 * (Debug and sanitizer builds) each mutex knows the thread that holds it, and
 * this prints `where` and stops the process when the calling thread does not
 * hold m: a broken lock contract is a programming fault that no input causes.
 * Without lock checks, and for a null mutex, it does nothing. Modules call it
 * through their own macro so that release builds compile it away. [any thread] */
NORVA_API void systhread_mutex_assert_owned(t_systhread_mutex m, const char* where);

/* Allocation of `size` bytes (size <= 0 gives null). The caller frees with
 * sysmem_freeptr; the memory lives until then. [any thread] */
NORVA_API void* sysmem_newptr(long size);
NORVA_API void* sysmem_newptrclear(long size);
/* Resizes p (null p behaves as sysmem_newptr); on failure returns null and p
 * stays valid and owned by the caller. [any thread] */
NORVA_API void* sysmem_resizeptr(void* p, long size);
NORVA_API void sysmem_freeptr(void* p);

/* Processor levels: the vector instructions drawing code is built for, from
 * the architecture's baseline up. */
enum {
    NORVA_PROCESSOR_BASELINE = 0, /* SSE2 on x86-64, plain code elsewhere */
    NORVA_PROCESSOR_AVX2 = 1,
    NORVA_PROCESSOR_AVX512 = 2
};
/* The processor level the host draws with, and by which a module picks among
 * loops of its own built for several levels: the best this processor offers,
 * capped by the environment variable NORVA_SIMD ("sse2" or "avx2") so that
 * tests can hold every level to the same results. Chosen once, when first
 * asked, for the rest of the process. [any thread] */
NORVA_API long sysinfo_processorlevel(void);

typedef void (*quittask_fn)(void);
/* Registers a routine that the host runs once when it quits, in order of
 * installation. [any thread] */
NORVA_API void quittask_install(quittask_fn fn);

NORVA_END_C

#ifdef __cplusplus
namespace norva {

// Holds a mutex from its construction to the end of the scope, or until
// unlock(), which hands it back early (before an outlet call, say). A null
// mutex is ignored as the C calls ignore it. [any thread]
class scoped_lock {
public:
    explicit scoped_lock(t_systhread_mutex m) : m_(m) { systhread_mutex_lock(m_); }
    ~scoped_lock() { unlock(); }
    scoped_lock(const scoped_lock&) = delete;
    scoped_lock& operator=(const scoped_lock&) = delete;
    void unlock() {
        if (m_) systhread_mutex_unlock(m_);
        m_ = nullptr;
    }

private:
    t_systhread_mutex m_;
};

}  // namespace norva
#endif

#endif
