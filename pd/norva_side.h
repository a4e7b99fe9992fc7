// What the bridge's Norva-side files share: the box record behind
// norva_boxes.h's Box. Norva's side only.
#ifndef NORVA_PD_NORVA_SIDE_H
#define NORVA_PD_NORVA_SIDE_H

#include <string>

#include "norva_boxes.h"
#include "norva_host.h"

namespace norvapd {

struct Painter;  // norva_frames.cpp

class Box {
public:
    t_object* object = nullptr;
    void* owner = nullptr;
    std::string cls;
    Painter* painter = nullptr;  // made with the box, freed with it
};

// The events the Pd side gave start(). [any thread]
const Events& events();

// The painter's life, with its box's. [Pd's thread]
Painter* painter_new(Box* box);
void painter_free(Painter* p);
// A redraw request from the box, on any thread: the painter paints soon when
// shown. [any thread]
void painter_redraw(Painter* p);

}  // namespace norvapd

#endif
