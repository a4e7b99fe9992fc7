// Probe for ctest Layers.PublicHeaderCompiles: what a module may include,
// compiled with the very flags of Layers.PrivateHeaderRefused, so that that
// test cannot pass for a wrong reason such as a bad include path. Not part of
// any target.
#include "norva.h"

t_symbol* probe_public_header(const char* name) { return gensym(name); }
