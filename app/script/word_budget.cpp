// Making the symbols of words from outside within a budget.
#include "word_budget.h"

#include <unordered_set>
#include <vector>

namespace norvarun {

namespace {
// The text gensym would intern: a symbol's text ends at its first NUL.
std::string_view symbol_text(const std::string& s) { return std::string_view(s.c_str()); }
}  // namespace

bool WordBudget::make(Tokens& tokens, const DeferredSymbols& words, std::string* err) {
    std::lock_guard<std::mutex> l(mu_);
    // Counted once each, however often the line repeats them.
    std::unordered_set<std::string_view> fresh;
    size_t bytes = 0;
    for (const auto& [index, text] : words) {
        std::string_view s = symbol_text(text);
        if (!norva::find_symbol(s) && fresh.insert(s).second) bytes += s.size();
    }
    if (words_ + fresh.size() > max_words_ || bytes_ + bytes > max_bytes_) {
        *err = "too many new words: the server makes symbols of at most " +
               std::to_string(max_words_) + " words from outside in a run (" +
               std::to_string(fresh.size()) + " new here)";
        return false;
    }
    words_ += fresh.size();
    bytes_ += bytes;
    for (const auto& [index, text] : words) tokens[index].atom.w.s = gensym(text.c_str());
    return true;
}

t_symbol* WordBudget::make_one(std::string_view word, std::string* err) {
    Tokens one{Token{t_atom{}, true}};
    one[0].atom.type = ATOM_SYM;
    if (!make(one, DeferredSymbols{{0, std::string(word)}}, err)) return nullptr;
    return one[0].atom.w.s;
}

bool WordBudget::parse(std::string_view line, Tokens& out, std::string* err) {
    DeferredSymbols words;
    return parse_line(line, out, err, &words) && make(out, words, err);
}

size_t WordBudget::words_made() const {
    std::lock_guard<std::mutex> l(mu_);
    return words_;
}

WordBudget& page_words() {
    static WordBudget* budget = new WordBudget(kPageWords, kPageWordBytes);
    return *budget;
}

}  // namespace norvarun
