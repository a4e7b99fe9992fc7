// docs/reference.md against the class as registered: every message (public
// and host-called) and every attribute has an entry, every entry names
// something registered, the legacy words are not registered (they reach
// "anything"), every entry shows an example that prints what it says, and
// every help script is linked.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"

namespace {

namespace fs = std::filesystem;

struct Entry {
    std::string heading;
    std::string body;
};
// Section title ("Messages", ...) to the names of its "### " entries; an
// entry may name several (`max`, `min`), each in backticks.
using Sections = std::map<std::string, std::map<std::string, Entry>>;

std::string slurp(const fs::path& p) {
    std::ifstream f(p);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::vector<std::string> backticked(const std::string& line) {
    std::vector<std::string> names;
    for (size_t a = line.find('`'); a != std::string::npos; a = line.find('`', a + 1)) {
        const size_t b = line.find('`', a + 1);
        if (b == std::string::npos) break;
        names.push_back(line.substr(a + 1, b - a - 1));
        a = b;
    }
    return names;
}

Sections parse(const std::string& text) {
    Sections s;
    std::istringstream in(text);
    std::string line, section;
    std::vector<std::string> current;
    while (std::getline(in, line)) {
        if (line.rfind("## ", 0) == 0) {
            section = line.substr(3);
            s[section];
            current.clear();
        } else if (line.rfind("### ", 0) == 0) {
            current = backticked(line);
            for (const std::string& n : current) s[section][n].heading = line;
        } else {
            for (const std::string& n : current) s[section][n].body += line + "\n";
        }
    }
    return s;
}

std::set<std::string> names_of(const std::map<std::string, Entry>& m) {
    std::set<std::string> out;
    for (auto& [n, e] : m) out.insert(n);
    return out;
}

std::string listed(const std::set<std::string>& s) {
    std::string out;
    for (const std::string& n : s) out += (out.empty() ? "" : ", ") + n;
    return out.empty() ? "(none)" : out;
}

// What is in `a` and not in `b`.
std::set<std::string> minus(const std::set<std::string>& a, const std::set<std::string>& b) {
    std::set<std::string> out;
    for (const std::string& n : a)
        if (!b.count(n)) out.insert(n);
    return out;
}

class Reference : public ::testing::Test {
protected:
    void SetUp() override {
        text = slurp(fs::path(NORVA_SOURCE_DIR) / "docs" / "reference.md");
        ASSERT_FALSE(text.empty());
        sections = parse(text);
        t_class* c = tbtest::tallybank_class();
        for (auto& [sym, sig] : norva::class_method_names(c))
            (sig == SIG_PRIVATE ? host_messages : messages).insert(sym->name);
        for (t_symbol* a : norva::class_attr_names(c)) attributes.insert(a->name);
    }
    std::string text;
    Sections sections;
    std::set<std::string> messages, host_messages, attributes;
};

}  // namespace

// Both directions, per section: nothing registered without an entry, no entry
// for something the class does not register.
TEST_F(Reference, EveryRegisteredNameHasAnEntryAndNoEntryIsUnregistered) {
    const struct {
        const char* section;
        const std::set<std::string>& registered;
    } kinds[] = {
        {"Messages", messages},
        {"Messages the host calls", host_messages},
        {"Attributes", attributes},
    };
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.section);
        ASSERT_TRUE(sections.count(k.section)) << "no section \"## " << k.section << "\"";
        const std::set<std::string> documented = names_of(sections[k.section]);
        EXPECT_EQ(listed(minus(k.registered, documented)), "(none)")
            << "registered, not documented";
        EXPECT_EQ(listed(minus(documented, k.registered)), "(none)")
            << "documented, not registered";
    }
}

// The words of older versions reach the catch-all handler: none may be a
// registered message or attribute, or the entry would describe the wrong path.
TEST_F(Reference, LegacyWordsAreNotRegistered) {
    ASSERT_TRUE(sections.count("Legacy messages"));
    const std::set<std::string> legacy = names_of(sections["Legacy messages"]);
    EXPECT_GE(legacy.size(), 13u);
    for (const std::string& n : legacy) {
        EXPECT_FALSE(messages.count(n) || host_messages.count(n) || attributes.count(n))
            << n << " is registered";
    }
}

// Every entry shows how it is used.
TEST_F(Reference, EveryEntryHasAnExample) {
    for (auto& [section, entries] : sections)
        for (auto& [name, e] : entries)
            EXPECT_NE(e.body.find("Example"), std::string::npos)
                << section << ": " << e.heading << " has no example";
}

// Each help script is linked from the reference, and each link leads to one.
TEST_F(Reference, LinksEveryHelpScript) {
    const fs::path help = fs::path(NORVA_SOURCE_DIR) / "examples" / "help";
    for (const auto& e : fs::directory_iterator(help)) {
        if (e.path().extension() != ".txt") continue;
        EXPECT_NE(text.find("(../examples/help/" + e.path().filename().string() + ")"),
                  std::string::npos)
            << e.path().filename() << " is not linked";
    }
    const std::string link = "(../examples/help/";
    for (size_t at = text.find(link); at != std::string::npos; at = text.find(link, at + 1)) {
        const size_t end = text.find(')', at);
        const std::string file = text.substr(at + link.size(), end - at - link.size());
        EXPECT_TRUE(fs::exists(help / file)) << file << " is linked but missing";
    }
}

// Every example is a script whose lines print what follows their arrows, and
// nothing else: the page cannot drift from the box's behaviour.
TEST_F(Reference, EveryExamplePrintsWhatItShows) {
    const std::string arrow = "\u2192";
    std::istringstream in(text);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    long examples = 0;
    for (size_t i = 0; i < lines.size(); i++) {
        if (lines[i].rfind("Example", 0) != 0) continue;
        size_t j = i + 1;
        while (j < lines.size() && lines[j].empty()) j++;
        std::string script, want;
        for (; j < lines.size() && lines[j].rfind("    ", 0) == 0; j++) {
            const std::string l = lines[j].substr(4);
            const size_t at = l.find(arrow);
            if (at == std::string::npos) {
                script += l + "\n";
                continue;
            }
            script += l.substr(0, l.find_last_not_of(' ', at - 1) + 1) + "\n";
            want += l.substr(l.find_first_not_of(' ', at + arrow.size())) + "\n";
        }
        SCOPED_TRACE("the example at line " + std::to_string(i + 1));
        ASSERT_FALSE(script.empty()) << "an example without a script";
        std::string out, err;
        EXPECT_EQ(tbtest::run_norva(script, out, err), 0) << err;
        EXPECT_EQ(out, want);
        examples++;
        i = j;
    }
    EXPECT_GT(examples, 60);
}
