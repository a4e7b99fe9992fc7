// Printing the events the host reports: outlets, the console, notifications.
#include "printer.h"

#include <cerrno>
#include <cstdio>
#include <vector>

#include "atom_text.h"

namespace norvarun {

namespace {

// Both pointers are borrowed: what they point to must outlive their use on this thread, until the
// setter is called with null. The observers run on the thread that caused the event and read that
// thread's own pair, so no lock guards them.
thread_local const std::string* creating = nullptr;
thread_local Warnings* warnings = nullptr;

// What the host itself prints has no box; it is attributed to the host.
std::string name_of(t_object* box) {
    // The creating name stands in only for a box that has no name yet; a null box gives "norva"
    // even while a box is being created.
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

// Where the word starting at line[i] ends: at the next blank, or for a quoted
// word at the blank after its closing quote.
size_t word_end(std::string_view line, size_t i) {
    // Follows the quoting of append_symbol: a backslash skips the character after it, so "a\" b"
    // counts as one word despite the inner quote and blank.
    if (line[i] == '"') {
        for (i++; i < line.size() && line[i] != '"'; i++)
            if (line[i] == '\\') i++;
        i++;
    }
    while (i < line.size() && line[i] != ' ') i++;
    // Console text is printed raw and may hold a lone quote; the scan then ends one or two past
    // the size, which would break the caller's substr.
    return std::min(i, line.size());
}

// The first word of a line: the box's name as printed.
std::string_view first_word(std::string_view line) {
    return line.empty() ? line : line.substr(0, word_end(line, 0));
}

// A cut that leaves no part of a UTF-8 sequence at the end.
size_t utf8_cut(std::string_view s, size_t at) {
    // s[at] is the first byte left out. If a three-byte character fills bytes 1022 to 1024, a cut
    // at 1024 backs up to 1022 and drops it whole.
    at = std::min(at, s.size());
    while (at > 0 && at < s.size() && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) at--;
    return at;
}

constexpr auto kRateWindow = std::chrono::seconds(1);

}  // namespace

bool fold_line(std::string_view line, std::string& out) {
    size_t words = 0, shown = 0, shown_end = 0;
    bool cut = false;
    for (size_t i = 0; i < line.size();) {
        if (line[i] == ' ') {
            i++;
            continue;
        }
        size_t end = word_end(line, i);
        words++;
        if (!cut && words <= PrintBounds::kFoldWords && end <= PrintBounds::kFoldBytes) {
            shown = words;
            shown_end = end;
        } else {
            // The scan goes on after the cut, since the total is needed for the count: 20 short
            // words show 14 and " ... 6 more".
            cut = true;
        }
        i = end;
    }
    // `out` is left untouched here, so the caller must copy an unfolded line itself.
    if (!cut) return false;
    // A first word longer than the whole bound shows its start.
    if (shown == 0) shown_end = utf8_cut(line, PrintBounds::kFoldBytes);
    out.assign(line.substr(0, shown_end));
    out += " ... ";
    // A first word cut short still counts as left out: a single word of 2000 ASCII letters prints
    // 1024 of them and " ... 1 more".
    out += std::to_string(words - shown);
    out += " more";
    return true;
}

bool LineRate::admit(std::string_view box, Clock::time_point now, uint64_t* left_out) {
    // A new box gets a zero start and zero counts, so its first line is admitted whichever branch
    // it takes.
    Window& w = boxes_[std::string(box)];
    *left_out = 0;
    // The window is fixed, not sliding: of 50 lines within a second, 20 print and 30 are counted.
    // The first line after it reports the 30, read before the window is replaced, and is itself
    // the first of the new one.
    if (now - w.start >= kRateWindow) {
        *left_out = w.left_out;
        w = Window{now, 1, 0};
        return true;
    }
    if (w.printed < PrintBounds::kLinesPerSecond) {
        w.printed++;
        return true;
    }
    w.left_out++;
    return false;
}

void LineRate::expire(Clock::time_point now,
                      const std::function<void(const std::string&, uint64_t)>& note) {
    for (auto it = boxes_.begin(); it != boxes_.end();) {
        if (now - it->second.start < kRateWindow) {
            ++it;
            continue;
        }
        // The note must run before the erase, which destroys the name it is given, and must not
        // touch boxes_ during this walk.
        if (it->second.left_out > 0) note(it->first, it->second.left_out);
        it = boxes_.erase(it);
    }
}

Printer::Printer(PrintOptions options) : options_(options) {
    // The observers capture `this`, so the printer must stay alive for as long as the host may
    // call them.
    norva::HostEvents events;
    // Left unset under --quiet: the host then skips the observer altogether,
    // so a timed loop pays for the dispatch only.
    if (!options_.quiet) {
        events.on_outlet = [this](t_object* box, int outlet, t_symbol* sel, long ac,
                                  const t_atom* av) {
            // A list of 1 and 2 from outlet 0 of box A becomes "A out 0 list 1 2".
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
    // Nothing is printed here; the text waits in the collector. Unlike in name_of, a diagnostic
    // with no box also takes the creating name.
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
    // Texts already held keep counting when the list is full. `others` counts arrivals, so one new
    // text coming three times adds 3.
    if (distinct.size() >= kMaxDistinct) {
        others++;
        return;
    }
    distinct.emplace_back(std::move(text), 1);
}

std::string& Printer::scratch() {
    thread_local std::string buffer;
    // Clearing invalidates the line built before, so a thread must finish one line before it
    // starts the next.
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
    std::string_view whole(text.data(), text.size() - 1);
    if (bounded_)
        write_bounded_locked(whole);
    else
        write_locked(text);
    if (tap_) tap_(whole);
}

void Printer::write_locked(std::string_view text) {
    // With a buffered stream, success here only means the bytes were accepted; a full disk may
    // show up at a later write or flush.
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size())
        note_write_error_locked(errno);
}

void Printer::write_bounded_locked(std::string_view line) {
    std::string_view box = first_word(line);
    uint64_t left_out = 0;
    // Refused lines return before any folding. The note about earlier ones goes out ahead of the
    // line that released it and does not count towards the rate.
    if (!rate_.admit(box, LineRate::Clock::now(), &left_out)) return;
    if (left_out > 0) write_left_out_locked(std::string(box), left_out);
    if (!fold_line(line, folded_)) folded_.assign(line);
    folded_ += '\n';
    write_locked(folded_);
}

void Printer::write_left_out_locked(const std::string& box, uint64_t n) {
    // `box` was cut from a printed line, so it already carries any quotes it needs.
    std::string note = box + " note " + std::to_string(n) + " line" + (n == 1 ? "" : "s") +
                       " left out (--verbose prints every line)\n";
    write_locked(note);
}

void Printer::set_bounded(bool on) {
    std::lock_guard<std::mutex> lock(mu_);
    bounded_ = on && !options_.verbose;
}

void Printer::set_tap(std::function<void(std::string_view)> tap) {
    std::lock_guard<std::mutex> lock(mu_);
    tap_ = std::move(tap);
}

void Printer::flush() {
    // Notes are written before fflush so that they leave with it. A box still within its second
    // keeps its count for later.
    std::lock_guard<std::mutex> lock(mu_);
    // A box that stopped printing still says what it left out.
    if (bounded_)
        rate_.expire(LineRate::Clock::now(),
                     [this](const std::string& box, uint64_t n) { write_left_out_locked(box, n); });
    // A stream that failed earlier, outside the printer, reports no errno of
    // its own by now.
    if (std::fflush(stdout) != 0)
        note_write_error_locked(errno);
    else if (std::ferror(stdout))
        note_write_error_locked(EIO);
}

void Printer::note_write_error_locked(int error) {
    // The first failure wins. Check and store are two steps, which works because callers hold mu_;
    // an error of 0 becomes EIO so that it cannot read as success.
    if (write_error_.load(std::memory_order_relaxed) == 0)
        write_error_.store(error != 0 ? error : EIO, std::memory_order_relaxed);
}

}  // namespace norvarun
