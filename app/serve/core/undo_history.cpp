/*
 * Takes snapshots of a box and keeps them in pairs, before and after, on two stacks. record() adds
 * to the done stack; undo() and redo() move the newest edit across and return a copy, which the
 * caller applies, or gives to put_back() if it can't. atoms_ counts both stacks together, so these
 * moves leave it alone, while version_ rises with them.
 */
#include "undo_history.h"

#include <cstring>

namespace norvarun {

namespace {

const norva::Atoms* attr_of(const norva::AttrList& list, t_symbol* name) {
    for (const auto& [n, v] : list)
        if (n == name) return &v;
    return nullptr;
}

std::string describe(const UndoHistory::Edit& e) { return e.what + " of " + e.box; }

}  // namespace

size_t BoxState::atoms() const {
    size_t n = values.size();
    // The name counts as one atom: 3 values and one attribute of 2 atoms make 6.
    for (const auto& [name, v] : attrs) n += 1 + v.size();
    return n;
}

BoxState box_state(t_object* box) {
    BoxState s;
    s.attrs = norva::box_save(box);
    // A box whose value can't be read is kept with no values, whatever the failed call left there.
    if (norva::box_getvalue(box, s.values) != NORVA_ERR_NONE) s.values.clear();
    s.rect = norva::box_rect(box);
    return s;
}

bool same_state(const BoxState& a, const BoxState& b) {
    if (a.rect.x != b.rect.x || a.rect.y != b.rect.y || a.rect.width != b.rect.width ||
        a.rect.height != b.rect.height)
        return false;
    if (!same_atoms(a.values, b.values) || a.attrs.size() != b.attrs.size()) return false;
    // Attributes are compared by position: the same ones in another order count as different.
    for (size_t i = 0; i < a.attrs.size(); i++)
        if (a.attrs[i].first != b.attrs[i].first ||
            !same_atoms(a.attrs[i].second, b.attrs[i].second))
            return false;
    return true;
}

void restore_attributes(t_object* box, const BoxState& to, const BoxState& now) {
    const t_rect& r = to.rect;
    if (r.x != now.rect.x || r.y != now.rect.y || r.width != now.rect.width ||
        r.height != now.rect.height) {
        t_atom a[4];
        atom_setfloat(&a[0], r.x);
        atom_setfloat(&a[1], r.y);
        atom_setfloat(&a[2], r.width);
        atom_setfloat(&a[3], r.height);
        norva::attr_set(box, gensym("patching_rect"), 4, a);
    }
    for (const auto& [name, value] : to.attrs) {
        // An attribute missing from `now` is set too; one that only `now` has is left as it is.
        const norva::Atoms* current = attr_of(now.attrs, name);
        if (current && same_atoms(*current, value)) continue;
        norva::Atoms copy = value;
        norva::attr_set(box, name, long(copy.size()), copy.data());
    }
}

void UndoHistory::record(Edit edit) {
    std::lock_guard<std::mutex> l(mu_);
    if (edit.gesture && !done_.empty() && done_.back().gesture == edit.gesture &&
        done_.back().box == edit.box) {
        Edit& top = done_.back();
        // The first `before` stays and only `after` is replaced: widths 100 to 110, then 110 to
        // 120, become one edit from 100 to 120. If the gesture ends back at 100, the edit is
        // dropped.
        atoms_ -= top.after.atoms();
        top.after = std::move(edit.after);
        atoms_ += top.after.atoms();
        if (same_state(top.before, top.after)) {
            atoms_ -= top.before.atoms() + top.after.atoms();
            done_.pop_back();
        }
        version_++;
        return;
    }
    // Tested before the undone edits are cleared, so an edit without effect costs no redo.
    if (same_state(edit.before, edit.after)) return;
    for (const Edit& e : undone_) atoms_ -= e.before.atoms() + e.after.atoms();
    undone_.clear();
    atoms_ += edit.before.atoms() + edit.after.atoms();
    done_.push_back(std::move(edit));
    trim_locked();
    version_++;
}

// Needs mu_ held. record() has just emptied undone_, so atoms_ covers done_ alone here; with 201
// edits the oldest one goes.
void UndoHistory::trim_locked() {
    // The newest edit is kept whatever its size: the one most likely undone.
    while (done_.size() > 1 && (done_.size() > kMaxEdits || atoms_ > kMaxAtoms)) {
        atoms_ -= done_.front().before.atoms() + done_.front().after.atoms();
        done_.pop_front();
    }
}

std::optional<UndoHistory::Edit> UndoHistory::undo() {
    std::lock_guard<std::mutex> l(mu_);
    if (done_.empty()) return std::nullopt;
    Edit e = done_.back();
    done_.pop_back();
    undone_.push_back(e);
    version_++;
    return e;
}

std::optional<UndoHistory::Edit> UndoHistory::redo() {
    std::lock_guard<std::mutex> l(mu_);
    if (undone_.empty()) return std::nullopt;
    Edit e = undone_.back();
    undone_.pop_back();
    done_.push_back(e);
    version_++;
    return e;
}

// Must follow its undo() or redo() with no other change between: it drops the newest edit on the
// side that call moved it to, taking it to be this one.
void UndoHistory::put_back(Edit edit, bool was_undo) {
    std::lock_guard<std::mutex> l(mu_);
    std::deque<Edit>& from = was_undo ? undone_ : done_;
    std::deque<Edit>& to = was_undo ? done_ : undone_;
    if (!from.empty()) from.pop_back();
    to.push_back(std::move(edit));
    version_++;
}

void UndoHistory::clear() {
    std::lock_guard<std::mutex> l(mu_);
    done_.clear();
    undone_.clear();
    atoms_ = 0;
    // Counting on, not restarting at zero, keeps the number from repeating an earlier one.
    version_++;
}

UndoHistory::Summary UndoHistory::summary() const {
    std::lock_guard<std::mutex> l(mu_);
    Summary s;
    s.version = version_;
    s.undo_count = done_.size();
    s.redo_count = undone_.size();
    if (!done_.empty()) s.next_undo = describe(done_.back());
    if (!undone_.empty()) s.next_redo = describe(undone_.back());
    return s;
}

}  // namespace norvarun
