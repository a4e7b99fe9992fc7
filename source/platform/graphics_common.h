// What the files of jgraphics share beside the context's record: the bound
// on coordinates and the recorder of calls.
#ifndef NORVA_GRAPHICS_COMMON_H
#define NORVA_GRAPHICS_COMMON_H

#ifndef NORVA_INTERNAL_ACCESS
#error "a private header of libnorva: modules include only norva.h"
#endif

#include <initializer_list>

#include "norva_graphics.h"

namespace norva::detail {

// Cairo keeps coordinates in 24.8 fixed point and wraps beyond about 2^23;
// clamping well inside that keeps a runaway value from folding back into view.
constexpr double kCoordLimit = 4194304.0;

// Records a call made on context g (null for calls that name none) into the
// log of the paint that records, if any. [drawing thread]
void record_call(t_jgraphics* g, const char* op, std::initializer_list<double> args = {});

}  // namespace norva::detail

#endif
