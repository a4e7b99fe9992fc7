/* The host layer as a module sees it: include this one header. */
#ifndef NORVA_H
#define NORVA_H

#include "norva_attr.h"
#include "norva_base.h"
#include "norva_box.h"
#include "norva_class.h"
#include "norva_graphics.h"
#include "norva_sys.h"

#endif
