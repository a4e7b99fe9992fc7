// A script opened on the page, to replace the boxes served.
#ifndef NORVA_RUN_CORE_SCRIPT_LOAD_H
#define NORVA_RUN_CORE_SCRIPT_LOAD_H

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "console_log.h"
#include "script.h"

namespace norvarun {

// The server hands the script to the main thread, which stops serving, runs
// it and serves again.
class ScriptLoad {
public:
    void request(std::string text);  // [any thread]
    // The script asked for since the last take, if any. [main thread]
    std::optional<std::string> take();

private:
    std::mutex mu_;
    std::optional<std::string> text_;  // guarded by mu_
};

// Steps a script from the page may take (lines and turns of "repeat"): a few
// seconds of messages to a large bank.
constexpr uint64_t kPageScriptSteps = 1000000;

// Runs `text` into a script of its own, as lines from a page (Source::page:
// no file written, kPageScriptSteps at most, `between_slices` asked whether
// to go on between slices of it), beside the boxes of `current`; only
// when every line ran do its boxes replace them (`current` then points at
// the new script, which `owned` keeps; a script `owned` held before is
// finished). A script that fails changes nothing but the console, which
// says the failing line. Returns what the page is told: {"ok": true}, or
// {"ok": false, "line": N, "error": "..."}. [main thread, nothing served]
nlohmann::json load_script(Script*& current, std::unique_ptr<Script>& owned, Printer& printer,
                           ConsoleLog& log, const std::string& text,
                           std::function<bool()> between_slices = nullptr);

}  // namespace norvarun

#endif
