// The validator's random source and the random input it feeds boxes: atoms of
// every type at their edges, message lengths, saved-attribute dictionaries and
// old-format box arguments.
#include <cmath>
#include <cstring>
#include <limits>
#include <map>

#include "validator.h"

namespace validate {

uint64_t Rng::next() {
    uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

uint64_t Rng::below(uint64_t n) { return n ? next() % n : 0; }

int64_t Rng::range(int64_t lo, int64_t hi) {
    if (hi <= lo) return lo;
    return lo + int64_t(below(uint64_t(hi - lo) + 1));
}

double Rng::real(double lo, double hi) { return lo + (hi - lo) * double(next() >> 11) * 0x1p-53; }

bool Rng::chance(double p) { return real(0, 1) < p; }

long random_count(Rng& rng, int level) {
    const uint64_t r = rng.below(100);
    if (r < 55) return long(rng.range(0, 4));
    if (r < 85) return long(rng.range(5, 64));
    if (level <= 1) return long(rng.range(65, 256));
    if (r < 96) return long(rng.range(65, 2100));  // across the 1024-atom stack buffers
    return long(rng.range(2101, level >= 3 ? 40000 : 8000));
}

namespace {

const double kFloatEdges[] = {0.0,
                              -0.0,
                              1.0,
                              -1.0,
                              0.5,
                              127.0,
                              2.7,
                              -2.7,
                              1e-310,
                              -1e-310,
                              1e300,
                              -1e300,
                              std::numeric_limits<double>::max(),
                              -std::numeric_limits<double>::max(),
                              std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity(),
                              std::numeric_limits<double>::quiet_NaN(),
                              -std::numeric_limits<double>::quiet_NaN(),
                              32767.0,
                              32768.0,
                              9.3e18,
                              -9.3e18,
                              0.1,
                              std::nextafter(1.0, 2.0)};

const int64_t kLongEdges[] = {0,
                              1,
                              -1,
                              2,
                              3,
                              127,
                              -128,
                              32767,
                              32768,
                              -32768,
                              40000,
                              2147483647,
                              -2147483647 - 1,
                              4294967296LL + 5,
                              std::numeric_limits<int64_t>::max(),
                              std::numeric_limits<int64_t>::min(),
                              1024,
                              1025};

// Words that mean something to any box, and words that mean nothing; the
// class's own names come from its registration (learn_class).
const char* const kWords[] = {"",
                              "list",
                              "int",
                              "float",
                              "bang",
                              "set",
                              "@size",
                              "_preset",
                              "anything",
                              "paint",
                              "modified",
                              "parameter_enable",
                              "patching_rect",
                              "nan",
                              "inf",
                              "-1",
                              "0.5",
                              "1e400",
                              "\"quoted\"",
                              "a b",
                              "\xc3\xa9t\xc3\xa9",
                              "%s%s%n%d"};

// What the class registered, and what a fresh box of it reads: the names to
// send and the shapes of plausible values. Filled once per check process.
struct Learned {
    std::vector<t_symbol*> words;
    std::map<t_symbol*, norva::Atoms> defaults;
};
Learned& learned() {
    static Learned l;
    return l;
}

t_symbol* long_symbol(Rng& rng) {
    std::string s(size_t(rng.range(200, 5000)), 'x');
    for (char& c : s) c = char('a' + rng.below(26));
    return gensym(s.c_str());
}

}  // namespace

t_atom random_number(Rng& rng, double lo, double hi) {
    t_atom a{};
    if (rng.chance(0.3) && std::fabs(lo) < 9e18 && std::fabs(hi) < 9e18)
        atom_setlong(&a, rng.range(int64_t(std::ceil(lo)), int64_t(std::floor(hi))));
    else
        atom_setfloat(&a, rng.real(lo, hi));
    return a;
}

t_atom random_atom(Rng& rng, t_object* some_box) {
    t_atom a{};
    const uint64_t r = rng.below(100);
    if (r < 30) {
        atom_setfloat(&a, rng.chance(0.5) ? rng.real(-2, 2) : rng.real(-1e6, 1e6));
    } else if (r < 45) {
        atom_setfloat(&a, kFloatEdges[rng.below(std::size(kFloatEdges))]);
    } else if (r < 65) {
        atom_setlong(&a, rng.range(-40, 200));
    } else if (r < 75) {
        atom_setlong(&a, kLongEdges[rng.below(std::size(kLongEdges))]);
    } else if (r < 92) {
        const std::vector<t_symbol*>& own = learned().words;
        if (!own.empty() && rng.chance(0.5))
            atom_setsym(&a, rng.pick(own));
        else
            atom_setsym(&a, gensym(kWords[rng.below(std::size(kWords))]));
    } else if (r < 94) {
        atom_setsym(&a, long_symbol(rng));
    } else if (r < 98) {
        atom_setobj(&a, rng.chance(0.5) ? some_box : nullptr);
    } else {
        a.type = ATOM_NONE;  // an untyped atom: readers must treat it as nothing
        a.w.l = int64_t(rng.next());
    }
    return a;
}

norva::Atoms random_atoms(Rng& rng, long count, t_object* some_box) {
    norva::Atoms out;
    out.reserve(size_t(count));
    // Long messages are mostly numbers, as the lists that reach a bank are.
    const bool numeric = count > 64 && rng.chance(0.8);
    for (long i = 0; i < count; i++)
        out.push_back(numeric ? random_number(rng, -3, 3) : random_atom(rng, some_box));
    return out;
}

namespace {

// A plausible value for an attribute: the kind and count a fresh box reads
// from it, each element near what it read, in a small range, far out, or as
// it was.
norva::Atoms plausible(Rng& rng, t_symbol* attr) {
    auto it = learned().defaults.find(attr);
    if (it == learned().defaults.end() || it->second.empty())
        return random_atoms(rng, long(rng.range(0, 6)), nullptr);
    norva::Atoms v = it->second;
    for (t_atom& at : v) {
        const uint64_t r = rng.below(10);
        if (at.type == ATOM_SYM) {
            if (r < 3) atom_setsym(&at, gensym(r == 0 ? "" : "plain"));
            continue;
        }
        if (at.type != ATOM_LONG && at.type != ATOM_FLOAT) continue;
        const double base = atom_getfloat(&at);
        double x = base;
        if (r < 4)
            x = base + rng.real(-3, 3) * std::max(1.0, std::fabs(base));
        else if (r < 7)
            x = rng.real(-3, 120);
        else if (r < 8)
            x = rng.real(-5, 40000);
        if (!std::isfinite(x)) x = base;
        if (at.type == ATOM_LONG)
            atom_setlong(&at, t_atom_long(std::llround(x)));
        else
            atom_setfloat(&at, x);
    }
    return v;
}

// Keeps a random rectangle paintable: wild values are fine, but not a box the
// size of a wall, which would only measure the allocator.
void tame_rect(norva::Atoms& v, size_t first_size) {
    for (size_t i = first_size; i < v.size(); i++) {
        double d = atom_getfloat(&v[i]);
        if (v[i].type != ATOM_LONG && v[i].type != ATOM_FLOAT) continue;
        if (std::isfinite(d) && d > 1500) atom_setfloat(&v[i], 1500);
    }
}

}  // namespace

norva::AttrList random_dictionary(Rng& rng, const std::vector<t_symbol*>& attrs, int level) {
    norva::AttrList d;
    const double p = rng.real(0.05, 0.6);
    for (t_symbol* a : attrs) {
        if (!rng.chance(p)) continue;
        const std::string name = a->name;
        norva::Atoms v =
            rng.chance(0.8) ? plausible(rng, a) : random_atoms(rng, long(rng.range(0, 6)), nullptr);
        // The host's own box attributes: kept to a box that can be painted.
        if (name == "patching_rect") tame_rect(v, 2);
        if (name == "patching_size") tame_rect(v, 0);
        if (level <= 1)  // a quick run keeps every count small
            for (t_atom& at : v)
                if (at.type == ATOM_LONG && at.w.l > 2000) at.w.l = 2000;
        d.push_back({a, v});
    }
    if (rng.chance(0.05)) d.push_back({gensym("no_such_attribute"), {norva::long_atom(1)}});
    // Order matters to the setters (size before or after the range, say).
    for (size_t i = d.size(); i > 1; i--) std::swap(d[i - 1], d[size_t(rng.below(i))]);
    return d;
}

norva::Atoms random_positional(Rng& rng) {
    norva::Atoms v;
    const long n = long(rng.range(0, 17));
    for (long i = 0; i < n; i++) {
        if (i < 4) {  // the old form begins with the box's rectangle
            v.push_back(random_number(rng, 0, 300));
        } else if (rng.chance(0.2)) {  // packed words of flags
            v.push_back(norva::long_atom(rng.range(-70000, 70000)));
        } else {
            v.push_back(rng.chance(0.85) ? random_number(rng, -20, 200)
                                         : random_atom(rng, nullptr));
        }
    }
    return v;
}

void learn_class(t_class* c) {
    Learned& l = learned();
    l.words.clear();
    l.defaults.clear();
    for (auto& [name, sig] : norva::class_method_names(c))
        if (name && sig != SIG_PRIVATE) l.words.push_back(name);
    for (t_symbol* s : norva::class_anything_words(c)) l.words.push_back(s);
    const std::vector<t_symbol*> attrs = norva::class_attr_names(c);
    for (t_symbol* a : attrs) l.words.push_back(a);
    std::string err;
    t_object* box = norva::box_new(c, {}, {}, &err);
    if (!box) return;
    for (t_symbol* a : attrs) {
        norva::Atoms v;
        if (norva::attr_get(box, a, v) == NORVA_ERR_NONE) l.defaults[a] = v;
    }
    norva::box_free(box);
}

}  // namespace validate
