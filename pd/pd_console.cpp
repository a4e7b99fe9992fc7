// What the bridge writes in Pd's window about a box. The class's name comes
// first, as in Pd's own errors, not the box's text, which may be long.
#include "pd_console.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace norvapd {

void console_box_line(t_pdbox* x, Console kind, const char* text) {
    const BoxState& st = *x->state;
    std::string prefix = st.cls->s_name;
    // A text that names its message already ("quantiles message needs ...")
    // is not given it again.
    const size_t n = st.handling ? std::strlen(st.handling) : 0;
    if (st.handling && !(std::strncmp(text, st.handling, n) == 0 && text[n] == ' ')) {
        prefix += ": ";
        prefix += st.handling;
    }
    switch (kind) {
        case Console::error:
            pd_error(x, "%s: %s", prefix.c_str(), text);
            break;
        case Console::warn:
            logpost(x, PD_NORMAL, "%s: warning: %s", prefix.c_str(), text);
            break;
        case Console::post:
            logpost(x, PD_NORMAL, "%s: %s", prefix.c_str(), text);
            break;
    }
}

void console_silent(t_pdbox* x, Silent kind, const char* name, const char* text) {
    if (kind == Silent::catch_all)
        console_error(x, x->state->cls, "no method for '%s'", name);
    else
        console_error(x, x->state->cls, "%s", text);
}

void console_error(t_pdbox* x, t_symbol* cls, const char* fmt, ...) {
    char text[1000];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    pd_error(x, "%s: %s", cls->s_name, text);
}

}  // namespace norvapd
