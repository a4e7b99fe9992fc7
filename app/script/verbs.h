// The verbs of the script language, by file: boxes and messages
// (verbs_boxes.cpp), queries of a box's state (verbs_query.cpp), the host's
// parameter and assistance calls (verbs_host.cpp), and views: mouse, size and
// paint (verbs_view.cpp). Each compiles its arguments into a Command.
#ifndef NORVA_RUN_VERBS_H
#define NORVA_RUN_VERBS_H

#include "script.h"

namespace norvarun {

CommandPtr compile_new(Script& script, Args args, std::string* err);
CommandPtr compile_free(Script& script, Args args, std::string* err);
CommandPtr compile_connect(Script& script, Args args, std::string* err);

CommandPtr compile_get(Script& script, Args args, std::string* err);
CommandPtr compile_attrinfo(Script& script, Args args, std::string* err);
CommandPtr compile_save(Script& script, Args args, std::string* err);
// Appends " CLASS @attr ATOMS... @attr ATOMS..." for the box, as "save" prints
// it and "new" reads it back.
void append_saved_form(std::string& s, t_object* box);
CommandPtr compile_preset(Script& script, Args args, std::string* err);
CommandPtr compile_getvalue(Script& script, Args args, std::string* err);
CommandPtr compile_setvalue(Script& script, Args args, std::string* err);

CommandPtr compile_param(Script& script, Args args, std::string* err);
CommandPtr compile_assist(Script& script, Args args, std::string* err);

CommandPtr compile_mouse(Script& script, Args args, std::string* err);
CommandPtr compile_rect(Script& script, Args args, std::string* err);
CommandPtr compile_paint(Script& script, Args args, std::string* err);

}  // namespace norvarun

#endif
