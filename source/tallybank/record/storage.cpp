// The slider arrays and their one owner: allocation, release, the replacement
// that every size change goes through, and the size attribute that asks for it.
#include <algorithm>
#include <cmath>

#include "record/tallybank.h"

namespace {

t_atom_long clamp_slider_count(t_atom_long n) {
    return std::clamp<t_atom_long>(n, 1, TALLYBANK_MAX_SLIDERS);
}

struct slider_arrays {
    double* values;
    double* peaks;
    int16_t* marks;
    t_atom_long size;
};

// Detaches the arrays from the record so that new ones can be allocated in
// their place; the caller either frees them or puts them back.
// `values` and `size` are stored with tb_store everywhere: paint tests
// `values` before it locks, and the host's getter reads `size` without it.
slider_arrays take_arrays_locked(t_tallybank* x) {
    TB_ASSERT_LOCKED(x);
    slider_arrays old{x->values, x->peaks, x->slider_marks, x->size};
    tb_store(x->values, static_cast<double*>(nullptr));
    x->peaks = nullptr;
    x->slider_marks = nullptr;
    return old;
}

void put_back_arrays_locked(t_tallybank* x, const slider_arrays& old) {
    TB_ASSERT_LOCKED(x);
    tallybank_free_arrays(x);
    tb_store(x->values, old.values);
    x->peaks = old.peaks;
    x->slider_marks = old.marks;
    tb_store(x->size, old.size);
}

void free_detached(slider_arrays& a) {
    sysmem_freeptr(a.values);
    sysmem_freeptr(a.peaks);
    sysmem_freeptr(a.marks);
}

// Copies what survives a size change and fills the sliders that are new.
// Copied values are not clipped again: they were clipped when stored.
// A new slider starts at the greater of 0 and the minimum, value and peak,
// and is not clipped to the maximum: with a range wholly below 0 it holds 0,
// above the maximum, until a value is stored into it. Saved patches rely on
// this, and so on the creation dictionary's order: `@size` before
// `@setminmax` fills first and re-clips with the range, the other way round
// fills under the saved range and keeps the fill.
void carry_over_locked(t_tallybank* x, const slider_arrays& old, tallybank_carry carry) {
    TB_ASSERT_LOCKED(x);
    if (carry == tallybank_carry::nothing) return;  // zero from the cleared allocation
    const double fill = std::max(0.0, tb_load(x->setminmax[0]));
    const t_atom_long kept = std::min(old.size, x->size);
    if (carry == tallybank_carry::everything) {
        std::copy(old.values, old.values + kept, x->values);
        std::fill(x->values + kept, x->values + x->size, fill);
    }
    std::copy(old.peaks, old.peaks + kept, x->peaks);
    std::copy(old.marks, old.marks + kept, x->slider_marks);
    std::fill(x->peaks + kept, x->peaks + x->size, fill);
    // marks beyond `kept` are already zero from the cleared allocation
}

}  // namespace

bool tallybank_alloc_arrays(t_tallybank* x) {
    TB_ASSERT_LOCKED(x);
    const long n = long(x->size);
    // Each pointer is stored as soon as it is obtained so that a later failure
    // leaves tallybank_free_arrays able to release the earlier ones.
    tb_store(x->values, static_cast<double*>(sysmem_newptrclear(n * long(sizeof(double)))));
    if (!x->values) return false;
    x->peaks = static_cast<double*>(sysmem_newptrclear(n * long(sizeof(double))));
    if (!x->peaks) return false;
    x->slider_marks = static_cast<int16_t*>(sysmem_newptrclear(n * long(sizeof(int16_t))));
    return x->slider_marks != nullptr;
}

void tallybank_free_arrays(t_tallybank* x) {
    TB_ASSERT_LOCKED(x);
    if (x->values) sysmem_freeptr(x->values);
    if (x->peaks) sysmem_freeptr(x->peaks);
    if (x->slider_marks) sysmem_freeptr(x->slider_marks);
    tb_store(x->values, static_cast<double*>(nullptr));
    x->peaks = nullptr;
    x->slider_marks = nullptr;
}

bool tallybank_replace_arrays_locked(t_tallybank* x, t_atom_long n, tallybank_carry carry) {
    TB_ASSERT_LOCKED(x);
    slider_arrays old = take_arrays_locked(x);
    tb_store(x->size, clamp_slider_count(n));
    if (!tallybank_alloc_arrays(x)) {
        put_back_arrays_locked(x, old);
        return false;
    }
    carry_over_locked(x, old, carry);
    free_detached(old);
    return true;
}

void tallybank_resize(t_tallybank* x, t_atom_long n) {
    n = clamp_slider_count(n);
    norva::scoped_lock lock(x->mutex);
    if (n == x->size) {
        lock.unlock();
        tallybank_check_parameter_type(x);
        jbox_redraw(&x->box);
        return;
    }
    const bool ok = tallybank_replace_arrays_locked(x, n, tallybank_carry::everything);
    lock.unlock();

    if (!ok) object_error(&x->box.ob, "not enough memory to resize");
    tallybank_check_parameter_type(x);
    object_notify(x, tallybank_sym.modified, nullptr);
    jbox_redraw(&x->box);
}

t_err tallybank_size_set(t_tallybank* x, t_object* attr, long argc, t_atom* argv) {
    // A symbol or a missing atom says nothing about a size, so the bank keeps
    // its own; atom_getlong would have read either as 0, that is one slider.
    if (argc < 1 || !argv) return NORVA_ERR_NONE;
    const long type = atom_gettype(argv);
    if (type != ATOM_LONG && type != ATOM_FLOAT) return NORVA_ERR_NONE;
    if (type == ATOM_FLOAT && std::isnan(atom_getfloat(argv))) return NORVA_ERR_NONE;
    tallybank_resize(x, atom_getlong(argv));
    return NORVA_ERR_NONE;
}
