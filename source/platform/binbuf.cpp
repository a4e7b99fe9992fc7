// Preset buffers: the messages a preset snapshot collects from the boxes it
// asks. A buffer is a host object so that it can be bound to "_preset".
#include <new>

#include "internal.h"

namespace {

// One lock for every buffer: inserts are rare and short, and it keeps
// binbuf_insert safe from any thread without a lock field in each record.
std::mutex& binbuf_mutex() {
    static std::mutex mu;
    return mu;
}

bool is_binbuf(const t_binbuf* b) {
    auto* o = reinterpret_cast<const t_object*>(b);
    return o && o->cls == norva::detail::host_class("binbuf");
}

}  // namespace

// Appends one message; with `s` given it leads the message as a symbol atom.
// The atoms are copied, so the caller's storage may go at once. [any thread]
t_err binbuf_insert(t_binbuf* b, t_symbol* s, long ac, t_atom* av) {
    if (!is_binbuf(b)) return NORVA_ERR_INVALID_PTR;
    if (ac < 0) return NORVA_ERR_BAD_ARG;
    if (ac > 0 && !av) return NORVA_ERR_INVALID_PTR;
    auto* buf = reinterpret_cast<norva::detail::Binbuf*>(b);
    try {
        std::vector<t_atom> msg;
        msg.reserve(size_t(ac) + (s ? 1 : 0));
        if (s) {
            t_atom sel{};
            atom_setsym(&sel, s);
            msg.push_back(sel);
        }
        msg.insert(msg.end(), av, av + ac);
        std::lock_guard<std::mutex> lock(binbuf_mutex());
        buf->messages.push_back(std::move(msg));
    } catch (const std::bad_alloc&) {
        return NORVA_ERR_OUT_OF_MEM;
    }
    return NORVA_ERR_NONE;
}

namespace norva::detail {

// An empty buffer; the caller frees it with binbuf_destroy. [any thread]
Binbuf* binbuf_create() {
    try {
        return host_new<Binbuf>("binbuf");
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// The messages appended so far, in order, taken out of the buffer. [any thread]
std::vector<std::vector<t_atom>> binbuf_take(Binbuf* b) {
    std::lock_guard<std::mutex> lock(binbuf_mutex());
    return std::move(b->messages);
}

// Frees a buffer made by binbuf_create; null is ignored. [any thread]
void binbuf_destroy(Binbuf* b) { delete b; }

}  // namespace norva::detail
