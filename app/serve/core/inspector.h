// The inspector's side of the browser view: a box's attributes as JSON, an
// attribute set from text, and the boxes saved as a script.
#ifndef NORVA_RUN_INSPECTOR_H
#define NORVA_RUN_INSPECTOR_H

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

}  // namespace norvarun

#endif
