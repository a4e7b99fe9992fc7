// Probe for ctest Layers.PrivateHeaderRefused: a module that reaches one of
// libnorva's private headers by a relative path. Compiled as a module is
// compiled (norva's public include folder only, no NORVA_INTERNAL_ACCESS), it
// must fail on the header's #error. Not part of any target.
#include "../../source/platform/internal.h"

int probe_private_header() { return 0; }
