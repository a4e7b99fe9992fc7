// Assistance: the texts shown when the user hovers over the inlet or outlets.
#include <cstdio>

#include "integration/integration.h"

namespace {

enum { ASSIST_INLET = 1, ASSIST_OUTLET = 2 };

const char* assist_text(long kind, long index) {
    if (kind == ASSIST_INLET && index == 0) return "(list) Sets Sliders";
    if (kind == ASSIST_OUTLET && index == 0) return "(list) Values of All Sliders";
    if (kind == ASSIST_OUTLET && index == 1) return "(int/float) Value of One Slider";
    return nullptr;
}

}  // namespace

void tallybank_assist(t_tallybank* x, void* b, long kind, long index, char* text) {
    // Anything we do not describe leaves the host's buffer as it was.
    const char* t = assist_text(kind, index);
    if (t && text) std::snprintf(text, NORVA_ASSIST_SIZE, "%s", t);
}
