// A script opened on the page, to replace the boxes served.
#ifndef NORVA_RUN_CORE_SCRIPT_LOAD_H
#define NORVA_RUN_CORE_SCRIPT_LOAD_H

#include <chrono>
#include <condition_variable>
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

// The route that takes a script hands it to the main thread, which runs it
// beside the served boxes while the server goes on answering, and waits for
// its outcome. One script at a time.
class ScriptLoad {
public:
    struct Answer {
        // ran: `outcome` says how; busy: another script is running or
        // waiting; closed: the server is stopping.
        enum class Kind { ran, busy, closed } kind = Kind::closed;
        nlohmann::json outcome;  // as outcome() gives it
        // Held by the reply until it was written or dropped: a script that
        // ran replaces the boxes only once its page has been told. The load
        // must outlive it.
        std::shared_ptr<void> delivery;
    };
    ScriptLoad() = default;
    ScriptLoad(const ScriptLoad&) = delete;
    ScriptLoad& operator=(const ScriptLoad&) = delete;

    // Hands `text` to the main thread and waits until it ran. [any thread
    // but the main one]
    Answer submit(std::string text);
    // The script handed over, if any; it is running from now until
    // finish(). [main thread]
    std::optional<std::string> take();
    // Numbers the outcome of the script taken, keeps it for outcome() and
    // answers its submitter. [main thread]
    void finish(nlohmann::json outcome);
    // Waits up to `wait` for the reply that told the last outcome to be
    // written or dropped; true once it was. [main thread]
    bool wait_delivered(std::chrono::milliseconds wait);
    // Scripts are taken only between open() and close(); close() answers
    // one handed over and not yet taken `closed`. [main thread]
    void open();
    void close();
    // The outcome of the last script that ran, with its number ("n"); null
    // before any. [any thread]
    nlohmann::json outcome() const;

private:
    void delivered();

    mutable std::mutex mu_;
    std::condition_variable cv_;
    // All guarded by mu_.
    bool open_ = false;
    std::optional<std::string> text_;  // handed over, not yet taken
    bool running_ = false;             // taken, not yet finished
    bool waiting_ = false;             // its submitter waits for it
    uint64_t handed_ = 0;              // scripts handed over so far
    uint64_t finished_ = 0;            // the one finished last
    uint64_t closes_ = 0;              // a submitter from before a close gives up
    nlohmann::json outcome_;
    long loads_ = 0;
    std::shared_ptr<void> delivery_;  // until its submitter takes it
    bool delivered_ = true;
};

// Steps a script from the page may take (lines and turns of "repeat"): a few
// seconds of messages to a large bank.
constexpr uint64_t kPageScriptSteps = 1000000;

// A script from the page run aside: its boxes exist beside the served ones,
// touched by no other thread, until it replaces them.
struct PageScriptRun {
    // {"ok": true}, or {"ok": false, "line": N, "error": "..."}.
    nlohmann::json outcome;
    std::unique_ptr<Script> script;  // only when every line ran
};

// Runs `text` into a script of its own, as lines from a page (Source::page:
// no file written, kPageScriptSteps at most, `between_slices` asked whether
// to go on between slices of it). `running` is told the script before its
// first line and null after its last, so that another thread may stop it
// at its next step (Script::request_stop). A script that fails is freed,
// and the console says its failing line. [main thread]
PageScriptRun run_page_script(Printer& printer, ConsoleLog& log, const std::string& text,
                              std::function<bool()> between_slices = nullptr,
                              const std::function<void(Script*)>& running = nullptr);

// Frees the boxes of `current` and makes `fresh` the current script, which
// `owned` keeps (a script `owned` held before is finished). [main thread,
// nothing served]
void replace_script(Script*& current, std::unique_ptr<Script>& owned, std::unique_ptr<Script> fresh,
                    ConsoleLog& log);

}  // namespace norvarun

#endif
