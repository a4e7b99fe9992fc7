// Statistics over the whole bank: max and min set every slider to one end of
// the range and emit the list; maximum, minimum, sum, normalize and quantiles
// report a figure and leave the values as they are.
#include <cmath>

#include "values/values.h"

namespace {

// Lists up to this many atoms are built on the stack, so the usual call
// allocates nothing.
enum { STAT_STACK_ATOMS = 1024 };

// maximum, minimum and sum leave by the right outlet, beside single values;
// patches made for the old object expect them on the left.
void send_statistic(t_tallybank* x, double figure) {
    void* outlet = tb_load(x->compatibility) ? x->left_outlet : x->right_outlet;
    if (tb_load(x->settype))
        outlet_float(outlet, figure);
    else
        outlet_int(outlet, tallybank_truncate(figure));
}

double greatest_locked(const t_tallybank* x) {
    TB_ASSERT_LOCKED(x);
    double m = x->values[0];
    for (t_atom_long i = 1; i < x->size; i++)
        if (x->values[i] > m) m = x->values[i];
    return m;
}

double smallest_locked(const t_tallybank* x) {
    TB_ASSERT_LOCKED(x);
    double m = x->values[0];
    for (t_atom_long i = 1; i < x->size; i++)
        if (x->values[i] < m) m = x->values[i];
    return m;
}

// In slider order, so that the figure does not depend on how the sum is split.
// Not inlined, for the reason advance_past gives: among host calls the sum
// would be stored and reloaded at every slider.
[[gnu::noinline]] double total_locked(const t_tallybank* x) {
    TB_ASSERT_LOCKED(x);
    double s = 0.0;
    for (t_atom_long i = 0; i < x->size; i++) s += x->values[i];
    return s;
}

// One pass under the lock, the send after it: the outlet may lead back here.
void report_statistic(t_tallybank* x, double (*figure_locked)(const t_tallybank*)) {
    double figure;
    {
        norva::scoped_lock lock(x->mutex);
        figure = figure_locked(x);
    }
    send_statistic(x, figure);
}

// Sets every slider to range end 0 (minimum) or 1 (maximum) through the clip
// rule, so an inverted range gives its first element either way.
void fill_with_range_end(t_tallybank* x, int end) {
    {
        norva::scoped_lock lock(x->mutex);
        double limit = tb_load(x->setminmax[end]);
        for (t_atom_long i = 0; i < x->size; i++) tallybank_store_value(x, i, limit);
    }
    object_notify(x, tallybank_sym.modified, nullptr);
    jbox_redraw(&x->box);
    tallybank_output(x);
}

// The first argument that makes the fractions unusable decides the text; null
// when they can be used. NaN is refused with the out-of-range text: it lies
// in no interval and would stall the search before the first slider.
const char* quantiles_argument_error(long argc, const t_atom* argv) {
    for (long k = 0; k < argc; k++) {
        long type = atom_gettype(argv + k);
        if (type == ATOM_LONG || type == ATOM_SYM)
            return "quantiles message needs a list of floats";
        if (type != ATOM_FLOAT) continue;
        double q = atom_getfloat(argv + k);
        if (!(q >= 0.0 && q <= 1.0))
            return "quantiles message needs a list of floats between 0. and 1.";
    }
    for (long k = 0; k + 1 < argc; k++)
        if (atom_getfloat(argv + k) > atom_getfloat(argv + k + 1))
            return "quantiles message needs an ascending list of floats between 0. and 1.";
    return nullptr;
}

// The forward search shared by all fractions of one message: `taken` sliders
// summed so far into `running`. The fractions ascend, so it never goes back.
struct quantile_search {
    const t_tallybank* bank;  // whose lock the search runs under
    const double* values;
    t_atom_long size;
    t_atom_long taken = 0;
    double running = 0.0;
};

// Adds sliders to the running sum until it passes `target` or the bank ends.
// A function of its own, on locals: inlined among the host calls of the
// caller, the sum would live on the stack (those calls may use every vector
// register), and a store and reload at each slider would cost more than the
// addition.
[[gnu::noinline]] void advance_past(quantile_search& s, double target) {
    const double* values = s.values;
    const t_atom_long size = s.size;
    t_atom_long taken = s.taken;
    double running = s.running;
    while (taken < size && running <= target) running += values[taken++];
    s.taken = taken;
    s.running = running;
}

// Position along the bank, 0 at its start and 1 at its end, at which the
// running sum passes `target`, interpolated inside the slider that passes it.
// The search continues while the sum equals the target, so a target on a
// border lands at the start of the later slider. When the sum never passes
// the target inside the bank (a fraction of 1 reaches the total only at the
// end), the same rule carries the position to the end of the bank: 1. The
// slider that passes the target has a positive value, so the division is safe.
float quantile_position_locked(quantile_search& s, double target) {
    TB_ASSERT_LOCKED(s.bank);
    advance_past(s, target);
    if (s.taken == 0 || s.running <= target) return 1.0f;
    double weight = s.values[s.taken - 1];
    double before = s.running - weight;
    float inside = static_cast<float>((target - before) / weight);
    return (static_cast<float>(s.taken - 1) + inside) / static_cast<float>(s.size);
}

// Fills one position per fraction. A total of zero or less describes no
// histogram: with zero every target is 0 and the search runs to the end of
// the bank, so every fraction gives 1, and a negative or non-finite total is
// answered the same way rather than with positions outside the bank.
void quantile_positions_locked(const t_tallybank* x, long argc, const t_atom* argv, t_atom* out) {
    TB_ASSERT_LOCKED(x);
    double total = total_locked(x);
    bool weighted = total > 0.0 && std::isfinite(total);
    quantile_search s{x, x->values, x->size};
    for (long k = 0; k < argc; k++) {
        float r = weighted ? quantile_position_locked(s, total * atom_getfloat(argv + k)) : 1.0f;
        atom_setfloat(out + k, r);
    }
}

}  // namespace

void tallybank_max(t_tallybank* x) { fill_with_range_end(x, 1); }

void tallybank_min(t_tallybank* x) { fill_with_range_end(x, 0); }

void tallybank_maximum(t_tallybank* x) { report_statistic(x, greatest_locked); }

void tallybank_minimum(t_tallybank* x) { report_statistic(x, smallest_locked); }

void tallybank_sum(t_tallybank* x) { report_statistic(x, total_locked); }

void tallybank_normalize(t_tallybank* x, double scale) {
    t_atom stack_atoms[STAT_STACK_ATOMS];
    norva::scoped_lock lock(x->mutex);
    long n = static_cast<long>(x->size);
    double greatest = greatest_locked(x);
    if (greatest == 0.0) return;
    t_atom* out = atom_dynamic_start(stack_atoms, STAT_STACK_ATOMS, n);
    if (out) {
        for (long i = 0; i < n; i++) atom_setfloat(out + i, x->values[i] / greatest * scale);
    }
    lock.unlock();
    if (!out) {
        object_error(&x->box.ob, "not enough memory to normalize");
        return;
    }
    outlet_list(x->left_outlet, nullptr, n, out);
    atom_dynamic_end(stack_atoms, out);
}

void tallybank_quantiles(t_tallybank* x, t_symbol* s, long argc, t_atom* argv) {
    if (argc < 0 || (argc > 0 && !argv)) argc = 0;
    if (const char* error = quantiles_argument_error(argc, argv)) {
        object_error(&x->box.ob, "%s", error);
        return;
    }
    t_atom stack_atoms[STAT_STACK_ATOMS];
    t_atom* out = atom_dynamic_start(stack_atoms, STAT_STACK_ATOMS, argc);
    if (!out) {
        object_error(&x->box.ob, "not enough memory for quantiles");
        return;
    }
    {
        norva::scoped_lock lock(x->mutex);
        quantile_positions_locked(x, argc, argv, out);
    }
    outlet_list(x->left_outlet, nullptr, argc, out);
    atom_dynamic_end(stack_atoms, out);
}
