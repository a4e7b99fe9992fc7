// System services: mutexes, the sysmem allocator with its fault injection and
// counters, and the quit tasks.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "internal.h"

struct t_systhread_mutex_impl {
    std::mutex mu;
    long flags = 0;  // kept as given; the mutex is never recursive
    // The thread that holds `mu`, or the default id while none does, kept in
    // lock-checking builds and while a tool watches locks. Written by the
    // holder only, read by anyone asking whether they hold it.
    std::atomic<std::thread::id> owner{};
};

namespace {

// Fault injection. `countdown` > 0 counts allocations down to the one that
// fails; `fail_above` > 0 fails every request larger than it.
std::atomic<long> g_countdown{0};
std::atomic<long> g_fail_above{0};
std::atomic<long> g_allocations{0};
std::atomic<long> g_live{0};

std::atomic<long> g_live_kinds[size_t(norva::detail::LiveKind::kinds)];
std::atomic<long> g_loops_cut{0};
// Whether owners are kept outside lock-checking builds (watch_locks).
std::atomic<bool> g_watch_locks{false};

bool keep_owner() {
#if NORVA_LOCK_CHECKS
    return true;
#else
    return g_watch_locks.load(std::memory_order_relaxed);
#endif
}

// True when this allocation request must fail. Every request counts toward
// the n-th failure, so tests can step through a routine's allocations.
bool injected_failure(long size) {
    long above = g_fail_above.load(std::memory_order_relaxed);
    bool fail = above > 0 && size > above;
    long n = g_countdown.load(std::memory_order_relaxed);
    while (n > 0) {
        if (g_countdown.compare_exchange_weak(n, n - 1, std::memory_order_relaxed)) {
            if (n == 1) fail = true;
            break;
        }
    }
    return fail;
}

void counted(void* p) {
    if (!p) return;
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    g_live.fetch_add(1, std::memory_order_relaxed);
}

struct QuitTasks {
    std::mutex mu;
    std::vector<quittask_fn> tasks;
};
QuitTasks& quit_tasks() {
    static QuitTasks* q = new QuitTasks;
    return *q;
}

}  // namespace

extern "C" {

t_err systhread_mutex_new(t_systhread_mutex* out, long flags) {
    if (!out) return NORVA_ERR_INVALID_PTR;
    *out = new (std::nothrow) t_systhread_mutex_impl;
    if (!*out) return NORVA_ERR_OUT_OF_MEM;
    (*out)->flags = flags;
    norva::detail::count_live(norva::detail::LiveKind::mutex, 1);
    return NORVA_ERR_NONE;
}

t_err systhread_mutex_lock(t_systhread_mutex m) {
    if (!m) return NORVA_ERR_NONE;
    if (!keep_owner()) {
        m->mu.lock();
        return NORVA_ERR_NONE;
    }
    // The mutex is not recursive: its holder asking again would wait for
    // itself forever. Said before it happens, so a tool can name the call.
    if (m->owner.load(std::memory_order_relaxed) == std::this_thread::get_id())
        norva::detail::diagnose(nullptr, norva::DiagnosticKind::lock_reentered, nullptr,
                                "the thread that holds a mutex locks it again: it waits for "
                                "itself forever");
    m->mu.lock();
    m->owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
    return NORVA_ERR_NONE;
}

t_err systhread_mutex_unlock(t_systhread_mutex m) {
    if (!m) return NORVA_ERR_NONE;
    if (keep_owner()) m->owner.store(std::thread::id{}, std::memory_order_relaxed);
    m->mu.unlock();
    return NORVA_ERR_NONE;
}

void systhread_mutex_assert_owned(t_systhread_mutex m, const char* where) {
#if NORVA_LOCK_CHECKS
    // Only the holder ever stores its own id, so a relaxed load by any other
    // thread can never read that thread's id by mistake.
    if (!m || m->owner.load(std::memory_order_relaxed) == std::this_thread::get_id()) return;
    std::fprintf(stderr, "norva: %s runs without the object's lock, which it needs\n",
                 where ? where : "a function");
    std::abort();
#else
    (void)m;
    (void)where;
#endif
}

t_err systhread_mutex_free(t_systhread_mutex m) {
    if (m) norva::detail::count_live(norva::detail::LiveKind::mutex, -1);
    delete m;
    return NORVA_ERR_NONE;
}

void* sysmem_newptr(long size) {
    if (size <= 0 || injected_failure(size)) return nullptr;
    void* p = std::malloc(static_cast<size_t>(size));
    counted(p);
    return p;
}

void* sysmem_newptrclear(long size) {
    if (size <= 0 || injected_failure(size)) return nullptr;
    void* p = std::calloc(1, static_cast<size_t>(size));
    counted(p);
    return p;
}

void* sysmem_resizeptr(void* p, long size) {
    if (!p) return sysmem_newptr(size);
    if (size <= 0 || injected_failure(size)) return nullptr;
    void* q = std::realloc(p, static_cast<size_t>(size));
    // A moved or resized block is the same live allocation; only its success
    // counts as one more allocation made.
    if (q) g_allocations.fetch_add(1, std::memory_order_relaxed);
    return q;
}

void sysmem_freeptr(void* p) {
    if (!p) return;
    g_live.fetch_sub(1, std::memory_order_relaxed);
    std::free(p);
}

void quittask_install(quittask_fn fn) {
    if (!fn) return;
    QuitTasks& q = quit_tasks();
    std::lock_guard<std::mutex> l(q.mu);
    try {
        q.tasks.push_back(fn);
    } catch (...) {
        // Out of memory: the task will not run at quit; nothing else is lost.
    }
}

}  // extern "C"

namespace norva {

void run_quit_tasks() {
    std::vector<quittask_fn> tasks;
    {
        QuitTasks& q = quit_tasks();
        std::lock_guard<std::mutex> l(q.mu);
        tasks = q.tasks;  // run unlocked: a task may install another
    }
    for (quittask_fn fn : tasks) fn();
}

namespace detail {
// Images are not counted toward the n-th failure: a routine's own allocations
// keep their numbers whether or not it is painted between them.
bool image_refused(double bytes) {
    long above = g_fail_above.load(std::memory_order_relaxed);
    return above > 0 && bytes > double(above);
}
}  // namespace detail

namespace faults {
void fail_nth_allocation(long n) { g_countdown.store(n > 0 ? n : 0); }
void fail_above(long bytes) { g_fail_above.store(bytes > 0 ? bytes : 0); }
void reset() {
    g_countdown.store(0);
    g_fail_above.store(0);
}
long allocation_count() { return g_allocations.load(); }
long live_allocations() { return g_live.load(); }
}  // namespace faults

}  // namespace norva

namespace norva {

namespace detail {
void count_live(LiveKind kind, long delta) {
    g_live_kinds[size_t(kind)].fetch_add(delta, std::memory_order_relaxed);
}
void count_loop_cut() { g_loops_cut.fetch_add(1, std::memory_order_relaxed); }
}  // namespace detail

LiveHostObjects live_host_objects() {
    auto n = [](detail::LiveKind k) {
        return g_live_kinds[size_t(k)].load(std::memory_order_relaxed);
    };
    return {n(detail::LiveKind::mutex),      n(detail::LiveKind::outlet),
            n(detail::LiveKind::dictionary), n(detail::LiveKind::image),
            n(detail::LiveKind::pattern),    g_live.load(std::memory_order_relaxed)};
}

long loops_cut() { return g_loops_cut.load(std::memory_order_relaxed); }

void watch_locks(bool on) { g_watch_locks.store(on, std::memory_order_relaxed); }

}  // namespace norva

// The header's version is written out by hand; the build's version is the
// project's, and a release that raises one without the other fails here.
static_assert(NORVA_VERSION_NUMBER == NORVA_PROJECT_VERSION_NUMBER,
              "norva_base.h's NORVA_VERSION_ macros differ from the project's version");

long norva_version(void) { return NORVA_VERSION_NUMBER; }
