// "Routing": selectors (one creator; the number of positions is the third number of the init line)
// and click-free on/off switches.

#include "catalogue/catalogue.h"
#include "catalogue/tables.h"

namespace catalogue {
namespace {

// Each row becomes one type of the "Routing" category, registered in this order. No row sets
// leading, so it defaults to the standard pair, and a selector's own "Num Positon" parameter comes
// third. A Selector 3 init line therefore reads sampling rate, buffer size, then 3, which must lie
// within 2 to 4. All three selectors name the creator key "selector2", so only that third number
// and the port lists tell them apart. The on/off rows have no parameters of their own, so their
// init lines hold just the standard pair. Each message index is the channel number it switches.
const TypeEntry kRoutingTypes[] = {
    {.id = "selector2",
     .name = "Selector 2",
     .creator = "selector2",
     .inputs = {"Input Signal #1", "Input Signal #2"},
     .outputs = {"Output Signal"},
     .parameters = {intParameter("Num Positon", 2, 2, 4)},
     .messages = {{1, "Position", "Select between 2 entries"}},
     .help = R"({{\b Selector 2} \par )"
             R"(This module has 2 inputs and one output. )"
             R"(The purpose of this module is to connect the input corresponding to the position of the knob )"
             R"(on the front panel to the output. \par} )"},
    {.id = "selector3",
     .name = "Selector 3",
     .creator = "selector2",
     .inputs = {"Input Signal #1", "Input Signal #2", "Input Signal #3"},
     .outputs = {"Output Signal"},
     .parameters = {intParameter("Num Positon", 3, 2, 4)},
     .messages = {{1, "Position", "Select between 3 entries"}},
     .help = R"({{\b Selector 3} \par )"
             R"(This module has 3 inputs and one output. )"
             R"(The purpose of this module is to connect the input corresponding to the position of the knob )"
             R"(on the front panel to the output. \par} )"},
    {.id = "selector4",
     .name = "Selector 4",
     .creator = "selector2",
     .inputs = {"Input Signal #1", "Input Signal #2", "Input Signal #3", "Input Signal #4"},
     .outputs = {"Output Signal"},
     .parameters = {intParameter("Num Positon", 4, 2, 4)},
     .messages = {{1, "Position", "Select between 4 entries"}},
     .help = R"({{\b Selector 4} \par )"
             R"(This module has 4 inputs and one output. )"
             R"(The purpose of this module is to connect the input corresponding to the position of the knob )"
             R"(on the front panel to the output. \par} )"},
    {.id = "on_off",
     .name = "On/Off",
     .creator = "on_off",
     .inputs = {"Input Signal"},
     .outputs = {"Output Signal"},
     .messages = {{1, "On/Off", "Switch on or off"}},
     .help = R"({{\b On/Off} \par This module switch on or off its input (without click). \par} )"},
    {.id = "on_off2",
     .name = "On/Off 2",
     .creator = "on_off2",
     .inputs = {"input signal #1", "input signal #2"},
     .outputs = {"output signal #1", "output signal #2"},
     .messages = {{1, "On/Off #1", "Switch on or off channel #1"}, {2, "On/Off #2", "Switch on or off channel #2"}},
     .help = R"({{\b On/Off 2} \par This module has two (2) channels. Each can be switched on or off. \par} )"},
    {.id = "on_off3",
     .name = "On/Off 3",
     .creator = "on_off3",
     .inputs = {"input 1 signal", "input 2 signal", "input 3 signal"},
     .outputs = {"output 1 signal", "output 2 signal", "output 3 signal"},
     .messages = {{1, "On/Off #1", "Switch on or off channel #1"},
                  {2, "On/Off #2", "Switch on or off channel #2"},
                  {3, "On/Off #3", "Switch on or off channel #3"}},
     .help = R"({{\b On/Off 3} \par This module has three (3) channels. Each can be switched on or off. \par} )"},
    {.id = "on_off4",
     .name = "On/Off 4",
     .creator = "on_off4",
     .inputs = {"Input Signal", "Input Signal", "Input Signal", "Input Signal"},
     .outputs = {"Output Signal", "Output Signal", "Output Signal", "Output Signal"},
     .messages = {{1, "On/Off #1", "Switch on or off channel #1"},
                  {2, "On/Off #2", "Switch on or off channel #2"},
                  {3, "On/Off #3", "Switch on or off channel #3"},
                  {4, "On/Off #4", "Switch on or off channel #4"}},
     .help = R"({{\b On/Off 4} \par This module has four (4) channels. Each can be switched on or off. \par} )"},
};

} // namespace

// Adds the "Routing" category and registers every row of the table into it. registerEntries skips
// a row whose id is already registered in any category, and skips it whole.
void registerRoutingTypes(CTypeRepository& repository)
{
    // The pointer returned by addCategory is dereferenced without a check, so it must not be null
    // here.
    registerEntries(*repository.addCategory("Routing"), kRoutingTypes);
}

// Appends a pointer to each row, in table order, without copying the row. The table has static
// storage, so the pointers stay valid for the whole run.
void appendRoutingEntries(std::vector<const TypeEntry*>& out)
{
    // The span parameter of appendEntries is built from the array itself, so its length always
    // follows the table and there is no separate count to keep in step.
    appendEntries(out, kRoutingTypes);
}

} // namespace catalogue
