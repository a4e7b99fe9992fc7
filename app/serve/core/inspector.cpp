// The inspector's view of a box (its attributes by category, with the
// properties that choose each one's control) and the script that saves the
// served boxes.
#include "inspector.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "verbs.h"
#include "word_budget.h"

namespace norvarun {

using nlohmann::json;

namespace {

t_symbol* sym(const char* s) { return gensym(s); }

const norva::Atoms* find_prop(const norva::AttrList& props, t_symbol* name) {
    for (const auto& [prop, value] : props)
        if (prop == name) return &value;
    return nullptr;
}

bool prop_flag(const norva::AttrList& props, const char* name) {
    const norva::Atoms* v = find_prop(props, sym(name));
    return v && !v->empty() && atom_getlong(&(*v)[0]) != 0;
}

std::string prop_text(const norva::AttrList& props, const char* name) {
    const norva::Atoms* v = find_prop(props, sym(name));
    if (!v || v->empty()) return "";
    if ((*v)[0].type == ATOM_SYM) return atom_getsym(&(*v)[0])->name;
    std::string s;
    append_atoms(s, long(v->size()), v->data());
    return s.substr(1);
}

// The attribute as the inspector shows it, or null when it is hidden.
json attr_json(t_object* box, t_symbol* name) {
    norva::AttrList props;
    bool disabled = false;
    if (!norva::attr_info(box, name, props, disabled)) return nullptr;
    if (prop_flag(props, "invisible") || prop_flag(props, "obsolete")) return nullptr;
    norva::Atoms value;
    if (norva::attr_get(box, name, value) != NORVA_ERR_NONE) return nullptr;
    std::string text;
    append_atoms(text, long(value.size()), value.data());
    json a = {{"name", name->name},
              {"label", prop_text(props, "label")},
              {"style", prop_text(props, "style")},
              {"disabled", disabled},
              {"value", atoms_json(value)},
              {"text", text.empty() ? text : text.substr(1)}};
    if (const norva::Atoms* e = find_prop(props, sym("enumvals"))) a["enumvals"] = atoms_json(*e);
    if (const norva::Atoms* o = find_prop(props, sym("order")); o && !o->empty())
        a["order"] = atom_getlong(&(*o)[0]);
    std::string category = prop_text(props, "category");
    a["category"] = category.empty() ? "Other" : category;
    return a;
}

}  // namespace

json atoms_json(const norva::Atoms& atoms) {
    json out = json::array();
    for (const t_atom& a : atoms) {
        switch (a.type) {
            case ATOM_LONG:
                out.push_back(a.w.l);
                break;
            case ATOM_FLOAT:
                if (std::isfinite(a.w.f)) {
                    out.push_back(a.w.f);
                } else {
                    std::string s;
                    append_float(s, a.w.f);
                    out.push_back(s);
                }
                break;
            case ATOM_SYM:
                out.push_back(a.w.s ? a.w.s->name : "");
                break;
            default: {  // an object prints as its box's name
                std::string s;
                append_atom(s, a);
                out.push_back(s);
                break;
            }
        }
    }
    return out;
}

json inspector_json(t_object* box) {
    std::vector<std::string> order;  // categories by first appearance
    std::map<std::string, json> groups;
    for (t_symbol* name : norva::class_attr_names(box->cls)) {
        json a = attr_json(box, name);
        if (a.is_null()) continue;
        std::string category = a["category"];
        if (!groups.count(category)) {
            order.push_back(category);
            groups[category] = json::array();
        }
        groups[category].push_back(std::move(a));
    }
    // What a patcher reaches for first, the bank and its look, comes before
    // the host's own categories, whatever the order of registration.
    std::stable_partition(order.begin(), order.end(),
                          [](const std::string& c) { return c == "Sliders" || c == "Style"; });
    std::stable_partition(order.begin(), order.end(),
                          [](const std::string& c) { return c == "Sliders"; });
    json out = json::array();
    for (const std::string& category : order) {
        json& attrs = groups[category];
        // Attributes that carry an "order" (the colours) are shown by it;
        // the others keep the order in which the class registered them.
        std::stable_sort(attrs.begin(), attrs.end(), [](const json& x, const json& y) {
            auto key = [](const json& j) {
                return j.contains("order") ? j["order"].get<long>()
                                           : std::numeric_limits<long>::max();
            };
            return key(x) < key(y);
        });
        out.push_back({{"category", category}, {"attrs", std::move(attrs)}});
    }
    return out;
}

SetResult set_attr_text(t_object* box, const std::string& name, std::string_view text,
                        std::string* err, std::string* held) {
    // Every attribute's name is a symbol already: a name that is none names
    // no attribute, and is not made one.
    t_symbol* s = norva::find_symbol(name.c_str());
    norva::AttrList props;
    bool disabled = false;
    if (name.empty() || !s || !norva::attr_info(box, s, props, disabled)) {
        *err = "no attribute " + name;
        return SetResult::unknown_attribute;
    }
    Tokens tokens;
    if (!page_words().parse(text, tokens, err)) return SetResult::bad_value;
    if (tokens.empty()) {
        *err = "no value for " + name;
        return SetResult::bad_value;
    }
    norva::Atoms atoms;
    for (const Token& t : tokens) atoms.push_back(t.atom);
    if (norva::attr_set(box, s, long(atoms.size()), atoms.data()) != NORVA_ERR_NONE) {
        *err = "the box refused the value of " + name;
        return SetResult::bad_value;
    }
    norva::Atoms now;
    if (held && norva::attr_get(box, s, now) == NORVA_ERR_NONE && now.size() == atoms.size()) {
        // Numbers only: a colour given in three numbers reads back in four,
        // and a symbol may read back otherwise spelt; neither was held.
        bool differs = false;
        for (size_t i = 0; i < atoms.size(); i++) {
            bool numbers = atoms[i].type != ATOM_SYM && now[i].type != ATOM_SYM;
            if (numbers && atom_getfloat(&atoms[i]) != atom_getfloat(&now[i])) differs = true;
        }
        if (differs) {
            std::string t;
            append_atoms(t, long(now.size()), now.data());
            *held = t.substr(1);
        }
    }
    return SetResult::ok;
}

SavedScript::SavedScript(std::vector<ServedBox> boxes) : boxes_(std::move(boxes)) {
    line_ = "# Boxes saved from norva-run's browser view; replay with norva-run FILE\n";
}

void SavedScript::make_lines() {
    line_.clear();
    at_ = 0;
    if (stage_ == Stage::done) return;
    if (box_ == boxes_.size()) {
        box_ = 0;
        stage_ = Stage(int(stage_) + 1);
        return;
    }
    const ServedBox& b = boxes_[box_++];
    switch (stage_) {
        case Stage::boxes:
            line_ += "new ";
            append_symbol(line_, b.name);
            append_saved_form(line_, b.box);
            line_ += '\n';
            break;
        // Values after every box exists and before any connection, so that
        // a box that echoes its values does not send them on while replaying.
        case Stage::values: {
            norva::Atoms value;
            if (norva::box_getvalue(b.box, value) != NORVA_ERR_NONE || value.empty()) break;
            line_ += "setvalue ";
            append_symbol(line_, b.name);
            append_atoms(line_, long(value.size()), value.data());
            line_ += '\n';
            break;
        }
        case Stage::connections:
            for (const auto& [outlet, target] : norva::connections(b.box)) {
                auto to = std::find_if(boxes_.begin(), boxes_.end(),
                                       [t = target](const ServedBox& x) { return x.box == t; });
                if (to == boxes_.end()) continue;
                line_ += "connect ";
                append_symbol(line_, b.name);
                line_ += ' ';
                append_long(line_, outlet);
                line_ += ' ';
                append_symbol(line_, to->name);
                line_ += '\n';
            }
            break;
        case Stage::done:
            break;
    }
    held_ = std::max(held_, line_.capacity());
}

bool SavedScript::next(std::string& out, size_t most) {
    const size_t start = out.size();
    while (out.size() - start < most) {
        if (at_ == line_.size()) {
            if (stage_ == Stage::done) break;
            make_lines();
            continue;
        }
        size_t n = std::min(line_.size() - at_, most - (out.size() - start));
        out.append(line_, at_, n);
        at_ += n;
    }
    return out.size() > start;
}

std::string saved_script(const std::vector<ServedBox>& boxes) {
    SavedScript script(boxes);
    std::string out;
    while (script.next(out, SIZE_MAX)) {
    }
    return out;
}

}  // namespace norvarun
