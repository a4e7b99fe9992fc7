// The inspector's side of the browser view: a box's attributes as JSON, an
// attribute set from text, and the boxes saved as a script.
#ifndef NORVA_RUN_INSPECTOR_H
#define NORVA_RUN_INSPECTOR_H

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "served_box.h"

namespace norvarun {

// Atoms as JSON: integers and floats as numbers (non-finite floats as their
// printed text), symbols as strings.
nlohmann::json atoms_json(const norva::Atoms& atoms);
// The box's visible attributes, grouped by category in order of first
// appearance: label, style, enum values, value, disabled state. [any thread]
nlohmann::json inspector_json(t_object* box);
enum class SetResult { ok, unknown_attribute, bad_value };
// Sets the attribute from atoms written as in a script line. When the box
// keeps other numbers than those given (a rectangle held to the largest box,
// a value to its range), `held` gets the value as it now reads. [any thread]
SetResult set_attr_text(t_object* box, const std::string& name, std::string_view text,
                        std::string* err, std::string* held = nullptr);
// A script that makes the boxes again: "new" lines as "save" prints them, the
// stored values, then the connections between them. [any thread]
std::string saved_script(const std::vector<ServedBox>& boxes);

// The same script a piece at a time, for a reply that must not hold it
// whole (a thousand banks of 32767 sliders make many megabytes): a box is
// read when its line comes. [any thread, one call at a time]
class SavedScript {
public:
    explicit SavedScript(std::vector<ServedBox> boxes);
    // Appends at most `most` bytes of what comes next; false, appending
    // nothing, once everything was given.
    bool next(std::string& out, size_t most);
    // The most it held at once of lines not yet given: one box's lines.
    size_t held() const { return held_; }

private:
    void make_lines();  // the next box's lines of the stage, or the next stage

    enum class Stage { boxes, values, connections, done };
    std::vector<ServedBox> boxes_;
    Stage stage_ = Stage::boxes;
    size_t box_ = 0;    // the next box of the stage
    std::string line_;  // lines made, given up to at_
    size_t at_ = 0;
    size_t held_ = 0;
};

}  // namespace norvarun

#endif
