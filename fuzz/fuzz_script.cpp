// A libFuzzer target over norva-run's script path: the input is a script, each
// line parsed, compiled and run by the runner's own machinery against real
// tallybank boxes. Lines are kept from touching the file system or running
// unboundedly; everything else reaches the module as a script would send it.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "script.h"

namespace {

// Loops multiply: "repeat 4 repeat 4 ..." is bounded by the product.
constexpr t_atom_long kMaxTurns = 64;
constexpr size_t kMaxLines = 400;
constexpr double kMaxSide = 1500;  // pixels; a paint of a larger box only measures the allocator

norvarun::Printer& printer() {
    static norvarun::Printer* p = [] {
        norvarun::PrintOptions o;
        o.notify = true;  // also exercise the notification observer
        return new norvarun::Printer(o);
    }();
    return *p;
}

bool is_word(const norvarun::Token& t, std::string_view w) {
    return !t.quoted && norvarun::token_text(t) == w;
}

// Bounds "repeat" counts and drops paint's FILE, so that a script never
// writes a file; returns the index of the line's own verb.
size_t tame(norvarun::Tokens& tokens) {
    size_t i = 0;
    t_atom_long turns = 1;
    while (i + 2 < tokens.size() && is_word(tokens[i], "repeat") &&
           tokens[i + 1].atom.type == ATOM_LONG) {
        t_atom_long& n = tokens[i + 1].atom.w.l;
        if (n < 0) break;  // the runner's own error
        const t_atom_long room = kMaxTurns / turns;
        if (n > room) n = room;
        turns *= n > 0 ? n : 1;
        i += 2;
    }
    if (i < tokens.size() && is_word(tokens[i], "paint") && tokens.size() > i + 2)
        tokens.resize(i + 2);
    return i;
}

// Names that "new" lines gave boxes, so that their size can be bounded.
void note_names(const norvarun::Tokens& tokens, size_t verb, std::vector<std::string>& names) {
    if (verb + 1 < tokens.size() && is_word(tokens[verb], "new"))
        names.emplace_back(norvarun::token_text(tokens[verb + 1]));
}

void keep_paintable(norvarun::Script& script, const std::vector<std::string>& names) {
    for (const std::string& n : names) {
        norvarun::BoxSlot* slot = script.find_slot(n);
        if (!slot || !slot->box) continue;
        t_rect r = norva::box_rect(slot->box);
        if (r.width > kMaxSide || r.height > kMaxSide)
            norva::box_propose_size(slot->box, r.width > kMaxSide ? kMaxSide : r.width,
                                    r.height > kMaxSide ? kMaxSide : r.height);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // What the boxes print is of no interest here; libFuzzer reports on stderr.
    if (!std::freopen("/dev/null", "w", stdout)) return 0;
    printer();
    // Loaded before the first input, so that the module's coverage counters
    // are known from the start.
    std::string err;
    if (!norva::find_class("tallybank", &err))
        std::fprintf(stderr, "fuzz_script: %s\n", err.c_str());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> names;
    {
        norvarun::Script script(printer());
        norvarun::Tokens tokens;
        std::string err;
        size_t lines = 0;
        while (!text.empty() && lines++ < kMaxLines) {
            const size_t nl = text.find('\n');
            std::string_view line = text.substr(0, nl);
            text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
            if (norvarun::is_skipped_line(line) || !norvarun::parse_line(line, tokens, &err))
                continue;
            const size_t verb = tame(tokens);
            norvarun::CommandPtr command = script.compile(tokens, &err);
            if (!command) continue;  // a script error: the runner would stop, the fuzzer goes on
            note_names(tokens, verb, names);
            if (command->run(script, &err) == norvarun::Outcome::quit) break;
            keep_paintable(script, names);
        }
        script.finish();
    }
    norva::faults::reset();
    return 0;
}
