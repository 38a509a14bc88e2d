#pragma once
// ValueMapping: how the instrument's scripts map one parameter between the host's normalized value
// (0..1) and its plain value (the parameter's unit, or a 1-based choice number), as the scripts
// describe it (callbacks.getParameterMapping of the parameter converter script, params.mapping). The
// plug-in converts with it on every thread without a lock or a script, so that a host's value reaches
// the store at once, whichever thread sets it, and reads back at once, whichever thread asks.
//
// The arithmetic is the scripts' own, step by step, in double precision (Lua's numbers): a value
// converted here is the value the scripts' fromNormal and toNormal give, to the bit. A parameter the
// scripts describe otherwise (or not at all) has no mapping here and is converted by the scripts.
//
// Plain data: any thread, real-time safe, no allocation.

#include "lua/lua_state.h"

#include <vector>

struct ValueMapping {
    enum class Kind { kScript, kLinear, kExponential, kChoice };
    Kind kind = Kind::kScript;  // kScript: only the scripts can convert
    double low = 0.0;
    double high = 1.0;
    double choices = 0.0;  // kChoice: the number of choices (plain values 1..choices)
    bool whole = false;    // kLinear, kExponential: the plain value is rounded to a whole number

    // The results of callbacks.getParameterMapping: ('choice', count) or ('linear' | 'exponential',
    // low, high, whole). Anything else, or values the scripts' arithmetic could not use as they are
    // (a range that is not finite, an exponential range that does not lie above 0, a count below 1
    // or not whole), gives kScript.
    static ValueMapping fromScript(const std::vector<LuaValue>& results);

    bool known() const { return kind != Kind::kScript; }
    // params.fromNormal: NaN counts as 0, the rest is limited to 0..1 first. known() only.
    double plainFor(double normalized) const;
    // params.toNormal, limited to 0..1 (NaN gives 0). known() only.
    double normalizedFor(double plain) const;
};
