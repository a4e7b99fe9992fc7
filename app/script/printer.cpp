// Printing the events the host reports: outlets, the console, notifications.
#include "printer.h"

#include <cerrno>
#include <cstdio>

#include "atom_text.h"

namespace norvarun {

namespace {

thread_local const std::string* creating = nullptr;
thread_local Warnings* warnings = nullptr;

// What the host itself prints has no box; it is attributed to the host.
std::string name_of(t_object* box) {
    std::string name = box ? norva::box_name(box) : "";
    if (!name.empty()) return name;
    return (box && creating) ? *creating : "norva";
}

const char* console_word(norva::ConsoleKind kind) {
    switch (kind) {
        case norva::ConsoleKind::error:
            return " error ";
        case norva::ConsoleKind::warn:
            return " warn ";
        default:
            return " post ";
    }
}

}  // namespace

Printer::Printer(PrintOptions options) : options_(options) {
    norva::HostEvents events;
    // Left unset under --quiet: the host then skips the observer altogether,
    // so a timed loop pays for the dispatch only.
    if (!options_.quiet) {
        events.on_outlet = [this](t_object* box, int outlet, t_symbol* sel, long ac,
                                  const t_atom* av) {
            std::string& s = begin(box, "out");
            s += ' ';
            append_long(s, outlet);
            s += ' ';
            append_symbol(s, sel ? sel->name : "");
            append_atoms(s, ac, av);
            line(s);
        };
    }
    events.on_console = [this](t_object* box, norva::ConsoleKind kind, const std::string& text) {
        std::string& s = scratch();
        append_symbol(s, name_of(box));
        s += console_word(kind);
        s += text;
        line(s);
    };
    if (options_.notify) {
        events.on_notify = [this](t_object* box, t_symbol* msg) {
            std::string& s = begin(box, "notify");
            s += ' ';
            append_symbol(s, msg ? msg->name : "");
            line(s);
        };
    }
    events.on_diagnostic = [](const norva::Diagnostic& d) {
        if (!warnings) return;
        std::string name = d.box ? norva::box_name(d.box) : "";
        if (name.empty() && creating) name = *creating;
        warnings->add(name.empty() ? d.text : name + ": " + d.text);
    };
    norva::set_host_events(std::move(events));
}

void Printer::set_creating(const std::string* name) { creating = name; }
void Printer::set_warnings(Warnings* into) { warnings = into; }

void Warnings::add(std::string text) {
    for (auto& [t, n] : distinct)
        if (t == text) {
            n++;
            return;
        }
    if (distinct.size() >= kMaxDistinct) {
        others++;
        return;
    }
    distinct.emplace_back(std::move(text), 1);
}

std::string& Printer::scratch() {
    thread_local std::string buffer;
    buffer.clear();
    return buffer;
}

std::string& Printer::begin(t_object* box, std::string_view word) {
    std::string& s = scratch();
    append_symbol(s, name_of(box));
    s += ' ';
    s += word;
    return s;
}

void Printer::line(std::string& text) {
    text += '\n';
    std::lock_guard<std::mutex> lock(mu_);
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size())
        note_write_error_locked(errno);
    if (tap_) tap_(std::string_view(text.data(), text.size() - 1));
}

void Printer::set_tap(std::function<void(std::string_view)> tap) {
    std::lock_guard<std::mutex> lock(mu_);
    tap_ = std::move(tap);
}

void Printer::flush() {
    std::lock_guard<std::mutex> lock(mu_);
    // A stream that failed earlier, outside the printer, reports no errno of
    // its own by now.
    if (std::fflush(stdout) != 0)
        note_write_error_locked(errno);
    else if (std::ferror(stdout))
        note_write_error_locked(EIO);
}

void Printer::note_write_error_locked(int error) {
    if (write_error_.load(std::memory_order_relaxed) == 0)
        write_error_.store(error != 0 ? error : EIO, std::memory_order_relaxed);
}

}  // namespace norvarun
