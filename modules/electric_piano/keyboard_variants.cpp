/*
 * Binds each of the five keyboard factories to one constant PolyvkeyFlavour and passes its init
 * line unchanged to newPmPolyvkeyModule, which builds the keyboard from that flavour's switches;
 * the flavours share 64 voices and differ only in the type name they store, on-time gates, MIDI
 * source and the general-keyboard switch.
 */
#include "modules/electric_piano/keyboard_variants.h"

#include "modules/electric_piano/polyvkey_engine.h"

namespace {

using Source = PolyvkeyFlavour::MidiSource;

// type name, voices, new voice for a re-struck note, smooth re-strike velocity, on-time gates, MIDI
// source, general keyboard
constexpr PolyvkeyFlavour kPlain{pm_polyvkey::kTypeId, 64, false, false, false, Source::Graph, false};
// Differs from kPlain only in its on-time gates.
constexpr PolyvkeyFlavour kHonest{pm_polyvkey::kTypeId, 64, false, false, true, Source::Graph, false};
// Differs from kPlain only in taking its MIDI from a wire inlet.
constexpr PolyvkeyFlavour kWire{pm_polyvkey::kTypeId, 64, false, false, false, Source::WireInlet, false};
constexpr PolyvkeyFlavour kGeneral{poly_keyboard::kTypeId, 64, false, false, false, Source::Graph, true};
constexpr PolyvkeyFlavour kGeneralInlet{poly_keyboard::kTypeId, 64, false, false, false, Source::Slot0Inlet, true};

} // namespace

module_record* pm_polyvkey_new(const char* line)
{
    return newPmPolyvkeyModule(kPlain, line);
}

module_record* honest_polyvkey_new(const char* line)
{
    return newPmPolyvkeyModule(kHonest, line);
}

module_record* pm_polyvkey_with_midi_input_wire_new(const char* line)
{
    return newPmPolyvkeyModule(kWire, line);
}

module_record* poly_keyboard_new(const char* line)
{
    return newPmPolyvkeyModule(kGeneral, line);
}

module_record* poly_keyboard_with_midi_input_new(const char* line)
{
    return newPmPolyvkeyModule(kGeneralInlet, line);
}
