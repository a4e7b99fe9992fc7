// What the class layer's files share: ext_main builds the class, and the
// attribute table registers its attributes through these.
#ifndef TALLYBANK_CLASS_H
#define TALLYBANK_CLASS_H

#include "record/tallybank.h"

// The attribute table, in registration order. [registration]
void tallybank_register_attributes(t_class* c);
// The attributes old patches may still carry, after the obsolete method. [registration]
void tallybank_register_obsolete_attributes(t_class* c);

#endif
