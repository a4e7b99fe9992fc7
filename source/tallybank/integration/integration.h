// Presets, the stored value and parameter mode, legacy messages and arguments,
// and assistance: what the host itself calls. Each is [not with the object's
// lock] unless tagged otherwise: it may notify, send or touch attributes.
#ifndef TALLYBANK_INTEGRATION_H
#define TALLYBANK_INTEGRATION_H

#include "record/tallybank.h"

// ---- presets ----
void tallybank_preset(t_tallybank* x);
void tallybank_recall_preset(t_tallybank* x, t_symbol* s, long argc, t_atom* argv);

// ---- stored value and parameter mode ----
t_err tallybank_getvalueof(t_tallybank* x, long* argc, t_atom** argv);
t_err tallybank_setvalueof(t_tallybank* x, long argc, t_atom* argv);
t_err tallybank_notify(t_tallybank* x, t_symbol* s, t_symbol* msg, void* sender, void* data);
t_err tallybank_param_getrange(t_tallybank* x, double* lo, double* hi);  // [any thread]
t_err tallybank_param_setrange(t_tallybank* x, double lo, double hi);
long tallybank_param_is_single(t_tallybank* x);  // [takes the object's lock]

// ---- legacy ----
void tallybank_anything(t_tallybank* x, t_symbol* s, long argc, t_atom* argv);
// Tells the host which selectors tallybank_anything answers, after the symbol
// cache is filled. [registration]
void tallybank_register_legacy_selectors(t_class* c);
// Runs before the box exists: it converts old arguments into the dictionary.
// [main thread]
t_err tallybank_stdargs(t_dictionary* d, t_symbol* s, long argc, t_atom* argv);

// ---- assistance ----
void tallybank_assist(t_tallybank* x, void* b, long kind, long index, char* text);  // [any thread]

#endif
