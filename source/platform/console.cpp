// The console and notifications: object_error / object_warn / object_notify,
// and the process's one set of observers that receives them.
#include <cstdarg>
#include <cstdio>
#include <memory>

#include "internal.h"

using norva::ConsoleKind;
using norva::HostEvents;

namespace {

// Readers on any thread see either the old or the new set, never a torn one.
// Replaced sets stay alive (and reachable) because a reader may still be
// inside one of their callbacks; replacing is rare, so this costs little.
struct EventSets {
    std::mutex mu;
    std::vector<std::unique_ptr<HostEvents>> all;
    std::atomic<const HostEvents*> current{nullptr};
};
EventSets& event_sets() {
    static EventSets* e = new EventSets;
    return *e;
}

std::string vformat(const char* fmt, va_list ap) {
    va_list copy;
    va_copy(copy, ap);
    char small[256];
    int n = std::vsnprintf(small, sizeof small, fmt, copy);
    va_end(copy);
    if (n < 0) return std::string();
    if (size_t(n) < sizeof small) return std::string(small, size_t(n));
    std::string out(size_t(n) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), fmt, ap);
    out.resize(size_t(n));
    return out;
}

const char* kind_word(ConsoleKind k) {
    return k == ConsoleKind::error ? "error" : k == ConsoleKind::warn ? "warn" : "post";
}

void vconsole(t_object* x, ConsoleKind kind, const char* fmt, va_list ap) {
    if (!fmt) return;
    try {
        norva::detail::console(x, kind, vformat(fmt, ap));
    } catch (...) {
        // Out of memory while formatting: the line is lost.
    }
}

}  // namespace

namespace norva {

void set_host_events(HostEvents events) {
    EventSets& e = event_sets();
    std::lock_guard<std::mutex> l(e.mu);
    e.all.push_back(std::make_unique<HostEvents>(std::move(events)));
    e.current.store(e.all.back().get(), std::memory_order_release);
}

namespace detail {

const HostEvents& events() {
    static const HostEvents none;
    const HostEvents* ev = event_sets().current.load(std::memory_order_acquire);
    return ev ? *ev : none;
}

void console(t_object* x, ConsoleKind kind, const std::string& text) {
    const HostEvents& ev = events();
    try {
        if (ev.on_console) {
            ev.on_console(x, kind, text);
            return;
        }
    } catch (...) {
        return;
    }
    // Without an observer the line still reaches a person.
    std::string name = x ? norva::box_name(x) : std::string("norva");
    std::fprintf(stderr, "%s %s %s\n", name.empty() ? "?" : name.c_str(), kind_word(kind),
                 text.c_str());
}

bool diagnostics_observed() { return bool(events().on_diagnostic); }

void diagnose(t_object* box, DiagnosticKind kind, t_symbol* name, const std::string& text) {
    const HostEvents& ev = events();
    if (!ev.on_diagnostic) return;
    try {
        ev.on_diagnostic(Diagnostic{kind, box, name, text});
    } catch (...) {
        // An observer that fails loses the line, never the message.
    }
}

}  // namespace detail

const char* diagnostic_kind_word(DiagnosticKind kind) {
    switch (kind) {
        case DiagnosticKind::catch_all:
            return "catch-all";
        case DiagnosticKind::no_inlet:
            return "no-inlet";
        case DiagnosticKind::attr_refused:
            return "attr-refused";
        case DiagnosticKind::attr_short:
            return "attr-short";
        case DiagnosticKind::unknown_attr:
            return "unknown-attr";
        case DiagnosticKind::missing_value:
            return "missing-value";
        case DiagnosticKind::unused_args:
            return "unused-args";
        case DiagnosticKind::lock_reentered:
            return "lock-reentered";
    }
    return "?";
}

}  // namespace norva

extern "C" {

void object_error(t_object* x, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vconsole(x, ConsoleKind::error, fmt, ap);
    va_end(ap);
}

void object_warn(t_object* x, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vconsole(x, ConsoleKind::warn, fmt, ap);
    va_end(ap);
}

t_err object_notify(void* x, t_symbol* msg, void* data) {
    if (!x) return NORVA_ERR_INVALID_PTR;
    const HostEvents& ev = norva::detail::events();
    try {
        if (ev.on_notify) ev.on_notify(static_cast<t_object*>(x), msg);
    } catch (...) {
        return NORVA_ERR_GENERIC;
    }
    return NORVA_ERR_NONE;
}

}  // extern "C"
