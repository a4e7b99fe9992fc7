// The record's invariants as the host's tools ask for them: the one check of
// invariants.h, written out as a line of text.
#include "record/invariants.h"

#include <cstdio>

long tallybank_invariants(t_object* box, long whole, char* text, long size) {
    if (!box) return 0;
    const tallybank_fault f = tallybank_invariant_fault(box, whole != 0);
    if (!f.what) return 0;
    // snprintf cuts the text to the buffer, never overruns it.
    if (text && size > 0) {
        const long long slider = f.slider, value = f.value;
        if (slider)
            std::snprintf(text, size_t(size), "%s: slider %lld (%lld)", f.what, slider, value);
        else
            std::snprintf(text, size_t(size), "%s (%lld)", f.what, value);
    }
    return 1;
}
