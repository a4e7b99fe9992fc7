// norva-validate: what its checks share: the options, a reproducible random
// source, random input of every kind, the invariants a class declares and the
// context a check reports its faults to.
#ifndef NORVA_VALIDATE_H
#define NORVA_VALIDATE_H

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "norva_host.h"

namespace validate {

struct Options {
    std::string class_name;
    int level = 3;                         // 1 quick .. 3 everything at full size
    uint64_t seed = 0;                     // every check derives its own from it
    std::vector<std::string> module_dirs;  // searched before the build tree's
    std::string only;                      // run only the check of this name
    bool verbose = false;                  // print the console lines of the boxes
    int stall_seconds = 120;               // a check without progress this long hangs
};

// splitmix64: the same sequence for the same seed on every platform, which
// the standard distributions do not promise.
class Rng {
public:
    explicit Rng(uint64_t seed) : state_(seed) {}
    uint64_t next();
    uint64_t below(uint64_t n);             // 0..n-1; 0 when n is 0
    int64_t range(int64_t lo, int64_t hi);  // lo..hi inclusive
    double real(double lo, double hi);      // [lo, hi)
    bool chance(double p);                  // true with probability p
    template <class T>
    const T& pick(const std::vector<T>& v) {
        return v[size_t(below(v.size()))];
    }

private:
    uint64_t state_;
};

// ---- Random input ------------------------------------------------------------
// Atom counts as the checks use them: mostly short, sometimes across the
// 1024-atom stack buffers, at the top level up to 40,000.
long random_count(Rng& rng, int level);
// One atom of any type: integers and floats at their edges (extremes, zero,
// -0, NaN, infinities, denormals), symbols that mean something to the class
// and symbols that do not, object atoms (null or a live box), and untyped ones.
t_atom random_atom(Rng& rng, t_object* some_box);
norva::Atoms random_atoms(Rng& rng, long count, t_object* some_box);
// A plain number in [lo, hi]: an integer atom or a float atom.
t_atom random_number(Rng& rng, double lo, double hi);
// A saved-attribute dictionary: a random subset of the class's attributes with
// plausible values and, now and then, values of the wrong type or count and
// names that no attribute has. The box size stays paintable.
norva::AttrList random_dictionary(Rng& rng, const std::vector<t_symbol*>& attrs, int level);
// Positional arguments in the old box format (for the class's stdargs).
norva::Atoms random_positional(Rng& rng);
// Learns the class's names and the values a fresh box reads, which random
// atoms and dictionaries draw from. [main thread], once per check
void learn_class(t_class* c);

// ---- Invariants ------------------------------------------------------------------
// "" when the box is sound by the check its class declared to the host
// (class_invariants), or when it declares none. Without `whole`, only what
// the lock guards (the rest may be changing on other threads).
std::string record_fault(t_object* box, bool whole = true);
// The stored value as the host reads it (getvalueof), for comparisons.
norva::Atoms stored_value(t_object* box);
// Keeps the box small enough to paint into an image of its size.
void keep_paintable(t_object* box);

using norva::same_atoms;  // exact: floats by bit pattern or both NaN
std::string atoms_text(const norva::Atoms& a, size_t max_atoms = 8);

// ---- Capabilities ------------------------------------------------------------------
// What a class declares, read from its registration: a check of a capability
// runs only for a class that declares it, so that a module is never failed
// for what it does not offer.
struct Capabilities {
    bool presets = false;          // a "preset" message
    bool stored_value = false;     // "getvalueof" and "setvalueof"
    bool chunked_restore = false;  // a "recall_preset" message
    bool parameters = false;       // a parameter mapping (class_parameter_mappable)
    bool paint = false;            // a "paint" method
    bool touch = false;            // "mt_mousedown", "mt_mousedrag" and "mt_mouseup"
    bool outlets = false;          // its boxes have at least one outlet
};
// Makes one box of the class to ask for what only a box can tell (its
// outlets, its parameter mapping). [main thread]
Capabilities declared_capabilities(t_class* c);
// The declared ones as words ("presets stored-value paint"), "none" when none.
std::string capabilities_text(const Capabilities& caps);

// ---- Checks ------------------------------------------------------------------------
class Context {
public:
    Context(const Options& opt, t_class* cls, uint64_t seed, const Capabilities& caps);
    const Options& opt;
    t_class* cls;
    uint64_t seed;
    Capabilities caps;
    Rng rng;
    std::vector<std::pair<t_symbol*, long>> methods;  // as registered
    std::vector<t_symbol*> attrs;                     // as registered
    std::string note;                                 // what the summary line adds

    // Records a fault; the first few are kept for the summary.
    void fail(const std::string& what);
    // Says what the check is about to do, so that a crash or a hang in it is
    // reported with the step that caused it.
    void doing(const std::string& what);
    long failures() const { return failures_; }
    const std::vector<std::string>& first_failures() const { return first_; }
    // Checks the box's record after a step and records what is wrong.
    bool check_box(t_object* box, const std::string& step, bool whole = true);

    // Creates a box, reporting a refusal as a fault when `must` is set.
    t_object* make_box(const norva::AttrList& attrs, const norva::Atoms& positional = {},
                       bool must = false);

private:
    long failures_ = 0;
    std::vector<std::string> first_;
};

struct Check {
    const char* name;
    int level;          // the lowest level that runs it
    const char* about;  // one line for --list
    void (*run)(Context& ctx);
    // Why the class does not call for this check, or null when it does.
    const char* (*skip_reason)(const Capabilities& caps);
};

// In order of running.
void check_registration(Context& ctx);
void check_lifecycle(Context& ctx);
void check_messages(Context& ctx);
void check_loops(Context& ctx);
void check_save(Context& ctx);
void check_presets(Context& ctx);
void check_parameters(Context& ctx);
void check_paint(Context& ctx);
void check_touch(Context& ctx);
void check_threads(Context& ctx);
void check_faults(Context& ctx);

// Console lines of the boxes, counted per kind since the last take.
struct ConsoleCounts {
    long errors = 0, warnings = 0, posts = 0;
};
ConsoleCounts take_console_counts();
// Messages the boxes have sent from their outlets so far. [any thread]
long outlet_sends();
// The last console error, for fault checks that expect one.
std::string last_console_error();

}  // namespace validate

#endif
