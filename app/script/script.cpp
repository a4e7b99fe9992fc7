// Running a script: the box table, the verb table, and the control verbs
// "repeat" and "quit".
#include "script.h"

#include <algorithm>
#include <cstring>

#include "verbs.h"
#include "word_budget.h"

namespace norvarun {

// ---- Helpers -----------------------------------------------------------------

std::string_view token_text(const Token& t) {
    // A number, and a symbol atom whose pointer is null, both give an empty view. A caller that
    // must tell a number from an empty word asks is_symbol() as well.
    return (t.atom.type == ATOM_SYM && t.atom.w.s) ? std::string_view(t.atom.w.s->name)
                                                   : std::string_view();
}
bool is_symbol(const Token& t) { return t.atom.type == ATOM_SYM; }
bool is_number(const Token& t) { return t.atom.type == ATOM_LONG || t.atom.type == ATOM_FLOAT; }
double number_of(const Token& t) { return atom_getfloat(&t.atom); }

// A float atom is refused even when its value is whole, since nothing is rounded here. On failure
// *out keeps what the caller put there.
bool integer_arg(const Token& t, const char* what, t_atom_long* out, std::string* err) {
    if (t.atom.type != ATOM_LONG) {
        *err = std::string(what) + " must be an integer";
        return false;
    }
    *out = t.atom.w.l;
    return true;
}

bool number_arg(const Token& t, const char* what, double* out, std::string* err) {
    if (!is_number(t)) {
        *err = std::string(what) + " must be a number";
        return false;
    }
    *out = number_of(t);
    return true;
}

// Both bounds are inclusive; SIZE_MAX as `hi` leaves the count open at the top.
bool expect_count(Args args, size_t lo, size_t hi, const char* usage, std::string* err) {
    if (args.size() >= lo && args.size() <= hi) return true;
    *err = std::string("usage: ") + usage;
    return false;
}

// The copy lets a command outlive tokens_, which the next run_line() fills again. The tokens'
// `quoted` flags are dropped.
norva::Atoms atoms_of(Args tokens) {
    norva::Atoms out;
    out.reserve(tokens.size());
    for (const Token& t : tokens) out.push_back(t.atom);
    return out;
}

// ---- Control verbs -----------------------------------------------------------
namespace {

// The inner line is compiled once, so each turn costs its run only.
class RepeatCommand : public Command {
public:
    RepeatCommand(t_atom_long count, CommandPtr inner) : count_(count), inner_(std::move(inner)) {}
    Outcome run(Script& script, std::string* err) override {
        for (t_atom_long i = 0; i < count_; i++) {
            // A turn costs a step on top of the one run_line() counts for the line. "repeat 2
            // repeat 3 X" takes 1 + 2 + 2 * 3 = 9 steps.
            if (!script.step(err)) return Outcome::error;
            Outcome o = inner_->run(script, err);
            // A quit or an error passes out through all enclosing repeats at once, with *err as
            // the inner command left it.
            if (o != Outcome::next) return o;
        }
        return Outcome::next;
    }

private:
    t_atom_long count_;
    CommandPtr inner_;
};

CommandPtr compile_repeat(Script& script, Args args, std::string* err) {
    t_atom_long count = 0;
    if (!expect_count(args, 2, SIZE_MAX, "repeat N LINE...", err)) return nullptr;
    if (!integer_arg(args[0], "repeat: N", &count, err)) return nullptr;
    if (count < 0) {
        *err = "repeat: N must not be negative";
        return nullptr;
    }
    // The tail may be any line, another repeat included. It is compiled before the first turn, so
    // even "repeat 0 a bang" fails when there is no box "a".
    CommandPtr inner = script.compile(args.subspan(1), err);
    if (!inner) return nullptr;
    return std::make_unique<RepeatCommand>(count, std::move(inner));
}

// From a page it ends the page's script only: the quit tasks free what the
// boxes still being served share, so they wait for the end of the program.
class QuitCommand : public Command {
public:
    Outcome run(Script& script, std::string*) override {
        if (!script.from_page()) script.run_quit_tasks();
        return Outcome::quit;
    }
};

CommandPtr compile_quit(Script&, Args args, std::string* err) {
    if (!expect_count(args, 0, 0, "quit", err)) return nullptr;
    return std::make_unique<QuitCommand>();
}

struct Verb {
    const char* word;
    VerbCompiler compile;
};
// A word added here also stops being a valid box name, because valid_box_name() asks find_verb().
const Verb kVerbs[] = {
    {"new", compile_new},       {"free", compile_free},         {"connect", compile_connect},
    {"get", compile_get},       {"attrinfo", compile_attrinfo}, {"save", compile_save},
    {"mouse", compile_mouse},   {"rect", compile_rect},         {"paint", compile_paint},
    {"preset", compile_preset}, {"getvalue", compile_getvalue}, {"setvalue", compile_setvalue},
    {"param", compile_param},   {"assist", compile_assist},     {"repeat", compile_repeat},
    {"quit", compile_quit},
};

}  // namespace

VerbCompiler find_verb(std::string_view word) {
    for (const Verb& v : kVerbs)
        if (word == v.word) return v.compile;
    return nullptr;
}

// ---- The script --------------------------------------------------------------

Script::~Script() { finish(); }

Outcome Script::run_line(std::string_view line, std::string* err) {
    if (is_skipped_line(line)) return Outcome::next;
    // A page's words become symbols within the budget of all words from outside.
    bool parsed =
        from_page() ? page_words().parse(line, tokens_, err) : parse_line(line, tokens_, err);
    if (!parsed) return Outcome::error;
    CommandPtr command = compile(tokens_, err);
    // The step is counted after compiling, so a line that fails to compile costs none. A pending
    // stop ends the line here, before the command has any effect.
    if (!command || !step(err)) return Outcome::error;
    return command->run(*this, err);
}

t_symbol* Script::intern(std::string_view text, std::string* err) {
    // gensym() needs a terminated string, which a view does not promise, hence the temporary
    // std::string.
    return from_page() ? page_words().make_one(text, err) : gensym(std::string(text).c_str());
}

void Script::set_source(Source source, uint64_t steps) {
    source_ = source;
    steps_ = 0;
    step_budget_ = source == Source::page ? steps : 0;
    next_break_ = kSliceSteps;
    // The flag stays set once a run was stopped; without this reset the next source would end at
    // its first step.
    stop_requested_.store(false, std::memory_order_relaxed);
}

// step() comes here when the count reaches next_break_ or a stop is pending. A hook that returns
// false is turned into a stop request, so later steps fail too until set_source() clears it.
bool Script::slice_break(std::string* err) {
    if (!stop_requested_.load(std::memory_order_relaxed) && slice_hook_ && !slice_hook_())
        request_stop();
    if (stop_requested_.load(std::memory_order_relaxed)) {
        *err = "stopped";
        return false;
    }
    // The budget itself may be used up in full: with 1000, step 1000 still runs and step 1001 ends
    // the script.
    if (step_budget_ != 0 && steps_ > step_budget_) {
        *err = "the script ran past its budget of " + std::to_string(step_budget_) +
               " steps and was stopped";
        return false;
    }
    // This is the next multiple of kSliceSteps: 256 leads to 512, and 300 would as well. The line
    // below pulls it in to the first step past the budget, so with 1000 the break after 768 is
    // 1001, not 1024.
    next_break_ = steps_ + kSliceSteps - steps_ % kSliceSteps;
    if (step_budget_ != 0) next_break_ = std::min(next_break_, step_budget_ + 1);
    return true;
}

CommandPtr Script::compile(Args tokens, std::string* err) {
    if (tokens.empty()) {
        *err = "empty line";
        return nullptr;
    }
    std::string_view word = token_text(tokens[0]);
    if (VerbCompiler verb = find_verb(word)) return verb(*this, tokens.subspan(1), err);
    BoxSlot* slot = find_slot(word);
    // A freed box leaves its slot behind with a null box, so finding the name is not enough.
    // Commands test the box again when they run, as it may be gone by then.
    if (!is_symbol(tokens[0]) || !slot || !slot->box) {
        std::string shown;
        append_atom(shown, tokens[0].atom);
        *err = "unknown verb or box: " + shown;
        return nullptr;
    }
    return compile_message(*this, slot, tokens.subspan(1), err);
}

BoxSlot* Script::find_slot(std::string_view name) {
    auto it = slots_.find(std::string(name));
    return it == slots_.end() ? nullptr : it->second.get();
}

// A name keeps one slot for good, so commands compiled earlier reach a box made later under the
// same name. The slot sits behind a unique_ptr, so growing the map does not move it.
BoxSlot* Script::make_slot(std::string_view name) {
    auto& slot = slots_[std::string(name)];
    if (!slot) {
        slot = std::make_unique<BoxSlot>();
        slot->name = name;
    }
    return slot.get();
}

BoxSlot* Script::live_slot(const Token& name, std::string* err) {
    BoxSlot* slot = is_symbol(name) ? find_slot(token_text(name)) : nullptr;
    if (slot && slot->box) return slot;
    std::string shown;
    append_atom(shown, name.atom);
    *err = "unknown box: " + shown;
    return nullptr;
}

// Only classes that were found are remembered; a failed name is looked up again the next time.
t_class* Script::find_class(const std::string& name, std::string* err) {
    auto it = classes_.find(name);
    if (it != classes_.end()) return it->second;
    std::string why;
    t_class* c = norva::find_class(name, &why);
    if (!c) {
        *err = "unknown class: " + name + (why.empty() ? "" : " (" + why + ")");
        return nullptr;
    }
    classes_[name] = c;
    return c;
}

// The slot must be empty, so release() comes first. Otherwise the old box would be lost without
// being freed and the slot would be listed twice.
void Script::adopt(BoxSlot* slot, t_object* box) {
    slot->box = box;
    live_.push_back(slot);
}

void Script::release(BoxSlot* slot) {
    if (!slot->box) return;
    norva::box_free(slot->box);
    slot->box = nullptr;
    // Erasing this way keeps the other slots in order of creation, which finish() relies on.
    live_.erase(std::remove(live_.begin(), live_.end(), slot), live_.end());
}

void Script::run_quit_tasks() {
    if (quit_tasks_run_) return;
    // Set before the tasks run, so a second call, from finish() after "quit" for instance, does
    // nothing.
    quit_tasks_run_ = true;
    norva::run_quit_tasks();
}

void Script::finish() {
    while (!live_.empty()) release(live_.back());
    // Calling finish() again, as the destructor does, is harmless: the list is empty and the quit
    // tasks run once per script.
    if (!from_page()) run_quit_tasks();
}

}  // namespace norvarun
