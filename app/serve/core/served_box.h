// A box as the browser view serves it: its name, its script slot and the box.
#ifndef NORVA_RUN_SERVED_BOX_H
#define NORVA_RUN_SERVED_BOX_H

#include <string>

#include "script.h"

namespace norvarun {

// A box the page shows. The list is fixed while serving: no box is made or
// freed, so HTTP threads may read it without a lock.
struct ServedBox {
    std::string name;
    BoxSlot* slot;  // the script's slot, for compiling message lines
    t_object* box;
};

}  // namespace norvarun

#endif
