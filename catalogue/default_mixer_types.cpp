// "Default": three descriptions without creators. "Mixers": the adder `plus`, the fixed-size adders
// mix2..mix5 and the voice mixer, all made by the creator of `plus` (the third number of the init
// line is the number of inputs).

#include "catalogue/catalogue.h"
#include "catalogue/tables.h"
#include "modules/module_types.h"

#include "platform/text.h"

#include <string>

namespace catalogue {
namespace {

// Fields not named in these initialisers keep the TypeEntry defaults, so none of the three names a
// creator key. "mult" gets only an id, a name and an empty help.
const TypeEntry kDefaultTypes[] = {
    {.id = "mover",
     .name = "Mover",
     .leading = Leading::Nothing,
     .parameters = {kSamplingRate, floatParameter("Resonance Freq", 3, 0.5f, 10),
                    floatParameter("Q Factor", 0.1f, 0.001f, 10)},
     .messages = {{1, "on", "Make the mover moving..."}, {2, "level", "Don't...."}},
     .help = "???"},
    {.id = "mult", .name = "Mult", .help = ""},
    // Registered without texts: it has neither name nor help.
    {.id = "audio_send",
     .leading = Leading::Nothing,
     .messages = {{1, "On/Off", "Switch the output on or off"}}},
};

// Here the name and help are empty strings rather than left out, as audio_send's are. The input
// count parameter spans 2 to 32.
const TypeEntry kPlus[] = {
    {.id = "plus",
     .name = "",
     .creator = "plus",
     .inputs = {"plus input #1", "plus input #2"},
     .outputs = {"mix output"},
     .parameters = {intParameter("Number Of Inputs", 2, 2, 32)},
     .help = ""},
};

// It uses the same "plus" creator key as the adders. Its help is RTF-style markup, with braces and
// \par, kept in raw strings so the backslashes need no escaping.
const TypeEntry kPolymixer[] = {
    {.id = "polymixer",
     .name = "Polymixer",
     .creator = "plus",
     .inputs = {"Input Polyphonic Signal"},
     .outputs = {"Output Signal"},
     .parameters = {intParameter("Number of Voices", 2, 2, 64)},
     .help = R"({{\b Polymixer} \par )"
             R"(The Polymixer mixes the outputs of the different voices of a polyphonic patch. )"
             R"(This module is always used in combination with a Polykey or Polyvkey module. )"
             R"(A polyphonic patch is created by inserting modules between a Polykey or a Polyvkey and a )"
             R"(Polymixer module. )"
             R"(The output of the Polymixer module is the sum of the outputs of the different voices of the )"
             R"(polyphonic patch. \par} )"},
};

// mix2..mix5: n inputs fixed by the id; "Number of Input" allows n only.
void registerFixedMixers(ORVCategoryFill& category)
{
    // The loop runs over the characters '2' to '5', so each digit goes straight into the id, name
    // and help. For example, '3' gives mix3, "Mix3", inputs #1 to #3 and a count of 3.
    for (char digit = '2'; digit <= '5'; ++digit) {
        // A null type, as for an id that is already registered, skips that size and leaves the
        // earlier registration as it was.
        ORVModuleTypeFill* type = category.addModuleType(platform::formatToString("mix%c", digit).c_str());
        if (!type)
            continue;
        const std::string name = platform::formatToString("Mix%c", digit);
        const std::string help = platform::formatToString(
            R"({{\b Mix%c} \par This module is used to add %c signals together with no relative gain\par )"
            R"(coefficients.  The output is the sum of the inputs.  This module has no\par )"
            R"(front panel control.\par} )",
            digit, digit);
        // The name is passed for both of the first two text arguments.
        type->setTexts(name.c_str(), name.c_str(), help.c_str());
        // All four sizes take the creator keyed "plus", the same one the plus entry names.
        type->setCreator(module_types::findCreator("plus"));
        type->addOutput("signal output");
        // Inputs are added after the output and numbered from '1' up to the id's digit.
        for (char input = '1'; input <= digit; ++input)
            type->addInput(platform::formatToString("Input Signal #%c", input).c_str());
        // Subtracting '0' turns the digit character into its number; this count bounds the
        // parameter's default, minimum and maximum alike.
        const int count = digit - '0';
        addStandardPair(*type);
        addParameter(*type, intParameter("Number of Input", count, count, count));
    }
}

} // namespace

void registerDefaultTypes(CTypeRepository& repository)
{
    registerEntries(*repository.addCategory("Default"), kDefaultTypes);
}

void registerMixerTypes(CTypeRepository& repository)
{
    // The registration order is plus, then mix2 to mix5, then polymixer, and the category lists
    // its types in that order.
    ORVCategoryFill& category = *repository.addCategory("Mixers");
    registerEntries(category, kPlus);
    registerFixedMixers(category);
    registerEntries(category, kPolymixer);
}

void appendDefaultEntries(std::vector<const TypeEntry*>& out)
{
    appendEntries(out, kDefaultTypes);
}

// Only the two tables are appended here; registerFixedMixers builds its types in code and has no
// TypeEntry to return.
void appendMixerEntries(std::vector<const TypeEntry*>& out)
{
    appendEntries(out, kPlus);
    appendEntries(out, kPolymixer);
}

} // namespace catalogue
