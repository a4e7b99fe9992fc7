#include "script_load.h"

#include "script_lines.h"

namespace norvarun {

void ScriptLoad::request(std::string text) {
    std::lock_guard<std::mutex> l(mu_);
    text_ = std::move(text);
}

std::optional<std::string> ScriptLoad::take() {
    std::lock_guard<std::mutex> l(mu_);
    std::optional<std::string> t = std::move(text_);
    text_.reset();
    return t;
}

nlohmann::json load_script(Script*& current, std::unique_ptr<Script>& owned, Printer& printer,
                           ConsoleLog& log, const std::string& text,
                           std::function<bool()> between_slices) {
    auto fresh = std::make_unique<Script>(printer);
    fresh->set_source(Source::page, kPageScriptSteps);
    fresh->set_slice_hook(std::move(between_slices));
    TextLines lines(text);
    LinesRun run = run_lines(*fresh, lines);
    fresh->set_slice_hook(nullptr);
    if (run.outcome == Outcome::error) {
        fresh->finish();
        log.add_line("norva-run: " + run.message() + " (the patch was left as it was)", "error");
        return {{"ok", false}, {"line", run.line}, {"error", run.err}};
    }
    while (!current->live_slots().empty()) current->release(current->live_slots().back());
    // The command line's script ends in main; one from the page ends here.
    if (owned) owned->finish();
    owned = std::move(fresh);
    current = owned.get();
    log.add_line("(the boxes were replaced by a script from the page)", "note");
    return {{"ok", true}};
}

}  // namespace norvarun
