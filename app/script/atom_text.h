// Script text <-> atoms: how norva-run splits a line into atoms and how it
// prints atoms back, so that what it prints reads back as the same atoms.
// Header-only so that the tests can check the rules without running a script.
#ifndef NORVA_RUN_ATOM_TEXT_H
#define NORVA_RUN_ATOM_TEXT_H

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "norva_host.h"

namespace norvarun {

// One atom of a line. `quoted` keeps whether it was written as "..." so that a
// quoted "@x" is a value, never an attribute key.
struct Token {
    t_atom atom;
    bool quoted;
};
using Tokens = std::vector<Token>;

inline bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v' || c == '\n';
}
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Blank lines and "# ..." lines carry no atoms.
inline bool is_skipped_line(std::string_view line) {
    size_t i = 0;
    while (i < line.size() && is_blank(line[i])) i++;
    if (i == line.size()) return true;
    return line[i] == '#' && (i + 1 == line.size() || is_blank(line[i + 1]));
}

// Optional sign, then digits only.
inline bool is_integer_literal(std::string_view w) {
    size_t i = (!w.empty() && (w[0] == '+' || w[0] == '-')) ? 1 : 0;
    if (i == w.size()) return false;
    for (; i < w.size(); i++)
        if (!is_digit(w[i])) return false;
    return true;
}

// Optional sign, digits with a '.' and/or an exponent: "0.5", "-2.", ".25", "1e3".
inline bool is_decimal_literal(std::string_view w) {
    size_t i = (!w.empty() && (w[0] == '+' || w[0] == '-')) ? 1 : 0;
    size_t digits = 0;
    bool point = false, exponent = false;
    for (; i < w.size() && is_digit(w[i]); i++) digits++;
    if (i < w.size() && w[i] == '.') {
        point = true;
        for (i++; i < w.size() && is_digit(w[i]); i++) digits++;
    }
    if (digits == 0) return false;
    if (i < w.size() && (w[i] == 'e' || w[i] == 'E')) {
        i++;
        if (i < w.size() && (w[i] == '+' || w[i] == '-')) i++;
        size_t exp_digits = 0;
        for (; i < w.size() && is_digit(w[i]); i++) exp_digits++;
        if (exp_digits == 0) return false;
        exponent = true;
    }
    return i == w.size() && (point || exponent);
}

// "inf" and "nan", in any case and with an optional sign, as floats: no
// decimal literal spells an infinity or a NaN, so the printer writes them so,
// and the sign and the case are read as loosely as a decimal literal's.
inline bool is_special_float(std::string_view w) {
    size_t i = (!w.empty() && (w[0] == '+' || w[0] == '-')) ? 1 : 0;
    if (w.size() - i != 3) return false;
    auto is = [&](const char* word) {
        for (size_t k = 0; k < 3; k++)
            if ((w[i + k] | 0x20) != word[k]) return false;  // ASCII lower case
        return true;
    };
    return is("inf") || is("nan");
}

// A special float's value; "-nan" is a NaN with its sign bit set.
inline double special_value(std::string_view w) {
    size_t i = (w[0] == '+' || w[0] == '-') ? 1 : 0;
    double v = (w[i] | 0x20) == 'i' ? std::numeric_limits<double>::infinity()
                                    : std::numeric_limits<double>::quiet_NaN();
    return w[0] == '-' ? -v : v;
}

// A decimal literal as the nearest double: too large gives an infinity and too
// small gives zero, as rounding to the nearest double does.
inline double decimal_value(std::string_view w) {
    std::string_view digits = (w[0] == '+') ? w.substr(1) : w;
    double v = 0;
    auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (r.ec == std::errc::result_out_of_range)
        v = std::strtod(std::string(digits).c_str(), nullptr);
    return v;
}

// The symbols of a line whose making waits: the token's index and the text.
// A caller that must look at the words before any becomes a symbol (they
// are never freed) makes them itself; the tokens hold null symbols until then.
using DeferredSymbols = std::vector<std::pair<size_t, std::string>>;

// One unquoted word as an atom. False (with *err) only for an integer that does
// not fit in 64 bits: turning it into a float or a symbol would hide the typo.
// A symbol's text goes to *deferred when one is given, else to gensym.
inline bool word_atom(std::string_view w, t_atom& out, std::string* err,
                      std::string* deferred = nullptr) {
    out = t_atom{};
    if (is_integer_literal(w)) {
        std::string_view digits = (w[0] == '+') ? w.substr(1) : w;
        t_atom_long v = 0;
        auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v);
        if (r.ec != std::errc()) {
            if (err) *err = "integer out of range: " + std::string(w);
            return false;
        }
        atom_setlong(&out, v);
    } else if (is_decimal_literal(w)) {
        atom_setfloat(&out, decimal_value(w));
    } else if (is_special_float(w)) {
        atom_setfloat(&out, special_value(w));
    } else if (deferred) {
        deferred->assign(w);
        out.type = ATOM_SYM;
        out.w.s = nullptr;
    } else {
        atom_setsym(&out, gensym(std::string(w).c_str()));
    }
    return true;
}

// Reads a "..." string starting at line[i] (the opening quote); leaves i after
// the closing quote. Only \" and \\ are escapes; any other backslash stays.
inline bool read_quoted(std::string_view line, size_t& i, std::string& text, std::string* err) {
    text.clear();
    for (i++; i < line.size(); i++) {
        char c = line[i];
        if (c == '"') {
            i++;
            if (i < line.size() && !is_blank(line[i])) {
                if (err) *err = "text right after a closing quote";
                return false;
            }
            return true;
        }
        if (c == '\\' && i + 1 < line.size() && (line[i + 1] == '"' || line[i + 1] == '\\'))
            c = line[++i];
        text += c;
    }
    if (err) *err = "unterminated string";
    return false;
}

// Splits a line into atoms. False with *err on a malformed line. With
// `deferred`, symbols are left null and their texts listed there.
inline bool parse_line(std::string_view line, Tokens& out, std::string* err,
                       DeferredSymbols* deferred = nullptr) {
    out.clear();
    if (deferred) deferred->clear();
    std::string text;
    size_t i = 0;
    while (true) {
        while (i < line.size() && is_blank(line[i])) i++;
        if (i == line.size()) return true;
        Token t{t_atom{}, false};
        text.clear();
        if (line[i] == '"') {
            if (!read_quoted(line, i, text, err)) return false;
            if (deferred) {
                t.atom.type = ATOM_SYM;
                t.atom.w.s = nullptr;
            } else {
                atom_setsym(&t.atom, gensym(text.c_str()));
            }
            t.quoted = true;
        } else {
            size_t start = i;
            while (i < line.size() && !is_blank(line[i])) i++;
            if (!word_atom(line.substr(start, i - start), t.atom, err, deferred ? &text : nullptr))
                return false;
        }
        if (deferred && t.atom.type == ATOM_SYM) deferred->push_back({out.size(), std::move(text)});
        out.push_back(t);
    }
}

// ---- Printing ----------------------------------------------------------------

// The shortest text that reads back as the same double, with '.' appended when
// it would otherwise read back as an integer ("1.", "1e+20", "0.5", "inf").
// Writes at most 32 characters at p; returns the end.
inline char* format_float(char* p, double v) {
    if (std::isnan(v)) return std::copy_n("nan", 3, p);  // a NaN's sign means nothing to a reader
    if (v == 0) return std::signbit(v) ? std::copy_n("-0.", 3, p) : std::copy_n("0.", 2, p);
    // Whole numbers without a trailing zero are shortest written out in full,
    // and printing them as integers is several times faster than the general
    // search, which matters for runs that print millions of lines.
    if (std::fabs(v) < 1e15) {
        auto n = t_atom_long(v);
        if (double(n) == v && n % 10 != 0) {
            char* end = std::to_chars(p, p + 32, n).ptr;
            *end++ = '.';
            return end;
        }
    }
    char* end = std::to_chars(p, p + 32, v).ptr;
    for (char* c = p; c < end; c++)
        if (*c == '.' || (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z')) return end;
    *end++ = '.';
    return end;
}

// Writes at most 20 characters at p; returns the end.
inline char* format_long(char* p, t_atom_long v) { return std::to_chars(p, p + 20, v).ptr; }

inline void append_float(std::string& out, double v) {
    char buf[32];
    out.append(buf, size_t(format_float(buf, v) - buf));
}

inline void append_long(std::string& out, t_atom_long v) {
    char buf[20];
    out.append(buf, size_t(format_long(buf, v) - buf));
}

// Whether a word written bare would read back as something other than this
// symbol: nothing (empty), several atoms (blanks), a number (a symbol "12" or
// "inf"), an attribute key in a "new" line ("@x"), a comment when it starts a
// line ("#"), or a string (a quote).
inline bool needs_quotes(std::string_view s) {
    if (s.empty() || s[0] == '@' || s == "#") return true;
    for (char c : s)
        if ((static_cast<unsigned char>(c) <= ' ' && is_blank(c)) || c == '"') return true;
    // Most symbols are words such as "list": no number starts with a letter
    // other than that of "inf" or "nan".
    char first = char(s[0] | 0x20);
    if (first >= 'a' && first <= 'z' && first != 'i' && first != 'n') return false;
    return is_integer_literal(s) || is_decimal_literal(s) || is_special_float(s);
}

// As it is, or double-quoted with \" and \\ when needs_quotes says a reader
// would not get it back. A symbol holding a line break is the one that cannot
// come back, since a script line ends at a line break.
inline void append_symbol(std::string& out, std::string_view s) {
    if (!needs_quotes(s)) {
        out += s;
        return;
    }
    out += '"';
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
}

// An object atom prints as the name of its box, so that preset lines name
// the box they came from.
inline void append_atom(std::string& out, const t_atom& a) {
    switch (a.type) {
        case ATOM_LONG:
            append_long(out, a.w.l);
            break;
        case ATOM_FLOAT:
            append_float(out, a.w.f);
            break;
        case ATOM_SYM:
            append_symbol(out, a.w.s ? a.w.s->name : "");
            break;
        case ATOM_OBJ: {
            std::string name = a.w.o ? norva::box_name(a.w.o) : "";
            append_symbol(out, name.empty() ? "<object>" : name);
            break;
        }
        default:
            out += "<none>";
            break;
    }
}

// Each atom preceded by one blank.
inline void append_atoms(std::string& out, long ac, const t_atom* av) {
    char buf[40];
    buf[0] = ' ';
    for (long i = 0; i < ac; i++) {
        // Numbers, the common case, go in with their blank in one append.
        const t_atom& a = av[i];
        if (a.type == ATOM_LONG) {
            out.append(buf, size_t(format_long(buf + 1, a.w.l) - buf));
        } else if (a.type == ATOM_FLOAT) {
            out.append(buf, size_t(format_float(buf + 1, a.w.f) - buf));
        } else {
            out += ' ';
            append_atom(out, a);
        }
    }
}

}  // namespace norvarun

#endif
