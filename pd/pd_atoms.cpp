// Atoms between Pd and the bridge's neutral form. Pd's side only.
#include "pd_atoms.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace norvapd {

// Pd has one kind of number, where Norva tells integers from floats: a Pd user
// who types 2 means an integer. A float with no fraction that a 64-bit integer
// holds exactly becomes one; any other (a fraction, inf, nan) stays a float.
Atom number_from_pd(t_float f) {
    constexpr double kTwo63 = 9223372036854775808.0;
    const double d = f;
    if (d == std::trunc(d) && d >= -kTwo63 && d < kTwo63) {
        Atom a{};
        a.kind = Atom::integer;
        a.w.integer = int64_t(d);
        return a;
    }
    return number_atom(d);
}

void to_neutral(int ac, const t_atom* av, Atom* out) {
    for (int i = 0; i < ac; i++) {
        const t_atom& a = av[i];
        switch (a.a_type) {
            case A_FLOAT:
                out[i] = number_from_pd(a.a_w.w_float);
                break;
            case A_SYMBOL:
                out[i] = symbol_atom(a.a_w.w_symbol->s_name);
                break;
            case A_SEMI:
                out[i] = symbol_atom(";");
                break;
            case A_COMMA:
                out[i] = symbol_atom(",");
                break;
            // A pointer means nothing to a Norva box: it arrives as a name the box
            // can refuse in its own words.
            default:
                out[i] = symbol_atom("(pointer)");
                break;
        }
    }
}

void to_neutral(int ac, const t_atom* av, std::vector<Atom>& out) {
    out.resize(size_t(std::max(ac, 0)));
    to_neutral(ac, av, out.data());
}

void to_pd(long ac, const Atom* av, std::vector<t_atom>& out) {
    out.resize(size_t(ac));
    // Pd's floats are 32-bit: integers beyond 2^24 and doubles lose digits here.
    for (long i = 0; i < ac; i++) {
        const Atom& a = av[i];
        switch (a.kind) {
            case Atom::number:
                SETFLOAT(&out[i], t_float(a.w.number));
                break;
            case Atom::integer:
                SETFLOAT(&out[i], t_float(a.w.integer));
                break;
            case Atom::symbol:
                SETSYMBOL(&out[i], gensym(symbol_name(a.w.symbol)));
                break;
            default:
                SETSYMBOL(&out[i], gensym("(object)"));
                break;
        }
    }
}

std::string atoms_text(int ac, const t_atom* av) {
    t_binbuf* b = binbuf_new();
    binbuf_add(b, ac, av);
    char* text = nullptr;
    int len = 0;
    binbuf_gettext(b, &text, &len);
    std::string s(text ? text : "", size_t(len));
    if (text) freebytes(text, size_t(len));
    binbuf_free(b);
    return s;
}

}  // namespace norvapd
