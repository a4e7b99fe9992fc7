// The record's invariants as the host's tools ask for them: the one check of
// invariants.h, written out as a line of text.
#include "record/invariants.h"

namespace {

// Appends to a bounded buffer; the text is cut, never overrun.
struct Line {
    char* text;
    long size;
    long used = 0;
    void add(const char* s) {
        for (; s && *s && used + 1 < size; s++) text[used++] = *s;
        text[used] = '\0';
    }
    void add(t_atom_long n) {
        char digits[24];
        int k = 0;
        uint64_t u = n < 0 ? uint64_t(0) - uint64_t(n) : uint64_t(n);
        do {
            digits[k++] = char('0' + u % 10);
            u /= 10;
        } while (u);
        if (n < 0) digits[k++] = '-';
        char out[24];
        for (int i = 0; i < k; i++) out[i] = digits[k - 1 - i];
        out[k] = '\0';
        add(out);
    }
};

}  // namespace

long tallybank_invariants(t_object* box, long whole, char* text, long size) {
    if (!box) return 0;
    const tallybank_fault f = tallybank_invariant_fault(box, whole != 0);
    if (!f.what) return 0;
    if (!text || size < 1) return 1;
    Line line{text, size};
    line.add(f.what);
    if (f.slider) {
        line.add(": slider ");
        line.add(f.slider);
    }
    line.add(" (");
    line.add(f.value);
    line.add(")");
    return 1;
}
