/*
 * Passes a script's text from one thread to another that runs it, and carries the outcome back.
 * submit() parks the text and sleeps until finish() or close() wakes it; each take() that yields a
 * text needs a finish(), or later scripts are answered busy. One mutex and one condition variable
 * cover this exchange. run_page_script() and replace_script() stand apart from it: the first
 * builds a new script, the second swaps it in.
 */
#include "script_load.h"

#include "script_lines.h"

namespace norvarun {

ScriptLoad::Answer ScriptLoad::submit(std::string text) {
    std::unique_lock<std::mutex> l(mu_);
    Answer a;
    if (!open_) return a;
    if (text_ || running_) {
        a.kind = Answer::Kind::busy;
        return a;
    }
    text_ = std::move(text);
    waiting_ = true;
    // closes_ is noted before the wait, so a close is seen even when open() follows at once.
    const uint64_t mine = ++handed_, closes = closes_;
    cv_.wait(l, [&] { return finished_ == mine || closes_ != closes; });
    waiting_ = false;
    if (finished_ != mine) return a;
    a.kind = Answer::Kind::ran;
    a.outcome = outcome_;
    a.delivery = std::move(delivery_);
    return a;
}

std::optional<std::string> ScriptLoad::take() {
    std::lock_guard<std::mutex> l(mu_);
    if (!open_ || !text_) return std::nullopt;
    running_ = true;
    std::optional<std::string> t = std::move(text_);
    // A moved-from optional still holds a value: without the reset, submit() would go on answering
    // busy.
    text_.reset();
    return t;
}

void ScriptLoad::finish(nlohmann::json outcome) {
    std::lock_guard<std::mutex> l(mu_);
    outcome["n"] = ++loads_;
    outcome_ = std::move(outcome);
    running_ = false;
    // submit() turns others away while a script runs, so handed_ is still the number of the one
    // taken.
    finished_ = handed_;
    // Only a submitter still waiting takes the reply's token; without one
    // there is nobody to tell.
    delivered_ = !waiting_;
    // This pointer frees nothing: when its last copy goes, delivered() runs and locks mu_, so that
    // must not happen with mu_ held.
    if (waiting_) delivery_ = std::shared_ptr<void>(this, [](ScriptLoad* s) { s->delivered(); });
    cv_.notify_all();
}

void ScriptLoad::delivered() {
    std::lock_guard<std::mutex> l(mu_);
    delivered_ = true;
    cv_.notify_all();
}

bool ScriptLoad::wait_delivered(std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> l(mu_);
    return cv_.wait_for(l, wait, [&] { return delivered_; });
}

void ScriptLoad::open() {
    std::lock_guard<std::mutex> l(mu_);
    open_ = true;
}

void ScriptLoad::close() {
    std::lock_guard<std::mutex> l(mu_);
    open_ = false;
    text_.reset();
    closes_++;
    cv_.notify_all();
}

nlohmann::json ScriptLoad::outcome() const {
    std::lock_guard<std::mutex> l(mu_);
    return outcome_;
}

PageScriptRun run_page_script(Printer& printer, ConsoleLog& log, const std::string& text,
                              std::function<bool()> between_slices,
                              const std::function<void(Script*)>& running) {
    PageScriptRun out;
    auto fresh = std::make_unique<Script>(printer);
    fresh->set_source(Source::page, kPageScriptSteps);
    fresh->set_slice_hook(std::move(between_slices));
    if (running) running(fresh.get());
    TextLines lines(text);
    LinesRun run = run_lines(*fresh, lines);
    if (running) running(nullptr);
    // A script that ran outlives this call and must not keep the caller's hook.
    fresh->set_slice_hook(nullptr);
    if (run.outcome == Outcome::error) {
        fresh->finish();
        log.add_line("norva-run: " + run.message() + " (the patch was left as it was)", "error");
        out.outcome = {{"ok", false}, {"line", run.line}, {"error", run.err}};
        return out;
    }
    out.outcome = {{"ok", true}};
    out.script = std::move(fresh);
    return out;
}

void replace_script(Script*& current, std::unique_ptr<Script>& owned, std::unique_ptr<Script> fresh,
                    ConsoleLog& log) {
    while (!current->live_slots().empty()) current->release(current->live_slots().back());
    // The command line's script ends in main; one from the page ends here.
    if (owned) owned->finish();
    // Frees the script held before, which `current` may point to: its slots are released first,
    // and `current` is set right after.
    owned = std::move(fresh);
    current = owned.get();
    log.add_line("(the boxes were replaced by a script from the page)", "note");
}

}  // namespace norvarun
