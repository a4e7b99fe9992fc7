// Atoms between Pd and the bridge's neutral form: Pd's one kind of number
// read as a Pd user means it, and the box's answers in Pd's 32-bit floats.
// Pd's side only. Every function here is [Pd's thread].
#ifndef NORVA_PD_PD_ATOMS_H
#define NORVA_PD_PD_ATOMS_H

#include <m_pd.h>

#include <string>
#include <vector>

#include "norva_boxes.h"

namespace norvapd {

// A Pd number as an integer when it has no fraction and a 64-bit integer
// holds it exactly, else as a float.
Atom number_from_pd(t_float f);
// Pd's atoms into `out`, which holds `ac` atoms.
void to_neutral(int ac, const t_atom* av, Atom* out);
void to_neutral(int ac, const t_atom* av, std::vector<Atom>& out);
void to_pd(long ac, const Atom* av, std::vector<t_atom>& out);
// The atoms as Pd writes them in a box.
std::string atoms_text(int ac, const t_atom* av);

}  // namespace norvapd

#endif
