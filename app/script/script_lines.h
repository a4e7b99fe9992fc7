// Running a script's lines one after another, the one loop behind a script
// file on the command line and a script opened from the browser view's page.
#ifndef NORVA_RUN_SCRIPT_LINES_H
#define NORVA_RUN_SCRIPT_LINES_H

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "script.h"

namespace norvarun {

// Where lines come from. next() gives the next line without its newline, or
// false at the end; a read that fails is false with *err set.
class LineSource {
public:
    virtual ~LineSource() = default;
    virtual bool next(std::string_view& line, std::string* err) = 0;
};

// Lines of a text held in memory.
class TextLines : public LineSource {
public:
    explicit TextLines(std::string_view text) : rest_(text) {}
    bool next(std::string_view& line, std::string* err) override;

private:
    std::string_view rest_;
    bool done_ = false;
};

// Lines read from a stream as they come, of any length.
class StreamLines : public LineSource {
public:
    StreamLines(FILE* in, std::string source) : in_(in), source_(std::move(source)) {}
    ~StreamLines() override;
    StreamLines(const StreamLines&) = delete;
    StreamLines& operator=(const StreamLines&) = delete;
    bool next(std::string_view& line, std::string* err) override;

private:
    FILE* in_;
    std::string source_;    // named in a read failure
    char* data_ = nullptr;  // getline's, grown by it
    size_t capacity_ = 0;
};

// How a run of lines ended. `outcome` is error for a failing line (`line`
// is its number from 1) and for a failed read (`line` is 0).
struct LinesRun {
    Outcome outcome = Outcome::next;  // next: every line ran
    long line = 0;
    std::string err;

    // "line 3: unknown verb", or the read failure itself.
    std::string message() const;
};

// Runs lines until the source ends, a "quit", an error, or `after_line`
// says to stop (returning false, which ends the run as an error with an
// empty message: the caller knows why).
LinesRun run_lines(Script& script, LineSource& source,
                   const std::function<bool()>& after_line = nullptr);

}  // namespace norvarun

#endif
