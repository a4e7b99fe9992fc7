// Pointer events from the page, checked before any of them reaches a box.
#ifndef NORVA_RUN_CORE_MOUSE_EVENTS_H
#define NORVA_RUN_CORE_MOUSE_EVENTS_H

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "norva_host.h"

namespace norvarun {

constexpr size_t kMaxMouseEvents = 1000;  // in one request or one socket message
constexpr int kMaxTouches = 15;           // touch indexes 0 to 14, one a finger

// One mouse event, checked before any of a batch is queued.
struct MouseEvent {
    norva::MouseKind kind;
    double x, y;
    int touch;
    uint32_t mods;
};

// A list of 1 to kMaxMouseEvents events; false with the reason, and nothing
// in `out` may be used then.
bool parse_mouse_events(const nlohmann::json& events, std::vector<MouseEvent>& out,
                        std::string& err);

// Numbers of a JSON object, for the routes and the socket alike: a finite
// number; an optional integer from lo to hi (absent keeps `out`).
bool json_number(const nlohmann::json& j, const char* key, double& out);
bool json_integer(const nlohmann::json& j, const char* key, long long lo, long long hi,
                  long long& out);

}  // namespace norvarun

#endif
