/*
 * Turns a JSON list of pointer events into MouseEvents, all of them or none. The list's size is
 * checked first, then the events are parsed in order, and the first fault ends the work with its
 * message in `err`. The two JSON helpers treat a missing key differently, which is what makes a
 * point required but touch and mods optional.
 */
#include "mouse_events.h"

#include <cmath>

#include "script.h"

namespace norvarun {

using nlohmann::json;

namespace {

bool parse_mouse_event(const json& e, MouseEvent& out, std::string& err) {
    if (!e.is_object()) {
        err = "each event must be an object";
        return false;
    }
    auto kind_it = e.find("kind");
    std::optional<norva::MouseKind> kind;
    if (kind_it != e.end() && kind_it->is_string())
        kind = mouse_kind(kind_it->get_ref<const std::string&>());
    if (!kind) {
        err = "kind must be down, drag or up";
        return false;
    }
    out.kind = *kind;
    // A drag may leave the box, as in Norva, but no farther than a box
    // side: beyond that a point is no pointer's.
    constexpr double reach = NORVA_BOX_MAX_SIDE;
    // The message spells out 2 * reach, so the two must change together.
    if (!json_number(e, "x", out.x) || !json_number(e, "y", out.y) ||
        std::fabs(out.x) > 2 * reach || std::fabs(out.y) > 2 * reach) {
        err = "x and y must be numbers from -16384 to 16384";
        return false;
    }
    // These zeros stand when the event leaves the key out.
    long long touch = 0, mods = 0;
    if (!json_integer(e, "touch", 0, kMaxTouches - 1, touch)) {
        err = "touch must be an integer from 0 to 14";
        return false;
    }
    if (!json_integer(e, "mods", 0, UINT32_MAX, mods)) {
        err = "mods must be a 32-bit mask";
        return false;
    }
    out.touch = int(touch);
    out.mods = uint32_t(mods);
    return true;
}

}  // namespace

// A missing key fails, and `out` is then untouched.
bool json_number(const json& j, const char* key, double& out) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_number()) return false;
    out = it->get<double>();
    return std::isfinite(out);
}

// A missing key passes and leaves `out` as the caller set it; a present one must be stored as an
// integer, so 2.0 is refused.
bool json_integer(const json& j, const char* key, long long lo, long long hi, long long& out) {
    auto it = j.find(key);
    if (it == j.end()) return true;
    if (!it->is_number_integer()) return false;
    // An unsigned above the largest signed would wrap into the range.
    if (it->is_number_unsigned() && it->get<unsigned long long>() > (unsigned long long)hi)
        return false;
    // Written before the range check: `out` counts only when the result is true.
    out = it->get<long long>();
    return out >= lo && out <= hi;
}

bool parse_mouse_events(const json& events, std::vector<MouseEvent>& out, std::string& err) {
    out.clear();
    if (!events.is_array() || events.empty() || events.size() > kMaxMouseEvents) {
        err = "events must be a list of 1 to 1000 events";
        return false;
    }
    out.resize(events.size());
    for (size_t k = 0; k < out.size(); k++)
        if (!parse_mouse_event(events[k], out[k], err)) {
            // Drops the events already parsed too, so a caller never sees part of a list.
            out.clear();
            return false;
        }
    return true;
}

}  // namespace norvarun
