// A box's events on their way to Pd. Pd is called only on its own thread:
// an event raised there goes straight out, one raised on another thread waits
// in a queue that Pd's thread drains as soon as it is woken; so do the frames
// that the painting thread has ready.
//
// The wake is a byte in a pipe that Pd's scheduler watches beside its GUI
// socket, so the thread that queues never takes Pd's lock, never waits, and
// Pd runs the drain between two messages, as it handles the GUI's. A clock,
// running while boxes live, drains too, for a Pd that watches no files (a
// batch run) or a pipe that could not be made.
#include "pd_queue.h"

// Unlike m_pd.h, this header declares its C functions without C linkage.
extern "C" {
#include <s_stuff.h>
}

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "pd_atoms.h"
#include "pd_console.h"
#include "scratch.h"

namespace norvapd {
namespace {

// How often the clock looks for events from other threads, in milliseconds,
// when no wake came.
constexpr double kPollInterval = 1000.0 / 60.0;

struct Pending {
    enum class Event { outlet, console, frame };
    t_pdbox* box;
    Event event;
    Console kind;
    int outlet;
    std::string sel;          // or the console text
    std::vector<Atom> atoms;  // its symbols are Norva's, which live for ever
};

struct Queue {
    std::thread::id pd_thread;
    std::set<t_pdbox*> live;  // [Pd's thread]
    t_clock* poll = nullptr;  // runs while boxes live
    std::mutex mu;            // guards `pending`
    std::vector<Pending> pending;
    std::atomic<bool> any_pending{false};
    int wake_read = -1, wake_write = -1;  // the wake pipe; -1 when there is none
    std::atomic<bool> woken{false};       // a byte is in the pipe or being read
};
Queue& queue() {
    static Queue* q = new Queue;  // never destroyed: Pd never unloads a library
    return *q;
}

void post_later(Pending p) {
    Queue& q = queue();
    {
        std::lock_guard<std::mutex> l(q.mu);
        q.pending.push_back(std::move(p));
        q.any_pending.store(true, std::memory_order_release);
    }
    // One byte per drain is enough; a full pipe (never expected) has one.
    if (q.wake_write >= 0 && !q.woken.exchange(true, std::memory_order_acq_rel)) {
        const char byte = 1;
        ssize_t n;
        do {
            n = write(q.wake_write, &byte, 1);
        } while (n < 0 && errno == EINTR);
    }
}

// ---- Delivery on Pd's thread ------------------------------------------------

void deliver_outlet(t_pdbox* x, int n, const char* sel, long ac, const Atom* av) {
    BoxState& st = *x->state;
    if (n < 0 || size_t(n) >= st.outlets.size()) return;
    t_outlet* o = st.outlets[size_t(n)];
    ScratchLevel level;
    std::vector<t_atom>& atoms = level.buffer<t_atom>();
    to_pd(ac, av, atoms);
    t_atom* a = atoms.data();
    const bool number = ac >= 1 && (av[0].kind == Atom::number || av[0].kind == Atom::integer);
    // The left outlet's messages also go to the send name, as a Pd GUI
    // object's do; never to the box's own receive name, which would loop.
    // Looked up after the outlet, whose receivers may have changed it.
    t_symbol* send = n == 0 && st.send_name != st.receive_name ? st.send_name : nullptr;
    if ((!std::strcmp(sel, "int") || !std::strcmp(sel, "float")) && number) {
        outlet_float(o, atom_getfloat(a));
        if (send && send->s_thing) pd_float(send->s_thing, atom_getfloat(a));
    } else if (!std::strcmp(sel, "list")) {
        outlet_list(o, &s_list, int(ac), a);
        if (send && send->s_thing) pd_list(send->s_thing, &s_list, int(ac), a);
    } else if (!std::strcmp(sel, "bang") && ac == 0) {
        outlet_bang(o);
        if (send && send->s_thing) pd_bang(send->s_thing);
    } else {
        outlet_anything(o, gensym(sel), int(ac), a);
        if (send && send->s_thing) typedmess(send->s_thing, gensym(sel), int(ac), a);
    }
}

void drain_pending() {
    Queue& q = queue();
    if (!q.any_pending.load(std::memory_order_acquire)) return;
    std::vector<Pending> now;
    {
        std::lock_guard<std::mutex> l(q.mu);
        now.swap(q.pending);
        q.any_pending.store(false, std::memory_order_relaxed);
    }
    for (Pending& p : now) {
        if (!q.live.count(p.box)) continue;  // freed since
        switch (p.event) {
            case Pending::Event::outlet:
                deliver_outlet(p.box, p.outlet, p.sel.c_str(), long(p.atoms.size()),
                               p.atoms.data());
                break;
            case Pending::Event::console:
                console_box_line(p.box, p.kind, p.sel.c_str());
                break;
            case Pending::Event::frame:
                view_show_frame(p.box);
                break;
        }
    }
}

// Pd's scheduler saw the wake pipe readable. [Pd's thread]
void on_wake(void*, int fd) {
    char bytes[64];
    while (read(fd, bytes, sizeof bytes) > 0) {
    }
    // Cleared before the drain: an event queued after it wakes Pd again.
    queue().woken.store(false, std::memory_order_release);
    drain_pending();
}

void poll_tick(void*) {
    Queue& q = queue();
    drain_pending();
    if (!q.live.empty()) clock_delay(q.poll, kPollInterval);
}

// ---- Events from the Norva side (any thread) --------------------------------

void on_outlet(void* owner, int outlet, const char* sel, long ac, const Atom* av) {
    auto* x = static_cast<t_pdbox*>(owner);
    if (on_pd_thread()) {
        deliver_outlet(x, outlet, sel, ac, av);
        return;
    }
    post_later(
        {x, Pending::Event::outlet, Console::post, outlet, sel, std::vector<Atom>(av, av + ac)});
}

void on_console(void* owner, Console kind, const char* text) {
    auto* x = static_cast<t_pdbox*>(owner);
    if (on_pd_thread()) {
        console_box_line(x, kind, text);
        return;
    }
    post_later({x, Pending::Event::console, kind, 0, text, {}});
}

// Said at once on Pd's thread, before the message reaches the box; from
// another thread it waits like a console line, as an error.
void on_silent(void* owner, Silent kind, const char* name, const char* text) {
    auto* x = static_cast<t_pdbox*>(owner);
    if (on_pd_thread()) {
        console_silent(x, kind, name, text);
        return;
    }
    post_later({x, Pending::Event::console, Console::error, 0, text, {}});
}

// Frames come from the painting thread, never Pd's.
void on_frame(void* owner) {
    post_later({static_cast<t_pdbox*>(owner), Pending::Event::frame, Console::post, 0, {}, {}});
}

}  // namespace

bool on_pd_thread() { return std::this_thread::get_id() == queue().pd_thread; }

void queue_setup() {
    Queue& q = queue();
    q.pd_thread = std::this_thread::get_id();
    q.poll = clock_new(nullptr, reinterpret_cast<t_method>(poll_tick));
    // NORVA_PD_NOWAKE leaves the clock alone, as the wake benchmark's baseline.
    int fds[2];
    if (!std::getenv("NORVA_PD_NOWAKE") && pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
        q.wake_read = fds[0];
        q.wake_write = fds[1];
        sys_addpollfn(q.wake_read, on_wake, nullptr);
    }
}

Events queue_events() { return {on_outlet, on_console, on_frame, on_silent}; }

void queue_add_box(t_pdbox* x) {
    Queue& q = queue();
    if (q.live.empty()) clock_delay(q.poll, kPollInterval);
    q.live.insert(x);
}

void queue_remove_box(t_pdbox* x) {
    Queue& q = queue();
    q.live.erase(x);
    std::lock_guard<std::mutex> l(q.mu);
    q.pending.erase(std::remove_if(q.pending.begin(), q.pending.end(),
                                   [x](const Pending& p) { return p.box == x; }),
                    q.pending.end());
}

}  // namespace norvapd
