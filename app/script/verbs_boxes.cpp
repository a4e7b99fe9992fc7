// Verbs that make, free and wire boxes, and the message line "NAME SELECTOR ...".
#include <algorithm>

#include "verbs.h"

namespace norvarun {
namespace {

// Quoting is how a value may begin with '@': a quoted "@x" is a plain atom and starts no
// attribute.
bool is_attr_key(const Token& t) {
    std::string_view s = token_text(t);
    return !t.quoted && !s.empty() && s[0] == '@';
}

// compile() tries verbs before boxes, so a box named after a verb could never be sent a message.
// Quoting does not help here: a name that starts with '@' is refused either way.
bool valid_box_name(const Token& t) {
    std::string_view s = token_text(t);
    return is_symbol(t) && !s.empty() && s[0] != '@' && !find_verb(s);
}

class NewCommand : public Command {
public:
    NewCommand(BoxSlot* slot, t_class* c, norva::Atoms positional, norva::AttrList attrs)
        : slot_(slot), class_(c), positional_(std::move(positional)), attrs_(std::move(attrs)) {}
    // A name that is taken is given to the new box: the old one is freed first,
    // so "repeat N new ..." measures creation.
    Outcome run(Script& script, std::string* err) override {
        // The old box is gone even if the class then makes none; the name is left with an empty
        // slot and later messages to it fail.
        script.release(slot_);
        std::string why;
        Printer::set_creating(&slot_->name);
        t_object* box = norva::box_new(class_, positional_, attrs_, &why);
        // Cleared before the result is tested, so a failed creation leaves no name set either.
        Printer::set_creating(nullptr);
        if (!box) {
            *err =
                "new " + slot_->name + ": the class made no box" + (why.empty() ? "" : ": " + why);
            return Outcome::error;
        }
        norva::box_set_name(box, slot_->name);
        script.adopt(slot_, box);
        return Outcome::next;
    }

private:
    // The slot belongs to the script, which must outlive the command.
    BoxSlot* slot_;
    t_class* class_;
    norva::Atoms positional_;
    norva::AttrList attrs_;
};

class FreeCommand : public Command {
public:
    explicit FreeCommand(BoxSlot* slot) : slot_(slot) {}
    Outcome run(Script& script, std::string* err) override {
        // compile_free() saw a live box, but that holds for the first turn only: in "repeat 2 free
        // a" the second turn finds the slot empty and ends the repeat with this error.
        if (!slot_->box) {
            *err = "unknown box: " + slot_->name;
            return Outcome::error;
        }
        script.release(slot_);
        return Outcome::next;
    }

private:
    BoxSlot* slot_;
};

class ConnectCommand : public Command {
public:
    ConnectCommand(BoxSlot* from, int outlet, BoxSlot* to)
        : from_(from), outlet_(outlet), to_(to) {}
    Outcome run(Script&, std::string* err) override {
        // When both boxes are gone the error names the sending one.
        BoxSlot* gone = !from_->box ? from_ : !to_->box ? to_ : nullptr;
        if (gone) {
            *err = "unknown box: " + gone->name;
            return Outcome::error;
        }
        // The outlet was checked against the box the slot held at compile time. The host's answer
        // counts for the box that is there now.
        if (!norva::connect(from_->box, outlet_, to_->box)) {
            *err = "connect: " + from_->name + " has no outlet " + std::to_string(outlet_);
            return Outcome::error;
        }
        return Outcome::next;
    }

private:
    BoxSlot* from_;
    int outlet_;
    BoxSlot* to_;
};

// The atoms go out as the line was compiled, with no copy per turn: a
// handler reads the atoms it is given and never writes them, as every sender
// in Norva assumes, so each turn of a repeat sends the same message. A copy
// of a long list per turn cost more than the list's own handling.
class MessageCommand : public Command {
public:
    MessageCommand(BoxSlot* slot, t_symbol* sel, norva::Atoms atoms)
        : slot_(slot), sel_(sel), atoms_(std::move(atoms)) {}
    Outcome run(Script&, std::string* err) override {
        // The box is read from the slot on each run, so a box remade under the same name gets the
        // message, and a freed one gives an error instead of a call on a null box.
        if (!slot_->box) {
            *err = "unknown box: " + slot_->name;
            return Outcome::error;
        }
        norva::send_message(slot_->box, sel_, long(atoms_.size()), atoms_.data());
        return Outcome::next;
    }

private:
    BoxSlot* slot_;
    t_symbol* sel_;
    norva::Atoms atoms_;
};

}  // namespace

CommandPtr compile_new(Script& script, Args args, std::string* err) {
    if (!expect_count(args, 2, SIZE_MAX, "new NAME CLASS [ARGS...] [@attr ATOMS...]...", err))
        return nullptr;
    if (!valid_box_name(args[0])) {
        std::string shown;
        append_atom(shown, args[0].atom);
        *err = "new: " + shown + " cannot name a box (a number, a verb or an @word)";
        return nullptr;
    }
    if (!is_symbol(args[1])) {
        *err = "new: CLASS must be a name";
        return nullptr;
    }
    norva::Atoms positional;
    norva::AttrList attrs;
    // Atoms before the first @key are positional, and later ones belong to the latest key. "new a
    // C 1 2 @x 3 4 @y" gives the positional atoms 1 2, x with 3 4, and y with no atoms.
    for (const Token& t : args.subspan(2)) {
        if (is_attr_key(t)) {
            std::string_view key = token_text(t).substr(1);
            if (key.empty()) {
                *err = "new: \"@\" without an attribute name";
                return nullptr;
            }
            // For a page this can fail when the word does not fit its budget, and the whole line
            // is then refused with *err already filled.
            t_symbol* name = script.intern(key, err);
            if (!name) return nullptr;
            attrs.push_back({name, {}});
        } else if (attrs.empty()) {
            positional.push_back(t.atom);
        } else {
            attrs.back().second.push_back(t.atom);
        }
    }
    t_class* c = script.find_class(std::string(token_text(args[1])), err);
    if (!c) return nullptr;
    // Made last, so a line refused above adds no slot. A name in use gets its present slot back,
    // and its box stays alive until the command runs.
    BoxSlot* slot = script.make_slot(token_text(args[0]));
    return std::make_unique<NewCommand>(slot, c, std::move(positional), std::move(attrs));
}

CommandPtr compile_free(Script& script, Args args, std::string* err) {
    if (!expect_count(args, 1, 1, "free NAME", err)) return nullptr;
    // The name must have a live box already when the line is compiled, not just when it runs.
    BoxSlot* slot = script.live_slot(args[0], err);
    return slot ? std::make_unique<FreeCommand>(slot) : nullptr;
}

CommandPtr compile_connect(Script& script, Args args, std::string* err) {
    if (!expect_count(args, 3, 3, "connect NAME OUTLET NAME2", err)) return nullptr;
    BoxSlot* from = script.live_slot(args[0], err);
    if (!from) return nullptr;
    t_atom_long outlet = 0;
    if (!integer_arg(args[1], "connect: OUTLET", &outlet, err)) return nullptr;
    BoxSlot* to = script.live_slot(args[2], err);
    if (!to) return nullptr;
    // Outlets count from 0, so a box with two takes 0 and 1. The test is made on the wide integer,
    // before int() below could cut a huge value down to one that looks valid.
    if (outlet < 0 || outlet >= norva::outlet_count(from->box)) {
        *err = "connect: " + from->name + " has no outlet " + std::to_string(outlet);
        return nullptr;
    }
    return std::make_unique<ConnectCommand>(from, int(outlet), to);
}

CommandPtr compile_message(Script&, BoxSlot* slot, Args args, std::string* err) {
    if (args.empty()) {
        *err = "usage: " + slot->name + " SELECTOR [ATOMS...]";
        return nullptr;
    }
    // The selector is taken out of the atoms: "a set 5" sends "set" with the one atom 5, and "a
    // bang" sends "bang" with none.
    if (is_symbol(args[0]))
        return std::make_unique<MessageCommand>(slot, args[0].atom.w.s, atoms_of(args.subspan(1)));
    // A leading number: alone it is an int or float message, else the start of a list.
    if (args.size() == 1) {
        const char* sel = args[0].atom.type == ATOM_LONG ? "int" : "float";
        return std::make_unique<MessageCommand>(slot, gensym(sel), atoms_of(args));
    }
    // Here the first number is part of the data, so all atoms go out: "a 5 6" sends "list" with 5
    // and 6, while "a 5" above sends "int" with 5. These selectors are fixed words, so they do not
    // go through script.intern().
    return std::make_unique<MessageCommand>(slot, gensym("list"), atoms_of(args));
}

}  // namespace norvarun
