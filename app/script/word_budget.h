// Words from outside, such as what a page sends the browser view, become
// symbols, and a symbol lives as long as the process: a budget bounds how
// many of them the words of others may make.
#ifndef NORVA_RUN_WORD_BUDGET_H
#define NORVA_RUN_WORD_BUDGET_H

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

#include "atom_text.h"

namespace norvarun {

class WordBudget {
public:
    // At most `words` new symbols of `bytes` of text in all.
    WordBudget(size_t words, size_t bytes) : max_words_(words), max_bytes_(bytes) {}

    // Makes the deferred symbols of `tokens` (parse_line's), all of them or
    // none: false with *err when the words among them that are no symbol yet
    // would pass the budget. [any thread]
    bool make(Tokens& tokens, const DeferredSymbols& words, std::string* err);
    // One word, as make() does for a line. Null with *err past the budget.
    t_symbol* make_one(std::string_view word, std::string* err);
    // Splits a line into atoms as parse_line does, its new words within the
    // budget. [any thread]
    bool parse(std::string_view line, Tokens& out, std::string* err);

    size_t words_made() const;

private:
    mutable std::mutex mu_;
    size_t words_ = 0, bytes_ = 0;  // made so far; guarded by mu_
    const size_t max_words_, max_bytes_;
};

// The budget of every word that pages send in a run of norva-run: lines,
// attribute values, scripts opened on the page. A hundred thousand words of
// 8 MiB in all keep the symbols' memory within some 20 MB.
constexpr size_t kPageWords = 100000;
constexpr size_t kPageWordBytes = 8 << 20;
WordBudget& page_words();

}  // namespace norvarun

#endif
