// The clipboard every tallybank box in the process shares: copy takes a
// snapshot of a bank with its value type, style and range; paste and
// pastereplace put it into a box. Only the quit task frees it.
#include "drawing/drawing.h"
#include "values/values.h"

namespace {

// Pastes of up to this many atoms take their snapshot on the stack.
enum { CLIP_STACK_ATOMS = 1024 };

// One record for the whole module, zero at load. Read and written only with
// clipboard_mutex() held. clip_atoms is null exactly while nothing has been
// copied (or after the quit task); otherwise it holds clip_count atoms,
// integers when clip_type is 0 and floats otherwise.
struct t_tallybank_clipboard {
    int64_t clip_count;  // atoms in clip_atoms: the size of the box that copied last, 0..32767
    int32_t clip_type;   // that box's settype: 0 integer, else float
    int32_t clip_style;  // that box's style index, 0..5
    float clip_min;      // that box's range minimum, rounded to single precision
    float clip_max;      // that box's range maximum, rounded to single precision
    t_atom* clip_atoms;  // from sysmem, owned here; null when empty
};
t_tallybank_clipboard tallybank_clipboard;

// The clipboard's own mutex, made once on first use and kept for the life of
// the process. Lock order: this one first, then a box's mutex, never the
// reverse; neither is held across a call into tallybank_list or an outlet.
// Null only when the host could not make it.
t_systhread_mutex clipboard_mutex() {
    static const t_systhread_mutex made = [] {
        t_systhread_mutex m = nullptr;
        if (systhread_mutex_new(&m, 0) != NORVA_ERR_NONE) m = nullptr;
        return m;
    }();
    return made;
}

// The clipboard's mutex for a scoped lock; without one the clipboard cannot be
// shared safely, so the caller gives up with the error reported here.
t_systhread_mutex clipboard_mutex_for(t_tallybank* x) {
    t_systhread_mutex m = clipboard_mutex();
    if (!m) object_error(&x->box.ob, "the clipboard is unavailable: not enough memory");
    return m;
}

#define CLIPBOARD_ASSERT_LOCKED() systhread_mutex_assert_owned(clipboard_mutex(), __func__)

// Sizes the buffer to the bank and fills it from the values. Returns false,
// leaving the old buffer and count in place, when the buffer cannot be had.
// Needs both the clipboard's mutex and the box's.
bool fill_clipboard_locked(const t_tallybank* x, int32_t type) {
    CLIPBOARD_ASSERT_LOCKED();
    TB_ASSERT_LOCKED(x);
    t_tallybank_clipboard& c = tallybank_clipboard;
    int64_t n = x->size;
    long bytes = static_cast<long>(n * static_cast<int64_t>(sizeof(t_atom)));
    t_atom* atoms = c.clip_atoms;
    if (!atoms)
        atoms = static_cast<t_atom*>(sysmem_newptr(bytes));
    else if (c.clip_count != n)
        atoms = static_cast<t_atom*>(sysmem_resizeptr(atoms, bytes));
    if (!atoms) return false;
    c.clip_atoms = atoms;
    c.clip_count = n;
    tallybank_bank_as_atoms_locked(x, atoms, type != 0);
    return true;
}

// What a paste applies, copied out of the clipboard under its mutex so that
// the box can be changed, and its outlets run, with no lock held.
struct clip_snapshot {
    int64_t count;
    int32_t type;
    int32_t style;
    float min;
    float max;
    t_atom* atoms;  // count atoms: `stack` or heap from atom_dynamic_start
    t_atom stack[CLIP_STACK_ATOMS];
};

enum class snapshot_result { taken, empty, mismatch, no_memory };

// The box already has the clipboard's type, style and range; the floats are
// widened and compared exactly, so a range single precision cannot hold never
// matches its own copy.
bool matches_clipboard(const t_tallybank* x, const t_tallybank_clipboard& c) {
    return tb_load(x->settype) == c.clip_type && tb_load(x->setstyle) - 10 == c.clip_style &&
           tb_load(x->setminmax[0]) == static_cast<double>(c.clip_min) &&
           tb_load(x->setminmax[1]) == static_cast<double>(c.clip_max);
}

// Needs the clipboard's mutex. On `taken` the caller gives s.atoms back with
// atom_dynamic_end.
snapshot_result take_snapshot_locked(const t_tallybank* x, bool require_match, clip_snapshot& s) {
    CLIPBOARD_ASSERT_LOCKED();
    const t_tallybank_clipboard& c = tallybank_clipboard;
    if (!c.clip_atoms) return snapshot_result::empty;
    if (require_match && !matches_clipboard(x, c)) return snapshot_result::mismatch;
    s.atoms = atom_dynamic_start(s.stack, CLIP_STACK_ATOMS, static_cast<long>(c.clip_count));
    if (!s.atoms) return snapshot_result::no_memory;
    for (int64_t i = 0; i < c.clip_count; i++) s.atoms[i] = c.clip_atoms[i];
    s.count = c.clip_count;
    s.type = c.clip_type;
    s.style = c.clip_style;
    s.min = c.clip_min;
    s.max = c.clip_max;
    return snapshot_result::taken;
}

// Type, style and range first, so that tallybank_list clips into the new range.
// The values already stored are not clipped again here.
void apply_snapshot(t_tallybank* x, const clip_snapshot& s) {
    if (s.style != tb_load(x->setstyle) - 10) tallybank_apply_style(x, s.style);
    tb_store(x->settype, s.type);
    tb_store(x->setminmax[0], static_cast<double>(s.min));
    tb_store(x->setminmax[1], static_cast<double>(s.max));
    tallybank_list(x, tallybank_sym.list, static_cast<long>(s.count), s.atoms);
}

void paste_into(t_tallybank* x, bool require_match) {
    clip_snapshot snap;
    t_systhread_mutex m = clipboard_mutex_for(x);
    if (!m) return;
    snapshot_result r;
    {
        norva::scoped_lock clip(m);
        r = take_snapshot_locked(x, require_match, snap);
    }
    switch (r) {
        case snapshot_result::empty:
            object_warn(&x->box.ob, "%s",
                        require_match ? "Nothing to paste." : "nothing to pastereplace");
            return;
        case snapshot_result::mismatch:
            object_warn(&x->box.ob,
                        "can't paste when mode or range is different, try pastereplace");
            return;
        case snapshot_result::no_memory:
            object_error(&x->box.ob, "not enough memory to paste");
            return;
        case snapshot_result::taken:
            break;
    }
    apply_snapshot(x, snap);
    atom_dynamic_end(snap.stack, snap.atoms);
}

}  // namespace

void tallybank_copy(t_tallybank* x) {
    int32_t type = tb_load(x->settype);
    int32_t style = tb_load(x->setstyle) - 10;
    float lo = static_cast<float>(tb_load(x->setminmax[0]));
    float hi = static_cast<float>(tb_load(x->setminmax[1]));
    t_systhread_mutex m = clipboard_mutex_for(x);
    if (!m) return;
    norva::scoped_lock clip(m);
    bool filled;
    {
        norva::scoped_lock lock(x->mutex);
        filled = fill_clipboard_locked(x, type);
    }
    // the description changes only with the atoms, so a failed copy leaves
    // the previous content whole
    if (filled) {
        t_tallybank_clipboard& c = tallybank_clipboard;
        c.clip_type = type;
        c.clip_style = style;
        c.clip_min = lo;
        c.clip_max = hi;
    }
    clip.unlock();
    if (!filled) object_error(&x->box.ob, "not enough memory to copy");
}

void tallybank_paste(t_tallybank* x) { paste_into(x, true); }

void tallybank_pastereplace(t_tallybank* x) { paste_into(x, false); }

void tallybank_clipboard_free(void) {
    norva::scoped_lock clip(clipboard_mutex());
    t_tallybank_clipboard& c = tallybank_clipboard;
    if (c.clip_atoms) {
        sysmem_freeptr(c.clip_atoms);
        c.clip_atoms = nullptr;
        c.clip_count = 0;
    }
}
