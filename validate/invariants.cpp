// What the checks share about a box beyond its messages: the invariants its
// class declares to the host, the stored value, the paintable size, and exact
// comparison and printing of atoms.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <iomanip>
#include <sstream>

#include "validator.h"

namespace validate {

std::string record_fault(t_object* box, bool whole) {
    return box ? norva::box_invariant_fault(box, whole) : "";
}

norva::Atoms stored_value(t_object* box) {
    norva::Atoms out;
    norva::box_getvalue(box, out);
    return out;
}

void keep_paintable(t_object* box) {
    const t_rect r = norva::box_rect(box);
    const double w = std::isfinite(r.width) ? r.width : 20,
                 h = std::isfinite(r.height) ? r.height : 20;
    if (w > 1500 || h > 1500)
        norva::box_propose_size(box, std::min(w, 1500.0), std::min(h, 1500.0));
}

std::string atoms_text(const norva::Atoms& a, size_t max_atoms) {
    std::ostringstream o;
    for (size_t i = 0; i < a.size() && i < max_atoms; i++) {
        if (i) o << ' ';
        switch (a[i].type) {
            case ATOM_LONG:
                o << a[i].w.l;
                break;
            case ATOM_FLOAT:
                o << std::setprecision(17) << a[i].w.f
                  << (a[i].w.f == std::floor(a[i].w.f) ? "." : "");
                break;
            case ATOM_SYM:
                o << '"' << (a[i].w.s ? a[i].w.s->name : "") << '"';
                break;
            case ATOM_OBJ:
                o << "<object>";
                break;
            default:
                o << "<none>";
                break;
        }
    }
    if (a.size() > max_atoms) o << " ... (" << a.size() << " atoms)";
    return o.str();
}

}  // namespace validate
