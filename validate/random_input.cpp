// The validator's random source and the random input it feeds boxes: atoms of
// every type at their edges, message lengths, saved-attribute dictionaries and
// old-format box arguments.
#include <cmath>
#include <cstring>
#include <limits>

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

// Words that mean something to a box of this kind, and words that do not.
const char* const kWords[] = {"",
                              "list",
                              "int",
                              "float",
                              "bang",
                              "set",
                              "size",
                              "setminmax",
                              "setstyle",
                              "@size",
                              "mark",
                              "setMessage",
                              "cont_data",
                              "peakhold",
                              "pixborder",
                              "setone",
                              "displayonly",
                              "setorientation",
                              "_preset",
                              "#M",
                              "anything",
                              "paint",
                              "modified",
                              "parameter_enable",
                              "nan",
                              "inf",
                              "-1",
                              "0.5",
                              "1e400",
                              "\"quoted\"",
                              "a b",
                              "\xc3\xa9t\xc3\xa9",
                              "%s%s%n%d",
                              "slidercolor",
                              "brgb",
                              "rgb4"};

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

// A plausible value for an attribute: the right kind and count, inside or at
// the edge of what it accepts.
norva::Atoms plausible(Rng& rng, const std::string& name) {
    norva::Atoms v;
    auto num = [&](double lo, double hi) { v.push_back(random_number(rng, lo, hi)); };
    if (name == "size") {
        v.push_back(norva::long_atom(rng.chance(0.1) ? rng.range(-5, 40000) : rng.range(1, 300)));
    } else if (name == "setminmax") {
        num(-1000, 1000);
        num(-1000, 1000);
    } else if (name == "patching_rect") {
        num(-50, 500);
        num(-50, 500);
        num(-5, 900);
        num(-5, 700);
    } else if (name == "patching_size") {
        num(-5, 900);
        num(-5, 700);
    } else if (name.find("color") != std::string::npos || name.rfind("candicane", 0) == 0 ||
               name.rfind("rgb", 0) == 0 || name == "brgb" || name == "frgb") {
        for (long i = 0, n = long(rng.range(3, 4)); i < n; i++) num(-0.5, 1.5);
    } else if (name.rfind("shadow", 0) == 0) {
        num(-1, 8);
    } else if (name == "style" || name == "valuepopuplabel") {
        v.push_back(norva::sym_atom(rng.chance(0.5) ? "" : "plain"));
    } else {
        num(-3, 120);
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
        norva::Atoms v = rng.chance(0.8) ? plausible(rng, name)
                                         : random_atoms(rng, long(rng.range(0, 6)), nullptr);
        if (name == "patching_rect") tame_rect(v, 2);
        if (name == "patching_size") tame_rect(v, 0);
        if (name == "size" && level <= 1)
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
        if (i < 4) {
            v.push_back(random_number(rng, 0, 300));
        } else if (i == 7 || i == 8) {
            v.push_back(norva::long_atom(rng.chance(0.5) ? 0xA71 : rng.range(-70000, 70000)));
        } else {
            v.push_back(rng.chance(0.85) ? random_number(rng, -20, 200)
                                         : random_atom(rng, nullptr));
        }
    }
    return v;
}

}  // namespace validate
