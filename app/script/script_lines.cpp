#include "script_lines.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace norvarun {

namespace {
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
}  // namespace

bool TextLines::next(std::string_view& line, std::string*) {
    if (done_) return false;
    size_t end = rest_.find('\n');
    if (end == std::string_view::npos) {
        done_ = true;
        // A text's last newline ends its last line; it starts none.
        if (rest_.empty()) return false;
        line = rest_;
        return true;
    }
    line = rest_.substr(0, end);
    rest_.remove_prefix(end + 1);
    return true;
}

StreamLines::~StreamLines() { std::free(data_); }

bool StreamLines::next(std::string_view& line, std::string* err) {
    errno = 0;
    ssize_t n = getline(&data_, &capacity_, in_);
    int read_errno = errno;
    if (n < 0) {
        // A folder given as the script or a failing disk is a failure, not
        // the end of the script.
        if (std::ferror(in_)) *err = "cannot read " + source_ + ": " + std::strerror(read_errno);
        return false;
    }
    line = std::string_view(data_, size_t(n));
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    return true;
}

std::string LinesRun::message() const {
    return line > 0 ? "line " + std::to_string(line) + ": " + err : err;
}

LinesRun run_lines(Script& script, LineSource& source, const std::function<bool()>& after_line) {
    LinesRun run;
    std::string_view line;
    long number = 0;
    while (true) {
        std::string read_err;
        if (!source.next(line, &read_err)) {
            if (!read_err.empty()) {
                run.outcome = Outcome::error;
                run.err = std::move(read_err);
            }
            return run;
        }
        number++;
        // A byte-order mark some editors put before a file's first line is
        // not a part of the script's first word.
        if (number == 1 && line.starts_with(kByteOrderMark))
            line.remove_prefix(kByteOrderMark.size());
        std::string err;
        Outcome outcome = script.run_line(line, &err);
        if (outcome == Outcome::error) {
            run.outcome = Outcome::error;
            run.line = number;
            run.err = std::move(err);
            return run;
        }
        if (outcome == Outcome::quit) {
            run.outcome = Outcome::quit;
            return run;
        }
        if (after_line && !after_line()) {
            run.outcome = Outcome::error;
            return run;
        }
    }
}

}  // namespace norvarun
