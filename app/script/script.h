// A norva-run script: its boxes by name and its lines, each compiled once into
// a command and then run (once, or many times under "repeat").
#ifndef NORVA_RUN_SCRIPT_H
#define NORVA_RUN_SCRIPT_H

#include <atomic>
#include <cstdint>
#include <functional>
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

// Where the lines come from. A script given on the command line may do all
// that norva-run can; lines and scripts a page sends come from whoever can
// reach the server, so they touch no file of the machine and run within a
// budget of steps.
enum class Source { command_line, page };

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
    // Frees every box, newest first, and runs the quit tasks unless "quit"
    // did; a page's script leaves them to the end of the program, since the
    // boxes of other scripts may still use what they free.
    void finish();

    // Lines compiled and run from now on come from `source`; a page's lines
    // get a fresh budget of `steps` (0: none). [main thread, nothing running]
    void set_source(Source source, uint64_t steps = 0);
    Source source() const { return source_; }
    bool from_page() const { return source_ == Source::page; }
    // The symbol of a word the line holds in part (an "@attr" key): a
    // page's within the budget of words from outside. Null with *err.
    t_symbol* intern(std::string_view text, std::string* err);
    // Called between slices of kSliceSteps steps of a running line: false
    // stops the run (a stop signal came). The host answers what waits on it
    // there. [main thread]
    static constexpr uint64_t kSliceSteps = 256;
    void set_slice_hook(std::function<bool()> hook) { slice_hook_ = std::move(hook); }
    // Stops the running line at its next step, from any thread or a signal
    // handler's thread. [any thread]
    void request_stop() { stop_requested_.store(true, std::memory_order_relaxed); }
    // Counts one step of a running line: a line, or a turn of "repeat".
    // False with *err once the run must end: the budget is spent, or a stop
    // was asked for. [main thread]
    bool step(std::string* err) {
        if (++steps_ >= next_break_ || stop_requested_.load(std::memory_order_relaxed))
            return slice_break(err);
        return true;
    }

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
    bool slice_break(std::string* err);

    Printer& printer_;
    Source source_ = Source::command_line;
    uint64_t steps_ = 0;                 // run since set_source
    uint64_t step_budget_ = 0;           // 0: no limit
    uint64_t next_break_ = kSliceSteps;  // the step that calls slice_break
    std::atomic<bool> stop_requested_{false};
    std::function<bool()> slice_hook_;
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
