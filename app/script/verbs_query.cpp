// Verbs that read a box's state as the host sees it: attributes, the saved
// form, presets and the stored value.
#include "verbs.h"

namespace norvarun {
namespace {

// A verb of the form "VERB NAME" or "VERB NAME ATTR": the slot, the optional
// attribute and a buffer of atoms reused from turn to turn.
class BoxQuery : public Command {
public:
    // The slot is borrowed, not owned. A null attr marks a verb on the whole box; begin() then
    // leaves the attribute out of the line.
    BoxQuery(BoxSlot* slot, t_symbol* attr) : slot_(slot), attr_(attr) {}

protected:
    // Checked on each run, as the slot can outlast its box: a check made only when the verb was
    // compiled would let a later turn pass a null box on.
    bool live(std::string* err) const {
        if (slot_->box) return true;
        *err = "unknown box: " + slot_->name;
        return false;
    }
    // Starts "NAME WORD [ATTR]" in the printer's buffer.
    std::string& begin(std::string_view word) const {
        // The returned reference is to the printer's own buffer, so each caller prints its line
        // before it calls begin() again.
        std::string& s = Printer::scratch();
        append_symbol(s, slot_->name);
        s += ' ';
        s += word;
        // With plain names, get on box "dial" and attribute "size" starts "dial attr size", while
        // save on the same box starts "dial save". No space is left at the end: what is appended
        // next brings its own.
        if (attr_) {
            s += ' ';
            append_symbol(s, attr_->name);
        }
        return s;
    }

    BoxSlot* slot_;
    t_symbol* attr_;
    norva::Atoms atoms_;
};

class GetCommand : public BoxQuery {
public:
    using BoxQuery::BoxQuery;
    Outcome run(Script& script, std::string* err) override {
        if (!live(err)) return Outcome::error;
        // Emptied first, so that nothing from the previous turn can end up in this one's line.
        atoms_.clear();
        // Both the call and the message below need attr_ to be non-null, which compile_attr_query
        // ensures by accepting only a symbol there.
        if (norva::attr_get(slot_->box, attr_, atoms_) != NORVA_ERR_NONE) {
            *err = "get: " + slot_->name + " has no attribute " + attr_->name;
            return Outcome::error;
        }
        std::string& s = begin("attr");
        append_atoms(s, long(atoms_.size()), atoms_.data());
        script.printer().line(s);
        return Outcome::next;
    }
};

// Prints one line per property and then a closing "disabled" line, so two properties give three
// lines and an attribute without properties still gives one.
class AttrInfoCommand : public BoxQuery {
public:
    using BoxQuery::BoxQuery;
    Outcome run(Script& script, std::string* err) override {
        if (!live(err)) return Outcome::error;
        norva::AttrList props;
        bool disabled = false;
        if (!norva::attr_info(slot_->box, attr_, props, disabled)) {
            *err = "attrinfo: " + slot_->name + " has no attribute " + attr_->name;
            return Outcome::error;
        }
        for (const auto& [prop, value] : props) {
            std::string& s = begin("attrinfo");
            s += ' ';
            append_symbol(s, prop->name);
            append_atoms(s, long(value.size()), value.data());
            script.printer().line(s);
        }
        std::string& s = begin("attrinfo");
        s += disabled ? " disabled 1" : " disabled 0";
        script.printer().line(s);
        return Outcome::next;
    }
};

class SaveCommand : public BoxQuery {
public:
    using BoxQuery::BoxQuery;
    Outcome run(Script& script, std::string* err) override {
        if (!live(err)) return Outcome::error;
        std::string& s = begin("save");
        append_saved_form(s, slot_->box);
        script.printer().line(s);
        return Outcome::next;
    }
};

class PresetCommand : public BoxQuery {
public:
    using BoxQuery::BoxQuery;
    Outcome run(Script& script, std::string* err) override {
        if (!live(err)) return Outcome::error;
        // Each message gets a line of its own; a box with an empty preset prints nothing and the
        // verb still succeeds.
        for (const norva::Atoms& message : norva::box_preset(slot_->box)) {
            std::string& s = begin("preset");
            append_atoms(s, long(message.size()), message.data());
            script.printer().line(s);
        }
        return Outcome::next;
    }
};

class GetValueCommand : public BoxQuery {
public:
    using BoxQuery::BoxQuery;
    Outcome run(Script& script, std::string* err) override {
        if (!live(err)) return Outcome::error;
        atoms_.clear();
        if (norva::box_getvalue(slot_->box, atoms_) != NORVA_ERR_NONE) {
            *err = "getvalue: " + slot_->name + " has no stored value";
            return Outcome::error;
        }
        std::string& s = begin("value");
        append_atoms(s, long(atoms_.size()), atoms_.data());
        script.printer().line(s);
        return Outcome::next;
    }
};

class SetValueCommand : public BoxQuery {
public:
    // The command owns its atoms, so they last for as many turns as it is run.
    SetValueCommand(BoxSlot* slot, norva::Atoms value)
        : BoxQuery(slot, nullptr), value_(std::move(value)) {}
    Outcome run(Script&, std::string* err) override {
        if (!live(err)) return Outcome::error;
        atoms_ = value_;  // the handler may write into what it receives
        // Success prints nothing; only a refusal by the box is reported, and it stops with an
        // error.
        if (norva::box_setvalue(slot_->box, long(atoms_.size()), atoms_.data()) != NORVA_ERR_NONE) {
            *err = "setvalue: " + slot_->name + " takes no stored value";
            return Outcome::error;
        }
        return Outcome::next;
    }

private:
    // Only ever copied from, never handed to the box, so under "repeat 3" the third turn sends the
    // same atoms as the first.
    norva::Atoms value_;
};

// "VERB NAME ATTR": the attribute as a symbol.
template <class C>
CommandPtr compile_attr_query(Script& script, Args args, const char* usage, std::string* err) {
    // The count comes first because the lines below index args[0] and args[1] unchecked.
    if (!expect_count(args, 2, 2, usage, err)) return nullptr;
    BoxSlot* slot = script.live_slot(args[0], err);
    if (!slot) return nullptr;
    // A number is refused here, since the last line reads the atom's symbol pointer, which only a
    // symbol atom holds.
    if (!is_symbol(args[1])) {
        *err = std::string("usage: ") + usage;
        return nullptr;
    }
    return std::make_unique<C>(slot, args[1].atom.w.s);
}

// "VERB NAME": the command gets a null attribute, so C must be a verb that never reads attr_.
template <class C>
CommandPtr compile_box_query(Script& script, Args args, const char* usage, std::string* err) {
    if (!expect_count(args, 1, 1, usage, err)) return nullptr;
    BoxSlot* slot = script.live_slot(args[0], err);
    return slot ? std::make_unique<C>(slot, nullptr) : nullptr;
}

}  // namespace

// Appends to what s already holds, starting with a space: after "dial save" a box of class "knob"
// with size 20 20 adds " knob @size 20 20".
void append_saved_form(std::string& s, t_object* box) {
    norva::AttrList saved = norva::box_save(box);
    t_symbol* cls = object_classname(box);
    s += ' ';
    // The class lookup may give null, which must not be dereferenced.
    append_symbol(s, cls ? cls->name : "");
    for (const auto& [name, value] : saved) {
        s += " @";
        s += name->name;
        append_atoms(s, long(value.size()), value.data());
    }
}

CommandPtr compile_get(Script& script, Args args, std::string* err) {
    return compile_attr_query<GetCommand>(script, args, "get NAME ATTR", err);
}
CommandPtr compile_attrinfo(Script& script, Args args, std::string* err) {
    return compile_attr_query<AttrInfoCommand>(script, args, "attrinfo NAME ATTR", err);
}
CommandPtr compile_save(Script& script, Args args, std::string* err) {
    return compile_box_query<SaveCommand>(script, args, "save NAME", err);
}
CommandPtr compile_preset(Script& script, Args args, std::string* err) {
    return compile_box_query<PresetCommand>(script, args, "preset NAME", err);
}
CommandPtr compile_getvalue(Script& script, Args args, std::string* err) {
    return compile_box_query<GetValueCommand>(script, args, "getvalue NAME", err);
}
CommandPtr compile_setvalue(Script& script, Args args, std::string* err) {
    // Only NAME is required and there is no upper limit, so "setvalue dial" compiles and sends an
    // empty list.
    if (!expect_count(args, 1, SIZE_MAX, "setvalue NAME ATOMS...", err)) return nullptr;
    BoxSlot* slot = script.live_slot(args[0], err);
    // Skips the name: "setvalue dial 3 4" keeps the atoms 3 and 4.
    return slot ? std::make_unique<SetValueCommand>(slot, atoms_of(args.subspan(1))) : nullptr;
}

}  // namespace norvarun
