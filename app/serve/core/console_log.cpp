// The log of changes that the page polls: console lines, kept within a
// bound, and frame numbers, all counted by one sequence.
#include "console_log.h"

#include <algorithm>

namespace norvarun {

std::string line_kind(std::string_view text) {
    size_t i = 0;
    if (!text.empty() && text[0] == '"') {
        // A quoted name ends at the first quote that no backslash escapes.
        for (i = 1; i < text.size() && text[i] != '"'; i++)
            if (text[i] == '\\') i++;
        i++;
    } else {
        while (i < text.size() && text[i] != ' ') i++;
    }
    if (i >= text.size() || text[i] != ' ') return "";
    size_t start = i + 1, end = text.find(' ', start);
    return std::string(text.substr(start, end == std::string_view::npos ? end : end - start));
}

uint64_t ConsoleLog::add_line(std::string_view text) { return add_line(text, line_kind(text)); }

uint64_t ConsoleLog::add_line(std::string_view text, std::string kind) {
    std::lock_guard<std::mutex> l(mu_);
    const uint64_t seq = append_locked(text, std::move(kind));
    if (listener_) listener_();
    return seq;
}

uint64_t ConsoleLog::append_locked(std::string_view text, std::string kind) {
    Line line{++seq_, std::move(kind), std::string(text.substr(0, kMaxLineBytes))};
    if (text.size() > kMaxLineBytes) line.text += "...";
    bytes_ += line.text.size();
    lines_.push_back(std::move(line));
    // Oldest lines go first: a page that polls keeps up, and one that comes
    // late is told how many it missed.
    while (lines_.size() > kMaxLines || bytes_ > kMaxBytes) {
        bytes_ -= lines_.front().text.size();
        last_dropped_ = lines_.front().seq;
        lines_.pop_front();
    }
    return seq_;
}

uint64_t ConsoleLog::bump() {
    std::lock_guard<std::mutex> l(mu_);
    const uint64_t seq = ++seq_;
    if (listener_) listener_();
    return seq;
}

uint64_t ConsoleLog::seq() const {
    std::lock_guard<std::mutex> l(mu_);
    return seq_;
}

size_t json_text_bytes(std::string_view text) {
    size_t n = 0;
    for (unsigned char c : text) n += c < 0x20 ? 6 : (c == '"' || c == '\\') ? 2 : 1;
    return n;
}

std::vector<ConsoleLog::Line> ConsoleLog::lines_after(uint64_t since, size_t limit, bool& missed,
                                                      size_t max_bytes, bool* cut) const {
    std::vector<Line> out;
    std::lock_guard<std::mutex> l(mu_);
    missed = since < last_dropped_;
    // Lines are in seq order: find the first one after `since` by bisection.
    auto it = std::upper_bound(lines_.begin(), lines_.end(), since,
                               [](uint64_t s, const Line& line) { return s < line.seq; });
    size_t bytes = 0;
    for (; it != lines_.end() && out.size() < limit; ++it) {
        bytes += json_text_bytes(it->text) + json_text_bytes(it->kind);
        if (!out.empty() && bytes > max_bytes) break;
        out.push_back(*it);
    }
    if (cut) *cut = it != lines_.end();
    return out;
}

void ConsoleLog::set_listener(std::function<void()> listener) {
    std::lock_guard<std::mutex> l(mu_);
    listener_ = std::move(listener);
}

}  // namespace norvarun
