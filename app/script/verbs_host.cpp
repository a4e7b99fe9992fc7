// Verbs that act as Norva's own machinery does: parameter mode and the
// assistance texts of inlets and outlets.
#include "verbs.h"

namespace norvarun {
namespace {

// `enable` and `setrange` act on the box and print nothing when they succeed; the other three ask
// for a value and print it.
enum class ParamOp { enable, type, range, setrange, single };

// One class serves all forms of "param". run() leaves the host's result in `e`, so the cases share
// the error report at the end, and a query that fails prints no line.
class ParamCommand : public Command {
public:
    ParamCommand(BoxSlot* slot, ParamOp op, double a, double b)
        : slot_(slot), op_(op), a_(a), b_(b) {}
    Outcome run(Script& script, std::string* err) override {
        if (!slot_->box) {
            *err = "unknown box: " + slot_->name;
            return Outcome::error;
        }
        t_err e = NORVA_ERR_NONE;
        switch (op_) {
            case ParamOp::enable:
                // compile_param() lets only 0 and 1 through, held as a double, so this test gives
                // back the exact switch.
                e = norva::param_enable(slot_->box, a_ != 0);
                break;
            case ParamOp::setrange:
                e = norva::param_setrange(slot_->box, a_, b_);
                break;
            case ParamOp::type: {
                long type = 0;
                e = norva::param_type(slot_->box, type);
                if (e == NORVA_ERR_NONE)
                    print(script, "param type", [&](std::string& s) {
                        s += ' ';
                        append_long(s, type);
                    });
                break;
            }
            case ParamOp::single: {
                bool single = false;
                e = norva::param_is_single(slot_->box, single);
                if (e == NORVA_ERR_NONE)
                    print(script, "param single", [&](std::string& s) {
                        // Printed as 1 or 0, the same form "param NAME enable" takes.
                        s += ' ';
                        append_long(s, single ? 1 : 0);
                    });
                break;
            }
            case ParamOp::range: {
                double lo = 0, hi = 0;
                e = norva::param_getrange(slot_->box, lo, hi);
                if (e == NORVA_ERR_NONE)
                    print(script, "param range", [&](std::string& s) {
                        s += ' ';
                        append_float(s, lo);
                        s += ' ';
                        append_float(s, hi);
                    });
                break;
            }
        }
        // NORVA_ERR_NOT_FOUND gets a hint on how to make the box a parameter; other errors show
        // their number, since the text has no words for them.
        if (e == NORVA_ERR_NONE) return Outcome::next;
        *err = "param: " + slot_->name +
               (e == NORVA_ERR_NOT_FOUND ? " is not a parameter (param NAME enable 1 first)"
                                         : " refused (error " + std::to_string(e) + ")");
        return Outcome::error;
    }

private:
    // Builds the whole line in the shared scratch string and hands it over in one call. `rest`
    // appends to that same string and brings its own leading space: box "a" with type 2 gives "a
    // param type 2".
    template <class F>
    void print(Script& script, std::string_view words, F rest) {
        std::string& s = Printer::scratch();
        append_symbol(s, slot_->name);
        s += ' ';
        s += words;
        rest(s);
        script.printer().line(s);
    }

    BoxSlot* slot_;
    ParamOp op_;
    // `enable` reads a_ alone and `setrange` reads both, as LO and HI. The queries ignore them and
    // are built with zeros.
    double a_, b_;
};

class AssistCommand : public Command {
public:
    AssistCommand(BoxSlot* slot, bool inlet, long index)
        : slot_(slot), inlet_(inlet), index_(index) {}
    Outcome run(Script& script, std::string* err) override {
        if (!slot_->box) {
            *err = "unknown box: " + slot_->name;
            return Outcome::error;
        }
        bool wrote = false;
        // The host tells the two sides apart by number: 1 asks for an inlet, 2 for an outlet.
        std::string text = norva::box_assist(slot_->box, inlet_ ? 1 : 2, index_, wrote);
        std::string& s = Printer::scratch();
        append_symbol(s, slot_->name);
        s += inlet_ ? " assist inlet " : " assist outlet ";
        append_long(s, index_);
        s += ' ';
        // `wrote` tells a box that gave no text from one that gave an empty text: the first prints
        // "-", the second leaves nothing after the index.
        s += wrote ? text : std::string("-");
        script.printer().line(s);
        return Outcome::next;
    }

private:
    BoxSlot* slot_;
    bool inlet_;
    long index_;
};

}  // namespace

CommandPtr compile_param(Script& script, Args args, std::string* err) {
    const char* usage =
        "param NAME enable 0|1 | param NAME type | param NAME single | param NAME range | "
        "param NAME setrange LO HI";
    // This is only the outer range of all forms together. Each branch below checks its own exact
    // count, so "param a type 3" passes here, matches no branch and ends at the usage error.
    if (!expect_count(args, 2, 4, usage, err)) return nullptr;
    BoxSlot* slot = script.live_slot(args[0], err);
    if (!slot) return nullptr;
    // A number in this place gives an empty word, which matches none of the forms and so leads to
    // the usage error too.
    std::string_view op = token_text(args[1]);
    double a = 0, b = 0;
    if (op == "enable" && args.size() == 3) {
        t_atom_long on = 0;
        if (!integer_arg(args[2], "param enable", &on, err)) return nullptr;
        // Other integers are refused instead of being taken as "on", so "param a enable 2" is an
        // error.
        if (on != 0 && on != 1) {
            *err = "param enable must be 0 or 1";
            return nullptr;
        }
        return std::make_unique<ParamCommand>(slot, ParamOp::enable, double(on), 0);
    }
    if (op == "type" && args.size() == 2)
        return std::make_unique<ParamCommand>(slot, ParamOp::type, 0, 0);
    if (op == "single" && args.size() == 2)
        return std::make_unique<ParamCommand>(slot, ParamOp::single, 0, 0);
    if (op == "range" && args.size() == 2)
        return std::make_unique<ParamCommand>(slot, ParamOp::range, 0, 0);
    if (op == "setrange" && args.size() == 4) {
        // Integers and floats are both accepted and kept as doubles. LO is checked first, so when
        // both are wrong the error names LO.
        if (!number_arg(args[2], "param setrange LO", &a, err) ||
            !number_arg(args[3], "param setrange HI", &b, err))
            return nullptr;
        return std::make_unique<ParamCommand>(slot, ParamOp::setrange, a, b);
    }
    *err = std::string("usage: ") + usage;
    return nullptr;
}

CommandPtr compile_assist(Script& script, Args args, std::string* err) {
    const char* usage = "assist NAME inlet|outlet N";
    if (!expect_count(args, 3, 3, usage, err)) return nullptr;
    BoxSlot* slot = script.live_slot(args[0], err);
    if (!slot) return nullptr;
    std::string_view kind = token_text(args[1]);
    // A number as the kind has empty text and is refused here as well.
    if (kind != "inlet" && kind != "outlet") {
        *err = std::string("usage: ") + usage;
        return nullptr;
    }
    t_atom_long index = 0;
    if (!integer_arg(args[2], "assist: N", &index, err)) return nullptr;
    // Only two words get this far, so whatever is not "inlet" is "outlet".
    return std::make_unique<AssistCommand>(slot, kind == "inlet", long(index));
}

}  // namespace norvarun
