// A norva-run script: its boxes by name and its lines, each compiled once into
// a command and then run (once, or many times under "repeat").
#ifndef NORVA_RUN_SCRIPT_H
#define NORVA_RUN_SCRIPT_H

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "atom_text.h"
#include "printer.h"

namespace norvarun {

// A box name of the script. Slots live as long as the script, so a compiled
// command keeps its slot and finds the box without a lookup; `box` is null
// while no box of that name exists.
struct BoxSlot {
    std::string name;
    t_object* box = nullptr;
};

enum class Outcome { next, quit, error };

class Script;
using Args = std::span<const Token>;

// One compiled line. run() may be called many times and must not parse or
// allocate on its common path. On Outcome::error it fills *err.
class Command {
public:
    virtual ~Command() = default;
    virtual Outcome run(Script& script, std::string* err) = 0;
};
using CommandPtr = std::unique_ptr<Command>;

class Script {
public:
    explicit Script(Printer& printer) : printer_(printer) {}
    ~Script();
    Script(const Script&) = delete;
    Script& operator=(const Script&) = delete;

    // Compiles and runs one line of text; skipped lines do nothing.
    Outcome run_line(std::string_view line, std::string* err);
    // Compiles the atoms of a line (also the tail of "repeat"). Null with *err.
    CommandPtr compile(Args tokens, std::string* err);
    // Frees every box, newest first, and runs the quit tasks unless "quit" did.
    void finish();

    // For the verbs.
    Printer& printer() { return printer_; }
    BoxSlot* find_slot(std::string_view name);  // null when never named
    BoxSlot* make_slot(std::string_view name);
    // The slot of a live box named by the token; null with *err otherwise.
    BoxSlot* live_slot(const Token& name, std::string* err);
    t_class* find_class(const std::string& name, std::string* err);
    void adopt(BoxSlot* slot, t_object* box);  // slot now holds a new box
    void release(BoxSlot* slot);               // frees the slot's box
    void run_quit_tasks();
    // The boxes alive now, in order of creation.
    const std::vector<BoxSlot*>& live_slots() const { return live_; }

private:
    Printer& printer_;
    std::unordered_map<std::string, std::unique_ptr<BoxSlot>> slots_;
    std::vector<BoxSlot*> live_;  // in order of creation, for freeing at the end
    std::unordered_map<std::string, t_class*> classes_;
    bool quit_tasks_run_ = false;
    Tokens tokens_;  // reused by run_line
};

// ---- Helpers shared by the verbs ---------------------------------------------
std::string_view token_text(const Token& t);  // the symbol's text, "" for numbers
bool is_symbol(const Token& t);
bool is_number(const Token& t);
double number_of(const Token& t);
// An integer token, or false with *err naming what was expected.
bool integer_arg(const Token& t, const char* what, t_atom_long* out, std::string* err);
bool number_arg(const Token& t, const char* what, double* out, std::string* err);
// False with a "usage: ..." error when the count is outside [lo, hi].
bool expect_count(Args args, size_t lo, size_t hi, const char* usage, std::string* err);
norva::Atoms atoms_of(Args tokens);
// "down", "drag" or "up" as the host's mouse event kind, for the "mouse" verb
// and the browser view alike.
std::optional<norva::MouseKind> mouse_kind(std::string_view word);

// Verb compilers: `args` are the atoms after the verb.
using VerbCompiler = CommandPtr (*)(Script& script, Args args, std::string* err);
// The verb's compiler, or null when the word names no verb.
VerbCompiler find_verb(std::string_view word);
// A line that starts with a box name: a message to that box.
CommandPtr compile_message(Script& script, BoxSlot* slot, Args args, std::string* err);

}  // namespace norvarun

#endif
