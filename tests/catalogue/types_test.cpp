// What the catalogue says of its types: default init values, ports, creation parameters and
// messages in their order, the numbered families, and the help texts.

#include "catalogue/listing.h"
#include "catalogue_fixture.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using catalogue_test::builtInRepository;
using catalogue_test::helpBody;
using catalogue_test::helpTitle;
using Texts = std::vector<std::string>;

class CatalogueTypes : public ::testing::Test {
protected:
    // The release() call takes the repository out of the owning pointer that builtInRepository
    // returns. From here on the fixture owns it, until TearDownTestSuite deletes it. It is built
    // once for the whole suite rather than once per test. The tests shown only query it, so every
    // test sees the same catalogue.
    static void SetUpTestSuite() { repository = builtInRepository().release(); }
    // This runs once, after the last test of the suite. Setting the pointer back to null means a
    // later SetUpTestSuite starts from the same empty state that the inline initializer gives.
    static void TearDownTestSuite()
    {
        delete repository;
        repository = nullptr;
    }

    // This looks up a type by its id and turns a missing id into a std::runtime_error that names
    // the id, instead of handing back a null pointer to dereference. Inside a TEST_F body,
    // googletest reports the exception as a failure of that test. The throw also ends the test
    // there, so later rows of a table loop are not checked once one id is unknown.
    static const CModuleType& type(const char* id)
    {
        const CModuleType* found = repository->findModuleType(id);
        if (!found)
            throw std::runtime_error(std::string("no type ") + id);
        return *found;
    }

    // There is one pointer for the whole suite, shared by every test. It is null before
    // SetUpTestSuite and after TearDownTestSuite.
    static inline CTypeRepository* repository = nullptr;
};

// defaultInitValues writes the default of each creation parameter from index 2 on, each followed
// by one blank. For example, "mix2" has Sampling Rate, Buffer Size and "Number of Input (2 to 2)",
// so only the third is written, giving "2 ". A type with two creation parameters or fewer, such as
// "comb" or "pr" with only rate and buffer size, yields "". Real defaults appear without trailing
// zeros ("0.1", "261.62", "0.0038"), unlike the six-decimal range texts of the listing.
TEST_F(CatalogueTypes, DefaultInitValuesComeFromTheThirdCreationParameterOn)
{
    const std::pair<const char*, const char*> table[] = {
        // In/Out: the keyboards lack "Buffer Size" but still start at their third parameter.
        {"polyvkey", "1 0 2 "}, {"polykey", "1 0 2 "}, {"pm_polyvkey", "1 0 2 "}, {"itpolyvkey", "1 0 2 "},
        {"keyboard", "1 0 "}, {"vkeyboard", "1 0 "}, {"damper", "0 "}, {"after_touch", "0 "},
        {"audio_in", ""}, {"stereo_audio_out", ""}, {"inlet_3", ""}, {"outlet_12", ""},
        // MIDI
        {"midi_input", "1 "}, {"pluckett_midi_to_cv", ""},
        // Default and Mixers
        {"mover", "0.1 "}, {"mult", ""}, {"audio_send", ""},
        {"plus", "2 "}, {"mix2", "2 "}, {"mix5", "5 "}, {"polymixer", "2 "},
        // Filters
        {"vlowpass2", "500 1 "}, {"lowpass1", "500 "}, {"pm_multimode_filter", ""}, {"comb", ""},
        // Routing
        {"selector2", "2 "}, {"selector3", "3 "}, {"selector4", "4 "}, {"on_off3", ""},
        // Envelopes
        {"volume", "0 "}, {"lin_gain", "0 1 "}, {"gain", "0 "}, {"adsr", "0.1 0.1 1 0.1 "}, {"adar", "0.1 0.1 "},
        {"rms", "10 "}, {"portamento", "0.1 "}, {"pm_amp", ""}, {"pr", ""}, {"vca", ""},
        // Effects
        {"reverb", "0.01 3 0.01 5 0.01 7 "}, {"guitar_pickup", "0 "}, {"distortion", ""},
        {"panpot", "0.5 0.5 "}, {"pm_voltage_vibrato", "0 "}, {"delay", "1 0.3 "}, {"divider", ""},
        {"pick_up", "0 1 1 1 "}, {"phaser", "500 0 0 0 "}, {"flanger", "0.0038 0 0 0 "},
        {"stereo_chorus", "0.0038 0 0 0 "}, {"guitar_string", "0 "}, {"electric_guitar_string", "0 "},
        {"hold", ""},
        // Generators
        {"constant", "1 "}, {"plectre", "500 1 "}, {"noise_mallet", "500 1 "}, {"mallet", "500 1 "},
        {"noise_damper", "500 1 "}, {"lfo", ""},
        // Resonators
        {"tube", "0.01 1 1 "}, {"string", "1 261.62 10 0 11 0.2 0.2 "},
        {"membrane", "1.2 1 261.62 10 25 0.3 0.25 0.3 0.25 "}, {"fk_resonator", "0 "}, {"fk_reso_brx", "0 "},
        {"spring_reverb", ""}, {"fork", ""}, {"orv_resonator", ""}, {"multi_mode", ""},
        // Sequencers and Logic
        {"sequencer", ""}, {"toggle", ""},
    };
    // Streaming the id into the expectation names the failing type. The row order carries no
    // meaning for the result, because each row is checked on its own.
    for (const auto& [id, expected] : table)
        EXPECT_EQ(catalogue::defaultInitValues(type(id)), expected) << id;
}

// This is the expected listing of one type. Every list is compared whole, so a missing, extra or
// reordered text fails the row just as a changed text does.
struct Shape {
    // The type id serves both as the key passed to type() and as the trace label of every failure
    // for this row.
    const char* id;
    // These are port names in port order. An empty list means the type has no ports on that side,
    // as for "mover" or "audio_send".
    Texts inputs;
    Texts outputs;
    Texts init;      // the listing's range texts
    Texts messages;  // the listing's "index - name" texts, in registration order
};

void expectShape(const CModuleType& type, const Shape& shape)
{
    // SCOPED_TRACE adds the id to every failure raised below it, since the four EXPECT_EQ lines do
    // not name the type themselves.
    SCOPED_TRACE(shape.id);
    const catalogue::TypeListing listing = catalogue::listType(type);
    EXPECT_EQ(listing.inputs, shape.inputs);
    EXPECT_EQ(listing.outputs, shape.outputs);
    EXPECT_EQ(listing.init, shape.init);
    EXPECT_EQ(listing.parameters, shape.messages);
}

// Most types open their init list with these two texts, and the bounds match the integer minimum
// and maximum of "vco"'s first two parameters, checked further down. Not every type has both, or
// has them first: "divider" and "hold" start with Buffer Size, and "constant" puts Buffer Size
// second.
const std::string kRate = "Sampling Rate (4000 to 44100)";
const std::string kBlock = "Buffer Size (256 to 4096)";

// Messages are listed in the order they were registered, not sorted by index. For example, "vadsr"
// lists 6 to 9 before 5, "guitar_pickup" lists 65535 first, and "sync_lfo" starts with 2, 3 and 8.
// Integer ranges are written plainly ("MIDI Channel (0 to 16)") and real ranges with six decimals
// ("Angle (0.000000 to 1.000000)"). Repeated port names, as in "on_off4", are kept one per port
// rather than merged.
TEST_F(CatalogueTypes, PortsParametersAndMessagesKeepTheirOrder)
{
    const Shape table[] = {
        {"pm_polyvkey", {"Input Sync Signal"},
         {"Output Gate Signal", "Output Pitch Signal", "Output Velocity Signal"},
         {kRate, "New MIDI Channel Handling (0 to 4096)", "Pitch Wheel Range (-2.000000 to 2.000000)",
          "MIDI Channel (0 to 16)", "Number of Voices (2 to 64)"},
         {"2 - Stretch", "3 - Error", "4 - Velocity", "5 - Mono/Poly"}},
        {"mover", {}, {}, {kRate, "Resonance Freq (0.500000 to 10.000000)", "Q Factor (0.001000 to 10.000000)"},
         {"1 - on", "2 - level"}},
        {"audio_send", {}, {}, {}, {"1 - On/Off"}},
        {"mix2", {"Input Signal #1", "Input Signal #2"}, {"signal output"},
         {kRate, kBlock, "Number of Input (2 to 2)"}, {}},
        {"polymixer", {"Input Polyphonic Signal"}, {"Output Signal"},
         {kRate, kBlock, "Number of Voices (2 to 64)"}, {}},
        {"midi_input", {}, {"MIDI Output"}, {kRate, kBlock, "MIDI Channel (0 to 16)"}, {}},
        {"comb", {"Input Signal", "Frequency Modulation Input #1", "Frequency Modulation Input #2"}, {"Output Signal"},
         {kRate, kBlock}, {"1 - Coarse", "2 - Fine", "3 - Range", "5 - Mod #1", "6 - Mod #2", "7 - Feedback"}},
        {"sbandpass2", {"Input Signal"}, {"Output Signal"},
         {kRate, kBlock, "Center Frequency (Hz) (1.000000 to 20000.000000)", "Resonance (0.010000 to 50.000000)"}, {}},
        {"on_off4", {"Input Signal", "Input Signal", "Input Signal", "Input Signal"},
         {"Output Signal", "Output Signal", "Output Signal", "Output Signal"}, {kRate, kBlock},
         {"1 - On/Off #1", "2 - On/Off #2", "3 - On/Off #3", "4 - On/Off #4"}},
        {"selector3", {"Input Signal #1", "Input Signal #2", "Input Signal #3"}, {"Output Signal"},
         {kRate, kBlock, "Num Positon (2 to 4)"}, {"1 - Position"}},
        {"vadsr",
         {"Input Trig Signal", "Input Attack Modulation Signal", "Input Decay Modulation Signal",
          "Input Sustain Modulation Signal", "Input Release Modulation Signal"},
         {"Ouput Envelope Signal"},
         {kRate, kBlock, "Attack (s) (0.010000 to 10.000000)", "Decay (s) (0.010000 to 10.000000)",
          "Sustain (v) (0.000000 to 1.000000)", "Release (s) (0.010000 to 10.000000)"},
         {"1 - Attack", "2 - Decay", "3 - Sustain", "4 - Release", "6 - Attack Modulation", "7 - Decay  Modulation",
          "8 - Sustain Modulation", "9 - Release Modulation", "5 - Lin/Exp"}},
        {"vadar", {"Input Trig Signal", "Input Attack Modulation Signal", "Input Relase Modulation Signal"},
         {"Ouput Envelope Signal"},
         {kRate, kBlock, "Attack (s) (0.010000 to 10.000000)", "Release (s) (0.010000 to 10.000000)"},
         {"1 - Attack", "4 - Release", "20 - Mode", "6 - Attack Modulation", "9 - Release Modulation", "5 - Lin/Exp"}},
        {"gain3", {"Input Signal #1", "Input Signal #2", "Input Signal #3"},
         {"Output Signal #1", "Output Signal #2", "Output Signal #3"}, {kRate, kBlock, "Smooth (0 to 1)"},
         {"1 - Gain #1", "3 - Gain #2", "5 - Gain #3"}},
        {"pr", {"Input Signal"}, {"Cos of Input Signal", "Sin of Input Signal"}, {kRate, kBlock}, {}},
        {"guitar_pickup", {"Input Signal +", "Input Signal -"}, {"Output Signal"},
         {kRate, kBlock, "Semiton offset/C3 (-20 to 4)"}, {"65535 - On/Off", "4 - Cutoff frequency", "10 - Q factor"}},
        {"panpot", {"Input signal", "Input Modulation Signal"}, {"Output Left  Signal", "Output Right Signal"},
         {kRate, kBlock, "Angle (0.000000 to 1.000000)", "Range (0.000000 to 0.500000)"}, {"1 - Pan", "2 - Mod"}},
        {"tremolo", {"Audio Input Signal"}, {"Ouput Left Signal", "Ouput Right Signal"}, {kRate, kBlock},
         {"9 - Speed", "2 - Depth", "3 - Wave Type", "65535 - On/Off", "5 - Stereo", "10 - Sync"}},
        {"divider", {"input signal"}, {"output signal"}, {kBlock, "Method (0 to 1)"},
         {"1 - f/2", "2 - f/4", "3 - f/8", "5 - dry"}},
        {"pm_sync_chorus", {"Sync Input", "Input Right Signal", "Input Modulation Signal"},
         {"Output Left Signal", "Output Right Signal"}, {kRate, kBlock}, {"10 - Inverter"}},
        {"hold", {"Input Trig Signal", "Input Signal"}, {"Output Signal"}, {kBlock}, {"1 - Hold"}},
        {"holder", {"*** TO BE COMPLETED ***", "*** TO BE COMPLETED ***"}, {"*** TO BE COMPLETED ***"}, {kRate, kBlock},
         {"1 - Holder"}},
        {"electric_guitar_string",
         {"Input Palm Mute Signal", "Input Left Hand Mute Signal", "Input Right Hand Trig Signal",
          "Input Left Hand Trig Signal", "Input Fret Pitch Signal", "Input Pitch Modultation Signal",
          "Input Velocity Signal"},
         {"Output +", "Output -"}, {kRate, kBlock, "Semiton offset/C3 (-20 to 4)"}, {}},
        {"constant", {}, {"Output Signal"},
         {"Number of Const (1 to 10)", kBlock, "Ouput Value (-100000.000000 to 100000.000000)"}, {}},
        {"sync_lfo", {"Sync Input", "Reset Input"}, {"Sync Output", "Reset Output", "Signal Output"}, {kRate, kBlock},
         {"2 - Tempo Coarse", "3 - Tempo Fine", "8 - Tempo", "1 - Clock Source", "5 - Wave Type", "7 - Pulse Width",
          "4 - Rate", "6 - Polarity", "9 - Reset"}},
        {"tone_wheel", {"Gate Signal", "Pitch Signal"}, {"Output Signal"}, {kRate, kBlock},
         {"1 - Fine", "4 - Wave Type", "3 - Switch Quality", "10 - 16'", "11 - 5' 1/3", "12 - 8'", "13 - 4'",
          "14 - 2' 2/3", "15 - 2'", "16 - 1' 2/3", "17 - 1' 1/3", "18 - 1'"}},
        {"tube4", {"Input Signal"}, {"Output Signal"},
         {kRate, kBlock, "Radius Tube 1 (m) (0.001000 to 1.000000)", "Length Tube 1 (m) (0.100000 to 1000.000000)",
          "Radius Tube 2 (m) (0.001000 to 1.000000)", "Length Tube 2 (m) (0.010000 to 1000.000000)",
          "Radius Tube 3 (m) (0.001000 to 1.000000)", "Length Tube 3 (m) (0.010000 to 1000.000000)",
          "Radius Tube 4 (m) (0.001000 to 1.000000)", "Length Tube 4 (m) (0.010000 to 1000.000000)",
          "Ending Type (0 to 1)"},
         {"1 - decay"}},
        {"multi_mode", {}, {}, {}, {"3 - decay", "4 - damp/freq", "1 - amp", "6 - mod"}},
        {"beam", {"Input Damper Signal", "Input Force Signal", "Input Pitch Signal"}, {"Output Signal"},
         {kRate, kBlock, "Length (m) (0.010000 to 1000.000000)", "Frequency (Hz) (1.000000 to 10000.000000)",
          "Decay (0.100000 to 1000.000000)", "Number Of Modes (1 to 50)",
          "Excitation Point-x (m) (0.000000 to 1000.000000)",
          "Listening Point-x (m) (0.000000 to 1000.000000)"},
         {"3 - Decay", "4 - Damp/Freq", "1 - Amp", "6 - Mod"}},
        {"bowed_beam", {"Input Bow Velocity Signal", "Input Bow Force Signal", "Input Pitch Signal"}, {"Output Signal"},
         {kRate, kBlock, "Length (m) (0.010000 to 1000.000000)", "Frequency (Hz) (1.000000 to 10000.000000)",
          "Decay (0.100000 to 1000.000000)", "Number of Modes (1 to 50)",
          "Excitation Point (m) (0.000000 to 1000.000000)",
          "Listening Point (m) (0.000000 to 1000.000000)"},
         {"3 - Decay", "4 - Damp/Freq", "1 - Amp", "7 - Force", "8 - Velocity", "6 - Mod", "9 - Noise"}},
        {"sequencer_cv", {"Sync Signal", "Start / Stop signal", "Reset Signal"},
         {"Sync Signal", "Start / Stop Signal", "Reset Signal", "CV Signal"}, {kRate, kBlock},
         {"4 - Tempo (coarse)", "5 - Tempo (fine)", "10 - Clock source", "6 - Swing", "1 - Play/Pause", "2 - Stop",
          "14 - Once"}},
    };
    // Each row is looked up through type(), so an id missing from the repository throws and stops
    // the remaining rows. Otherwise expectShape reports every mismatch of every row.
    for (const Shape& shape : table)
        expectShape(type(shape.id), shape);
}

// parameterAt counts from zero, so index 5 is the sixth creation parameter. For "string" that
// lines up with its default text "1 261.62 10 0 11 0.2 0.2 ", which starts at index 2. Index 5 is
// the fourth value, 0, and index 6 is the fifth value, 11.
TEST_F(CatalogueTypes, DefaultsAndRangesOfSelectedParameters)
{
    // Kinds and exact defaults that the range texts do not show.
    const CParameter& inharmonicity = *type("string").parameterAt(5);
    // Checking the name first shows that index 5 really is the parameter the later assertions are
    // about, before its kind and bound are trusted.
    EXPECT_STREQ(inharmonicity.getName(), "Inharmonicity");
    EXPECT_EQ(inharmonicity.getKind(), CParameter::kReal);
    // EXPECT_FLOAT_EQ allows a few units in the last place, so the float rounding of 0.1 does not
    // fail the comparison. The listing never shows this as a kind, only as a range text.
    EXPECT_FLOAT_EQ(inharmonicity.getRealMaximum(), 0.1f);
    const CParameter& modes = *type("string").parameterAt(6);
    // The number of modes is an integer parameter, read through the integer getters. Its default
    // of 11 is the same value the default-text test sees at that position.
    EXPECT_EQ(modes.getKind(), CParameter::kInteger);
    EXPECT_EQ(modes.getIntDefault(), 11);
    EXPECT_FLOAT_EQ(modes.getRealDefault(), 0.0f);  // the other kind's fields stay zero
    // The third parameter of "mix4" has default, minimum and maximum all equal to 4, a range
    // admitting a single value. This is the same pattern that "mix2" shows in its listing as
    // "Number of Input (2 to 2)".
    const CParameter& mix = *type("mix4").parameterAt(2);
    EXPECT_EQ(mix.getIntDefault(), 4);
    EXPECT_EQ(mix.getIntMinimum(), 4);
    EXPECT_EQ(mix.getIntMaximum(), 4);
    // The rate parameter defaults to the top of its range, 44100. Only the range appears in the
    // kRate text, so the default has to be checked here.
    const CParameter& rate = *type("vco").parameterAt(0);
    EXPECT_EQ(rate.getIntDefault(), 44100);
    EXPECT_EQ(rate.getIntMaximum(), 44100);
    EXPECT_EQ(rate.getIntMinimum(), 4000);
    EXPECT_EQ(rate.getIntMaximum(), 44100);
    // The buffer size defaults to 1024, inside 256 to 4096. The listing text kBlock shows the
    // bounds but not this default.
    const CParameter& block = *type("vco").parameterAt(1);
    EXPECT_EQ(block.getIntDefault(), 1024);
    EXPECT_EQ(block.getIntMinimum(), 256);
    EXPECT_EQ(block.getIntMaximum(), 4096);
}

// findMessage looks a message up by its registered index, whatever its position in the type's
// list. That is why "brass" can be asked for index 54 while holding 44 messages, and why 65535
// works as an index. Each row checks both the name and the help text of the found message.
TEST_F(CatalogueTypes, MessagesAreFoundByIndexWhateverTheirPlaceAndKeepTheirHelp)
{
    // Each row holds the type id, the message index, and the expected name and help of that
    // message.
    const struct {
        const char* id;
        std::int32_t index;
        const char* name;
        const char* help;
    } table[] = {
        {"vadsr", 5, "Lin/Exp", "Switch between linear and exponential curve"},
        {"adsr", 5, "Linear / Exponential", "Set the curve type"},
        {"adar", 20, "Mode", "Switch the mode of operation between AD and AR"},
        {"sync_lfo", 9, "Reset", "Reset Signal"},
        {"sync_lfo", 2, "Tempo Coarse", "Tempo Coarse"},  // no help of its own: the name
        {"tone_wheel", 11, "5' 1/3", "Set tone wheel to 5' 1/3"},
        {"brass", 5, "Tube Conicity", "Set the conicity of the tube"},
        {"brass", 32, "reed mode", "zeta"},
        {"brass", 9, "Burger coef", "Burger "},
        {"brass", 54, "print note corespondance table", "print note correspondance table"},
        {"repeater", 65535, "On/Off", ""},
        {"compressor", 5, "On/Off", "Switch the compressor in/out"},
        {"wah", 65535, "On/off", "Turn the module on or off"},
        {"vlowpass4", 5, "Inverter", "Inverts the modulation signal"},
        {"plate", 4, "Damp/Freq", "set the augmentation of the damping versus frequency"},
        {"membrane", 4, "Damp/Freq", "Set the augmentation of the damping versus frequency"},
        {"string", 3, "Decay", "Set the decay time"},
        {"marimba", 3, "Decay", "Set the damping of the filters"},
        {"gain2", 3, "Gain #2", "set the gain #2"},
        {"gain4", 7, "Gain #4", "Set the gain #4"},
        {"on_off4", 4, "On/Off #4", "Switch on or off channel #4"},
        {"audio_out", 1, "On", "Switch the audio_out"},
        {"itpolyvkey", 40, "Velocity", "Makes the velocity curve sharper"},
        {"sequencer_sg", 14, "Once", "Play the sequence once instead of looping"},
        {"comb", 3, "Range", "Set the range of the base frequenc"},
        {"mover", 2, "level", "Don't...."},
    };
    // Ids such as "brass" and "sync_lfo" appear in several rows, so the trace carries both the id
    // and the index to tell the rows apart.
    for (const auto& row : table) {
        SCOPED_TRACE(std::string(row.id) + " " + std::to_string(row.index));
        const CMessage* message = type(row.id).findMessage(row.index);
        // ASSERT_NE ends the test at the first index that is not found, so the dereferences below
        // never see null. The rows after it are left unchecked.
        ASSERT_NE(message, nullptr);
        EXPECT_STREQ(message->getName(), row.name);
        EXPECT_STREQ(message->getHelp(), row.help);
    }
    // The count of 44 against an index of 54 shows that indices are sparse and are not positions.
    EXPECT_EQ(type("brass").messageCount(), 44);
    // "comb" registers 1, 2, 3, 5, 6 and 7, so 4 is a gap, and asking for it gives null rather
    // than the next message.
    EXPECT_EQ(type("comb").findMessage(4), nullptr);
    // This type has an empty default-value text and is looked up without any message at index 1.
    // The assertion pins down that null result.
    EXPECT_EQ(type("pm_multimode_filter").findMessage(1), nullptr);
}

// For each n from 1 to 12, "inlet_n" has n outputs and no inputs, while "outlet_n" has n inputs
// and no outputs. For n = 3, the expected inlet outputs are "inlet #1", "inlet #2" and "inlet #3".
// Neither kind has creation parameters or messages.
TEST_F(CatalogueTypes, NumberedFamiliesCarryTheirPortsAndTexts)
{
    for (int n = 1; n <= 12; ++n) {
        SCOPED_TRACE(n);
        // The temporary string behind c_str() lives until the end of the full expression, which is
        // long enough for type() to use it. The reference returned points into the repository, not
        // into that string.
        const CModuleType& inlet = type(("inlet_" + std::to_string(n)).c_str());
        const CModuleType& outlet = type(("outlet_" + std::to_string(n)).c_str());
        Texts inletNames, outletNames;
        // Ports are numbered from 1 to n, so both lists have exactly n texts.
        for (int port = 1; port <= n; ++port) {
            inletNames.push_back("inlet #" + std::to_string(port));
            outletNames.push_back("outlet #" + std::to_string(port));
        }
        EXPECT_EQ(catalogue::listType(inlet).outputs, inletNames);
        EXPECT_TRUE(catalogue::listType(inlet).inputs.empty());
        EXPECT_EQ(catalogue::listType(outlet).inputs, outletNames);
        EXPECT_TRUE(catalogue::listType(outlet).outputs.empty());
        // Summing the four counts checks that all of them are zero in one assertion, provided none
        // can be negative.
        EXPECT_EQ(inlet.parameterCount() + inlet.messageCount() + outlet.parameterCount() + outlet.messageCount(), 0);
    }
    // The names pad one-digit numbers with an extra blank, so "Inlet  1" and "Inlet 10" have the
    // same width. The help titles checked later drop that blank.
    EXPECT_STREQ(type("inlet_1").getName(), "Inlet  1");
    EXPECT_STREQ(type("inlet_9").getName(), "Inlet  9");
    EXPECT_STREQ(type("inlet_10").getName(), "Inlet 10");
    EXPECT_STREQ(type("outlet_12").getName(), "Outlet 12");
    EXPECT_STREQ(type("outlet_3").getName(), "Outlet  3");

    // Adjacent raw literals join into one string and keep every backslash as written. The expected
    // text therefore reads exactly like the stored RTF, "\par" control words and trailing blank
    // included.
    EXPECT_STREQ(type("inlet_1").getHelp(),
                 R"({{\b Inlet1} \par This module creates 1 input for a subpatch.  After selecting the \par )"
                 R"(module, connect the output of the {\b Inlet1} module to the inputs in \par your subpatch which )"
                 R"(you want to connect to another patch.  Subpatches \par may have between 0 and 12 inputs, 0 and )"
                 R"(12 outputs, but at least one \par input or output.  A patch with an {\b Inlet} module will )"
                 R"(automatically \par be considered as a subpatch. \par} )");
    // The outlet text has the same frame as the inlet one, with its count and title changed to 12.
    EXPECT_STREQ(type("outlet_12").getHelp(),
                 R"({{\b Outlet12} \par This module creates 12 outputs for a subpatch.  After selecting the \par )"
                 R"(module, connect the outputs in your subpactch which you want to connect \par to another patch, )"
                 R"(to the inputs of the {\b Outlet12} module.  Subpatches \par may have between 0 and 12 inputs, 0 )"
                 R"(and 12 outputs, but at least one \par input or output.  A patch with an {\b Outlet} module will )"
                 R"(automatically \par be considered as a subpatch. \par} )");

    // Unlike the padded inlet and outlet names, the mix name carries no blank before its number.
    EXPECT_STREQ(type("mix3").getName(), "Mix3");
    // This text ends in "\par} " with no blank before "\par". That is the form the RTF test below
    // expects for ids starting with "mix".
    EXPECT_STREQ(type("mix3").getHelp(),
                 R"({{\b Mix3} \par This module is used to add 3 signals together with no relative gain\par )"
                 R"(coefficients.  The output is the sum of the inputs.  This module has no\par front panel )"
                 R"(control.\par} )");
    // The mix family numbers its inputs from 1 up to the count in its id.
    EXPECT_EQ(catalogue::listType(type("mix5")).inputs,
              (Texts{"Input Signal #1", "Input Signal #2", "Input Signal #3", "Input Signal #4", "Input Signal #5"}));
    // The family ends at 5 and starts at 2. findModuleType returns null for ids it does not hold,
    // which is why these use it directly instead of type(), which would throw.
    EXPECT_EQ(repository->findModuleType("mix6"), nullptr);
    EXPECT_EQ(repository->findModuleType("mix1"), nullptr);

    // The 42 outputs are 6 channels of 7 texts each, so the position is (channel - 1) * 7 + slot.
    // Position 31 is 4 * 7 + 3, channel 5, slot 3. Position 41 is 5 * 7 + 6, channel 6, slot 6.
    const Texts pluckett = catalogue::listType(type("pluckett_midi_to_cv")).outputs;
    // ASSERT_EQ stops the test before the indexing below if the list is shorter, so position 41 is
    // never read out of range.
    ASSERT_EQ(pluckett.size(), 42u);
    EXPECT_EQ(pluckett[0], "Channel 1 Palm Mute");
    EXPECT_EQ(pluckett[5], "Channel 1 Pitch Modulation");
    EXPECT_EQ(pluckett[6], "Channel 1 Velocity");
    EXPECT_EQ(pluckett[7], "Channel 2 Palm Mute");
    EXPECT_EQ(pluckett[31], "Channel 5 Left Hand Trig");
    EXPECT_EQ(pluckett[41], "Channel 6 Velocity");
}

// A missing name or help is kept distinct from an empty one. "audio_send" returns null pointers,
// and "plus" returns "". Names also keep blanks as stored: the trailing blank of "Sync Delay " is
// part of the name.
TEST_F(CatalogueTypes, NamesAndTextsThatAreEmptyOrAbsentStaySo)
{
    const CModuleType& audioSend = type("audio_send");
    EXPECT_EQ(audioSend.getName(), nullptr);
    EXPECT_EQ(audioSend.getHelp(), nullptr);
    const catalogue::TypeListing listing = catalogue::listType(audioSend);
    // listType carries a null name or help over as an absent optional, not as an empty string.
    EXPECT_FALSE(listing.name.has_value());
    EXPECT_FALSE(listing.help.has_value());

    // EXPECT_STREQ treats a null pointer and "" as different, so these lines also prove the
    // pointers are not null.
    EXPECT_STREQ(type("plus").getName(), "");
    EXPECT_STREQ(type("plus").getHelp(), "");
    EXPECT_STREQ(type("mult").getHelp(), "");
    // This is one of the five bare help texts that the RTF tests below leave out, since it has no
    // RTF frame.
    EXPECT_STREQ(type("mover").getHelp(), "???");
    EXPECT_STREQ(type("multi_mode").getName(), "");
    EXPECT_STREQ(type("multi_mode").getHelp(), "");
    // This name is the same text as its id, and the help-title test below expects it as the title
    // too.
    EXPECT_STREQ(type("tone_stack").getName(), "tone_stack");
    EXPECT_STREQ(type("sync_delay").getName(), "Sync Delay ");
    EXPECT_STREQ(type("sync_ping_pong_delay").getName(), "Sync Ping Pong Delay ");
}

// Every help text of the catalogue, apart from the few stored as bare texts, has the RTF form:
// "{{\b Title} \par", balanced braces, and "\par} " at the end. (The registry's own Logic texts are
// not the catalogue's.)
TEST_F(CatalogueTypes, HelpTextsHaveTheRtfForm)
{
    // These five types have help texts that are null, empty or plain, with no RTF frame, so they
    // are skipped. The same set is repeated in the title test below and has to be kept in step
    // with it.
    const std::set<std::string> bare = {"mover", "mult", "plus", "multi_mode", "audio_send"};
    // The loop walks every type by position, from 0 to moduleTypeCount() - 1, so a newly added
    // type is checked without being listed here.
    for (std::int32_t i = 0; i < repository->moduleTypeCount(); ++i) {
        const CModuleType& each = *repository->moduleTypeAt(i);
        const std::string id = each.getTypeName();
        // The Logic category is skipped by comparing its name as text.
        if (bare.count(id) || std::string(each.category()->getName()) == "Logic")
            continue;
        SCOPED_TRACE(id);
        // ASSERT_NE stops the test before a null help would be used to build a std::string, which
        // would be undefined behaviour.
        ASSERT_NE(each.getHelp(), nullptr);
        const std::string help = each.getHelp();
        // A non-empty title shows that the text opens with the "{{\b Title}" frame that helpTitle
        // reads.
        EXPECT_FALSE(helpTitle(help).empty());
        // The depth goes up by one for each '{' and down by one for each '}'. For "{{\b Mix3} \par
        // ...\par} " it runs 1, 2, 1, 0. A '}' before its matching '{' would take it below zero,
        // and a missing '}' leaves it above zero at the end.
        int depth = 0;
        for (char c : help) {
            depth += c == '{' ? 1 : c == '}' ? -1 : 0;
            // ASSERT_GE ends the test at the first dip below zero, since later counts would mean
            // nothing after it.
            ASSERT_GE(depth, 0);
        }
        EXPECT_EQ(depth, 0);
        // rfind with position 0 tests for a prefix. Ids starting with "mix" must end in "\par} ",
        // as in the "Mix3" text ending "control.\par} ". All others must end in " \par} ", as in
        // the inlet text ending "subpatch. \par} ".
        const std::string ending = id.rfind("mix", 0) == 0 ? "\\par} " : " \\par} ";
        EXPECT_EQ(help.substr(help.size() - ending.size()), ending);
    }
}

// The title in each help text must equal the type's name, except for the ids in the map. The map
// holds texts whose titles differ from the name, such as "sync_delay", whose name has a trailing
// blank its title lacks.
TEST_F(CatalogueTypes, HelpTitlesAreTheNamesExceptWhereTheTextsSayOtherwise)
{
    const std::map<std::string, std::string> titles = {
        {"pm_amp", "Kestrow Amp"},
        {"comb", "Comb Filter"},
        {"hold", "Sample and Hold"},
        {"sync_delay", "Sync Delay"},
        {"sync_ping_pong_delay", "Sync Ping Pong Delay"},
        {"pm_vco", "Ferrovolt VCO"},
        {"bowed_multi_mode", "Bowed Multi mode"},
        {"sequencer_dg_s", "Dual Gate Sequencer with Song Mode"},
        {"sequencer_dg", "Dual Gate Sequencer"},
        {"sequencer_sg_s", "Single Gate Sequencer with Song Mode"},
        {"sequencer_sg", "Single Gate Sequencer"},
        {"sequencer_cv_s", "Control Voltage Sequencer with Song Mode"},
        {"sequencer_cv", "Control Voltage Sequencer"},
        // The numbered families write the number without the name's blanks.
        {"inlet_1", "Inlet1"},
        {"outlet_10", "Outlet10"},
        {"mix2", "Mix2"},
    };
    // This is the same bare set as in the RTF test: these types have no title to read.
    const std::set<std::string> bare = {"mover", "mult", "plus", "multi_mode", "audio_send"};
    for (std::int32_t i = 0; i < repository->moduleTypeCount(); ++i) {
        const CModuleType& each = *repository->moduleTypeAt(i);
        const std::string id = each.getTypeName();
        // The inlet and outlet names carry padding blanks ("Inlet  1") that their titles drop
        // ("Inlet1"), so the first loop skips them. The second loop covers them through the map
        // entries.
        if (bare.count(id) || id.rfind("inlet_", 0) == 0 || id.rfind("outlet_", 0) == 0)
            continue;
        const auto special = titles.find(id);
        // Excluding the bare set also keeps "audio_send", whose name is null, away from this
        // std::string constructor.
        const std::string expected = special != titles.end() ? special->second : std::string(each.getName());
        EXPECT_EQ(helpTitle(each.getHelp()), expected) << id;
    }
    // Every map entry is checked on its own as well. This covers the inlet and outlet entries the
    // first loop skipped, and an id in the map that is missing from the repository makes type()
    // throw.
    for (const auto& [id, title] : titles)
        EXPECT_EQ(helpTitle(type(id.c_str()).getHelp()), title) << id;
}

// Only the opening of each body is compared, so the rest of the text may change without failing
// this test. If the body is shorter than the sentence, substr returns the whole body and the
// comparison fails. Some types share an opening sentence, such as "polyvkey" and "itpolyvkey", or
// "volume" and "gain4".
TEST_F(CatalogueTypes, HelpTextsOpenWithTheirFirstSentence)
{
    const std::pair<const char*, const char*> table[] = {
        {"polyvkey", "The Polyvkey module reads signal from a MIDI keyboard."},
        {"itpolyvkey", "The Polyvkey module reads signal from a MIDI keyboard."},
        {"polykey", "The Polykey module reads signal from a MIDI keyboard."},
        {"vkeyboard", "Classical monophonic high-note priority analog keyboard."},
        {"mod_wheel", "This module is used to receive signal from a MIDI modulation wheel (MIDI controller number 1) "
                      "connected to a given MIDI channel ."},
        {"breath_ctrl", "This module is used to receive signal from a MIDI breath controller (MIDI controller number "
                        "2) connected to a given MIDI channel ."},
        {"pitch_wheel", "This module is used to receive signal from a pitch wheel connected to a given MIDI channel ."},
        {"after_touch", "This module is used to receive after touch signal from a keyboard connected to a given MIDI "
                        "channel ."},
        {"audio_in", "This module gets a monophonic input signal from a host application such as a sequencer and "
                     "sends it to its output."},
        {"stereo_audio_in", "This module gets a stereophonic input signal from a host application such as a "
                            "sequencer and sends it to its output."},
        {"level", "VU Meter used to show the RMS (root mean square) value of a signal (1 volt full scale)."},
        {"stereo_audio_out", "This module sends its input signal to the computer sound card."},
        {"master_sync_input", "This module outputs synchronization signals based on the settings of the Sync module "
                              "that is always present in the first row of the player."},
        {"master_recorder_trig", "This module can be used to trigger the master recorder."},
        {"vhighpass2", "Variable second order highpass filter (-12 db/octave)."},
        {"vlowpass4", "Variable fourth order lowpass filter (-24 db/octave)."},
        {"bandpass2", "Second order bandpass filter (-6 db/octave)."},
        {"lowpass1", "First order lowpass filter (-6 db/octave)."},
        {"lowpass2", "Second order lowpass filter (-12 db/octave)."},
        {"sbandpass2", "Static second order bandpass filter."},
        {"highpass1", "First order highpass filter (-6 db/octave)."},
        {"vbandpass2", "Variable second order bandpass filter (-6 db/octave)."},
        {"volume", "This module is used to adjust the amplitude of its input signal."},
        {"gain4", "This module is used to adjust the amplitude of its input signal."},
        {"pm_amp", "TO DO"},
        {"adsr", "Attack, Decay, Sustain, Release."},
        {"pm_vadsr", "Attack, Decay, Sustain, Release."},
        {"adar", "Attack, decay or attack, release."},
        {"vadar", "Voltage controlled attack, decay or attack, release."},
        {"rms", "Outputs the Root Mean Square of an input signal."},
        {"portamento", "This module is an integrator which smooths a signal."},
        {"vca", "Voltage controlled amplifier."},
        {"phaser", "This module implements the effect known as phasing which colors a signal by removing frequency "
                   "bands from its spectrum."},
        {"flanger", "This module implements the effect known as \"flanging\" which colors the sound with a false pitch "
                    "effect caused by the addition of a signal of varying delay to the original signal."},
        {"stereo_chorus", "The Stereo Chorus module implements a wide range of stereo effects such as flanging, "
                          "chorusing and vibrato."},
        {"constant", "The Constant module has 1 output, a constant value (DC) whose value is set during construction."},
        {"lfo", "Low frequency oscillator."},
        {"pm_vco", "For Ferrovolt."},
        {"fk_stereo_lfo", "For Pluckett."},
        {"plectre", "Simulate the excitation of a string when it is plucked by a finger or a pick."},
        {"mallet", "Simulates the force impact produced by a mallet striking a structure."},
        {"noise_damper", "TODO."},
        {"vco", "Voltage controlled oscillator."},
        {"vcs", "Voltage controlled sinus."},
        {"brass", "Brass from marseille Toute douce."},
        {"noise", "This module generates white noise."},
        {"flute_resonator", "This module simulates sound production by a flute having the geometry of a recorder."},
        {"organ", "This module simulates a simple polyphonic street pipe organ."},
        {"fk_mallet", "C'est le mallet pour nos amis de Fennick"},
        {"orv_mallet", "C'est le mallet ORV."},
        {"spring_reverb", "This module simulates propagation of torsional waves in a tube."},
        {"fork", "Tinewood only..."},
        {"beam", "Simulates sound production by a beam of a certain length that is hit."},
        {"marimba", "Simulates sound production by a marimba beam of a certain length that is hit."},
        {"membrane", "Simulates sound production by a square membrane of a certain length and width that is hit."},
        {"plate", "Simulates sound production by a square plate of a certain length and width that is hit."},
        {"bowed_multi_mode", "### WE NEED A MEANINGFUL MESSAGE HERE ###."},
        {"bowed_string", "Simulates sound production by a string of a certain length that is bowed."},
        {"bowed_beam", "Simulates sound production by a beam of a certain length that is bowed."},
        {"bowed_marimba", "Simulates sound production by a marimba beam of a certain length that is bowed."},
        {"bowed_membrane",
         "Simulates sound production by a square membrane of a certain length and width that is bowed."},
        {"bowed_plate", "Simulates sound production by a square plate of a certain length and width that is bowed."},
        {"fk_resonator", "C'est le resonateur pour nos amis de Fennick"},
        {"fk_reso_brx", "C'est le resonateur pour brakka"},
        {"orv_resonator", "C'est le resonateur pour le ORV MALLET"},
        {"sequencer_dg_s", "This module is a 16-step dual gate sequencer which means that it plays sequences or "
                           "patterns of 16 steps in loop and can output two gate signals on each step. It also has a "
                           "song mode so it can play sequences of different patterns to create complex rhythmic "
                           "structures. This module has three inputs and five outputs."},
        {"sequencer_sg", "This module is a 16-step gate sequencer which means that it plays sequences or patterns of "
                         "16 steps in loop and can output one gate signal on each step. This module has three inputs "
                         "and four outputs."},
        {"sequencer_cv_s", "This module is a 16-step CV sequencer which means that it plays sequences or patterns of "
                           "16 steps in loop and can output a different voltage on each step. It also has a song mode "
                           "so it can play sequences of different patterns to create complex voltage changes."},
    };
    for (const auto& [id, sentence] : table) {
        // helpBody is applied to the stored help, and its result is compared as plain text.
        const std::string body = helpBody(type(id).getHelp());
        // The length of the expected sentence decides how much of the body is compared.
        EXPECT_EQ(body.substr(0, std::string(sentence).size()), sentence) << id;
    }
}

// Here the whole body must equal the expected text, so any change to the wording, spacing or
// punctuation of these types fails.
TEST_F(CatalogueTypes, HelpTextsGivenInFullReadAsWritten)
{
    // This paragraph describing the ports of the synced sequencers is spliced into four of the
    // texts below, between each one's own opening and closing sentences. It ends with a blank, so
    // the next sentence follows it directly.
    const std::string syncPorts =
        "The first input is a clock signal that can come from a Sync Lfo or from the first input of any other "
        "sequencer. The second input is a signal that will start playing the sequence when it goes from 0 volt to 1 "
        "volt and that will stop it when it goes from 1 volt to 0 volt. It can come from the second output of "
        "another sequencer or from the gate output of a keyboard. The third input is a signal that will make the "
        "sequencer start from the beginning when it goes from 0 volt to 1 volt. It can come from the gate output of "
        "a keyboard, from the reset output of a Sync Lfo or from the third output of another sequencer. The first "
        "three outputs can be connected to the first three inputs of another sequencer so that they are synced. ";
    // The second member is a std::string, so that literal + syncPorts + literal forms one
    // std::string. Two plain literals could not be joined with +.
    const std::pair<const char*, std::string> table[] = {
        {"damper", "This module is used to receive signal from a MIDI sustain pedal (MIDI controller number 64) "
                   "connected to a given MIDI channel . It has no input and one output, the damper signal, which is "
                   "equal to 1 when the sustain pedal is pressed and to 0 when it is released. This module has no "
                   "front panel control."},
        {"audio_out", "This module sends its input signal to the computer sound card. This module is used to output "
                      "mono signals. The module has one input, the audio signal which is sent to the left and right "
                      "audio channels of the sound card. Before sending the input signal to the sound card, the "
                      "module applies a saturation curve to its input signal similar to that of an analog amplifier "
                      "in order to avoid undesirable digital saturation at high amplitudes. Samples between -0.7V and "
                      "+0.7V will be passed on linearly to the output, but higher voltages will be reduced to lie in "
                      "the range of -1V to +1V."},
        {"midi_input", "The MIDI Input module takes the events from a MIDI channel and puts them on a MIDI wire. This "
                       "module has no input and no front panel."},
        {"midi_merger", "This module merges two MIDI stream."},
        {"pluckett_keyswitch", "For Pluckett."},
        {"polymixer", "The Polymixer mixes the outputs of the different voices of a polyphonic patch. This module is "
                      "always used in combination with a Polykey or Polyvkey module. A polyphonic patch is created by "
                      "inserting modules between a Polykey or a Polyvkey and a Polymixer module. The output of the "
                      "Polymixer module is the sum of the outputs of the different voices of the polyphonic patch."},
        {"vlowpass2", "Variable second order lowpass filter (-12 db/octave). This filter attenuates frequency "
                      "components above a cutoff frequency . The resonance determines the amplitude of the frequency "
                      "components around the cutoff frequency . The first input is the signal to be filtered. The "
                      "second and third inputs are modulation signals which vary the filter cutoff frequency . The "
                      "output is the filtered signal."},
        {"comb", "The Comb filter enhances frequency components located at harmonic intervals. The frequency "
                 "response of the filter is composed of resonances around frequency components located at multiples "
                 "of a fundamental frequency (hence its name). The effect of the filter is to color the sound with a "
                 "change of apparent pitch. This module has one output, the filtered signal, and three inputs. The "
                 "first input is the signal to be filtered. The second and third inputs are modulation signals used "
                 "to vary the tuning (resonance frequency) of the filter."},
        {"selector4", "This module has 4 inputs and one output. The purpose of this module is to connect the input "
                      "corresponding to the position of the knob on the front panel to the output."},
        {"on_off", "This module switch on or off its input (without click)."},
        {"on_off3", "This module has three (3) channels. Each can be switched on or off."},
        {"knob", "This module is used to adjust the amplitude of its input signal. The output signal is the input "
                 "signal multiplied by a gain having a value varying between 0 and 2 (+6dB). This module is the "
                 "equivalent of the gain module. It is still part of the Modulith library for historical reasons."},
        {"pr", "The PR module (polar to rectangular) is used to compute the cosine and sine of an angle. It is mostly "
               "used to implement spatialization algorithms. This module has one input, the angle, and two outputs, "
               "the cosine and sine of the angle. The input signal is interpreted as follows: -1 is equal to pi "
               "radians, -0.5 to -pi radians, 0 to a zero angle, 0.5 to pi radians and finally 1 to pi radians."},
        {"vadsr", "Voltage controlled attack, decay, sustain, release. The output of this module is an envelope "
                  "signal. The attack phase is triggered with a gate signal connected to the input. During the "
                  "attack, the envelope reaches a peak value within a time determined with the attack parameter. The "
                  "envelope then decreases to a value determined with the sustain parameter within a duration set "
                  "with the decay parameter. The sustain level is held as long as the gate signal is positive. The "
                  "envelope signal then decreases to zero within a duration set with the release parameter. All the "
                  "four parameters get an a corresponding modulation input on slots 2,3,4 and 5. A positive value on "
                  "those entries shorten the corresponding state duration or raise the sustain level up."},
        {"distortion", "Distortion... TODO"},
        {"dist_waveshaper", "Pour Halvo."},
        {"tone_stack", "This is a Guitar Preamp Tone Stack (Dellwyn)."},
        {"orv_big_eq", "C'est le gros egaliseur 6 bandes plus 1 comb pour les courbes de Dorvan"},
        {"reverb", "The reverb effect obtained with this module is created with an array of three tubes. The tubes "
                   "are assumed to be connected together by one of their extremities and the sound source to be "
                   "located at this connection point. Each tube of the array filters the source according to its "
                   "resonance frequencies but since they are connected together, the output of each tube is also "
                   "distributed in the other tubes which results in interesting reverb effects. This module has one "
                   "input, the source signal, and one output which is the signal that would be measured by a "
                   "microphone also located at the tube connection point. The length and radius of each tube of the "
                   "array is set at construction time. The longer the tube the longer the reverb effect. The smaller "
                   "its radius, the lower the absorption. As a rule of thumb, use tube lengths similar to the size of "
                   "the room or space you are imagining."},
        {"compressor", "This is a standard compressor. The input signal is compressed according to the second input "
                       "signal (the control signal) the compression level is set using the ratio knob and is "
                       "effective when the control signal is greater than the threshold. The attack knob sets the "
                       "amount of time the unit takes to attenuate the output after threshold has been reached, while "
                       "the release knob sets the time required to restore the normal gain after the control signal "
                       "has fallen below the threshold level. The level of the signal before compression is adjusted "
                       "using the in gain slider while the output signal of the circuit is adjusted using the out gain "
                       "slider. The bypass switch is used to put the unit out of the audio chain and the input/output "
                       "switch to toggle the monitoring between the input and output signal."},
        {"orv_limiter", "C'est le nouveau limiter"},
        {"panpot", "The Panpot module (panoramic potentiometer) is used to position a sound source in stereo space by "
                   "adjusting the relative amplitude of signals sent to the left and right channels. This module has "
                   "two inputs and two outputs. The first input is the signal to be panned, and the second is a "
                   "modulation signal that can affect the relative amount of the right and left distribution of the "
                   "signal. The outputs are the left and right signals."},
        {"tremolo", "This module is used to make a stereo tremolo effect from a monophonic signal. The speed of the "
                    "tremolo is set using the speed knob while the depth is adjusted through the depth knob. With the "
                    "wave type you select the wave form between triangular and rectangular. Although this module is "
                    "stereo it can produce a mono effect as well when the mono/stereo knob is set to mono."},
        {"wah", "TODO"},
        {"guitar_cabinet", "Simple, 1-speaker guitar cabinet."},
        {"delay", "Variable delay feedback loop. The input signal is sent into the feedback loop. The output is the "
                  "sum of the input signal and the returning signal from the feedback loop. The time length of the "
                  "delay is set with the delay time parameter (between 10 ms and 1.5 s). The feedback parameter sets "
                  "the gain in the feedback loop (values between 0 and 1)."},
        {"static_delay", "Static Delay is a simple delay line with no feedback. The maximum delay time is 5 seconds."},
        {"micro_delay", "Micro Delay is a simple delay line with no feedback."},
        {"sync_delay", "Sync Delay is a simple delay line with no feedback that can be synced. The first input is the "
                       "sync signal from a Sync Lfo or a sequencer. The second input is the signal that will be "
                       "delayed. The output is the delayed signal."},
        {"sync_ping_pong_delay", "Sync Ping Pong Delay is a stereo delay line with feedback that can be synced. The "
                                 "first input is the sync signal from a Sync Lfo or a sequencer. The second and third "
                                 "inputs are the left and right signals that will be delayed. The outputs are the "
                                 "delayed left and right signals."},
        {"divider", "3-way clock frequency divider, with one input and one output. The frequency of the input signal "
                    "is halved, quartered or reduced 8 times, thus producing 3 suboctaves. The output of the module "
                    "is the sum of the original signal and each of the three suboctaves."},
        {"shifter", "This module is used to change the pitch of an audio signal. Its functioning is similar to that "
                    "of analog hardware which consists in scrolling a magnetic tape in front of a two heads system. "
                    "In this way, unlike the effect obtained by simply slowing down or accelerating a tape, the pitch "
                    "of the signal is changed without affecting the duration of the signal. This module has 4 inputs "
                    "and 1 output which is the pitch shifted signal. The first input signal is the audio signal to be "
                    "shifted. The pitch shift is adjusted on the module front panel. The second input is used to give "
                    "the module an estimate of the pitch of the original signal in order to minimize the artefacts it "
                    "introduces. The convention followed here is 1 volt/octave where a value of 0 volt is C3 (middle "
                    "C on the piano). This input is usually connected to a Constant module. If you are not certain of "
                    "the pitch of the original signal, you can use a Constant followed by a Lin Gain module in order "
                    "to tune this input signal. Finally the third and fourth input signals are used to modulate the "
                    "pitch variation."},
        {"pick_up", "This module simulates the functioning of magnetic pickup coils which are used, for example, in "
                    "electric guitars and electric pianos. The waveform of the output signal can be adjusted by "
                    "varying the pickup position relative to the object which is assumed to vibrate near the pickup. "
                    "The symmetry parameter determines the vertical position of the pickup. This parameter varies "
                    "between -2 and 2 where 0 is exactly in front of the object. The distance parameter is "
                    "proportional to the horizontal distance between the object and the pickup, it varies between 0.1 "
                    "and 2. The ampin and ampout knobs on the front panel determine the gain of amplifiers placed "
                    "respectively at the input and output of the pickup module. This module has one input and one "
                    "output. The input can be any oscillating signal that one wants to process through the Pickup. "
                    "The shape of the output signal depends on the pickup position."},
        {"magic_eq", "Tout plein de magie et de lutins."},
        {"pm_sync_chorus", "TODO."},
        {"orv_chorus", "This module implements the effect known as \"chorusing\""},
        {"orv_stst_chorus", "This module implements the effect known as \"chorusing\""},
        {"gtr_amp", "This is a Guitar Preamp Tone Stack (Dellwyn) followed by a Speaker"},
        {"hold", "This module samples an input signal and holds this value until it is triggered again. It has two "
                 "inputs, the first is a gate signal which triggers sampling and the second is the signal to be "
                 "sampled. The module has one output which holds the last sampled value of the second input. The "
                 "second input is sampled every time a low to high transition is detected in the signal of the first "
                 "input. With the hold knob on the control panel you can manually sample the input as well."},
        {"holder", "*** TO BE COMPLETED ***"},
        {"inverter", "This module has one input and one output. It is used to invert the phase of the input signal. "
                     "In other words, the output is the input signal multiplied by -1.This module has no front panel."},
        {"reverberator", "To do."},
        {"soundboard", "Toute douce."},
        {"guitar_soundboard", "C'est le Guitar Soundboard pour Pluckett"},
        {"electric_guitar_string", "C'est une corde de guitare electric"},
        {"sync_lfo", "Low Frequency Oscillator. This module generates low frequency signals (frequency between 0.1 "
                     "and 35 Hertz) of different waveforms. The first output is a clock signal that can drive modules "
                     "with a sync input such as sequencers and the Sync Delay. The second output is a reset signal "
                     "that can be used to re-sync modules. The last output is a sawtooth, random, triangle, square or "
                     "sine signal (the waveform is selected on the front panel)."},
        {"noise_mallet", "Simulates the force impact produced by a mallet striking a structure. In addition to the "
                         "impact noise this module generates a white noise. It is usually used in combination with "
                         "acoustics objects such as the Beam, Membrane, String and Plate modules in order to play "
                         "them. The default value of the impact force is adjusted with the strength (values between 0 "
                         "and 2) and that of the mallet stiffness, related to its material, is set with the stiffness "
                         "parameter (values between 1 and 20000). This module has three inputs and one output which "
                         "is the impact signal. The first input triggers the mallet every time a low to high "
                         "transition is encountered in the input signal. This input is usually connected to the gate "
                         "signal of a Keyboard module. The second input signal modulates the stiffness of the mallet. "
                         "This modulation input is used, for example, when a variation of the stiffness of the mallet "
                         "with the note played is desired. The third input modulates the strength of the impact. This "
                         "input is also generally connected to a velocity signal in order to increase the force of the "
                         "impact with the velocity signal."},
        {"tone_wheel", "The Tone Wheel module is used to build combo organs. It is mainly based on a Ostrane tone "
                       "wheel but also allows to generate different tone colors ranging from flute-like sounds to "
                       "reed-like sounds. This module has two inputs, a gate and pitch signal (1Volt/octave), and one "
                       "output, the signal produced by the tone wheel."},
        {"tube", "This module simulates sound propagation in a cylindrical tube of a given length and radius . The "
                 "effect of a tube is to color an input signal by only letting out frequencies located around its "
                 "resonance frequencies. When the tube is very long, it produces an echo effect. This module has one "
                 "input which is the signal to be filtered. The source is assumed to be at an extremity of the tube. "
                 "The output of this module is the signal that would be measured by a microphone placed at the other "
                 "extremity of the tube. The length and termination type of the tube determine its resonance "
                 "frequencies. The longer the tube, the lower the resonance frequency. A tube with a closed "
                 "termination has a fundamental resonance frequency and octave lower than an open one. The "
                 "termination also determines the harmonic content of the tube response. A tube with an open "
                 "extremity (a value of 1) has a response with even and odd harmonics while the response of a tube "
                 "with a closed termination only has odd harmonics"},
        {"tube4", "This module simulates sound propagation in a resonator made out of 4 tubes in series having "
                  "variable lengths and radii . The effect of this type of resonator is to color an input signal "
                  "depending on the the relative geometry of its segments. The effect of discontinuities in the "
                  "resonator is to scatter acoustic energy at these points thereby creating different standing wave "
                  "patterns in the different sections of the resonator. This results in a complex filtering effect "
                  "depending on the relative lengths and radii of the different tubes. This module has one input "
                  "which is the signal to be filtered. The source is assumed to be at an extremity of the first tube. "
                  "The output of this module is the signal that would be measured by a microphone placed at the "
                  "other extremity of the fourth tube. The termination type of the fourth tube can be closed (0) or "
                  "open (1)."},
        {"string", "Simulates sound production by a string of a certain length that is hit or plucked. The "
                   "x-coordinates of the excitation and listening points are set relatively to the string extremity. "
                   "The width and stiffness of the string are automatically calculated in order to obtain the "
                   "required fundamental frequency . The amount of absorption of the sound waves in the string is "
                   "adjusted with the decay parameter (this parameter can also be adjusted with the decay knob on the "
                   "Player). The inharmonicity parameter enables one to detune the partials of the sound produced by "
                   "the string with respect to the fundamental. The partials are detuned towards higher frequencies. "
                   "This parameter can have a value between 0 and 1, 0 representing a perfect string. The number of "
                   "partials appearing in the resulting sound is determined with the number of modes parameter. Keep "
                   "in mind that by increasing the number of modes, you increase the richness of the resulting sound "
                   "but also the computational load. The first input is a gate signal which determines whether or not "
                   "external dampers are lowered on the structure. The second input is the force signal applied at "
                   "the impact point and the third input is a pitch modulation signal. The output is the sound wave "
                   "that would be measured by a microphone positioned at the listening point."},
        {"sequencer", "This module is a 16-step sequencer which means that it plays sequences or patterns of 16 notes "
                      "in loop. It also has a song mode so it can play sequences of different patterns to create "
                      "complete melodies. This module has three inputs and seven outputs. " + syncPorts +
                          "The next three outputs simulate the outputs of a Vkeyboard module. The last output is a "
                          "gate that can trigger a Portamento module for a sliding effect between two notes."},
        {"sequencer_dg", "This module is a 16-step dual gate sequencer which means that it plays sequences or "
                         "patterns of 16 steps in loop and can output two gate signals on each step. This module has "
                         "three inputs and five outputs. " + syncPorts +
                             "The last two outputs are the two gate signals that can be used to trigger other "
                             "modules."},
        {"sequencer_sg_s", "This module is a 16-step gate sequencer which means that it plays sequences or patterns "
                           "of 16 steps in loop and can output one gate signal on each step. It also has a song mode "
                           "so it can play sequences of different patterns to create complex rhythmic structures. This "
                           "module has three inputs and four outputs. " + syncPorts +
                               "The last output is a gate signal that can be used to trigger other modules."},
        {"sequencer_cv", "This module is a 16-step CV sequencer which means that it plays sequences or patterns of 16 "
                         "steps in loop and can output a different voltage on each step. This module has three inputs "
                         "and four outputs. " + syncPorts +
                             "The last output is a voltage that can be used as an envelope or as a LFO."},
    };
    // Each body must match in full. Streaming the id names the failing type.
    for (const auto& [id, text] : table)
        EXPECT_EQ(helpBody(type(id).getHelp()), text) << id;

    // Texts shared by more than one type.
    EXPECT_EQ(helpBody(type("orv_flanger").getHelp()), helpBody(type("flanger").getHelp()));
    // These pairs are compared with each other rather than with a literal, so the two types must
    // keep identical bodies whatever that text becomes.
    EXPECT_EQ(helpBody(type("pm_multimode_filter").getHelp()), helpBody(type("vlowpass4").getHelp()));
}

} // namespace
