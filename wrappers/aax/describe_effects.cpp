// What the wrapper library tells the AAX platform before any instance exists: a temporary VST 2
// instance says what the instrument is, and the library registers one effect with one component for
// a synth, or a stereo and a mono component for an effect.

#include "wrappers/aax/vst_aax_wrapper.h"
#include "wrappers/aax/vst_aax_wrapper_gui.h"

#include <cstring>

namespace aaxwrap {

using namespace vst2;

// Joined with the effect name to form the bundle identifier passed to addEffect.
const char* const kBundleIdentifierPrefix = "com.quillory.aax.";

// Two product strings get fixed effect names; any other product string gets " AAX" appended.
std::string effectNameOf(const std::string& product)
{
    if (product == "Modulith 4 Effect")
        return "Modulithbridge Effect AAX";
    if (product == "Modulith 4 Synth")
        return "Modulithbridge Synth AAX";
    return product + " AAX";
}

// Opens a temporary instance only to read its flags, its MIDI can-do answer and its strings. Every
// return after effOpen closes that instance again.
aax::AAX_Result describeEffects(aax::Collection* collection)
{
    AEffect* effect = createPluginEffect();
    if (effect == nullptr)
        return aax::kResultNullObject;
    auto dispatch = [effect](VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt = 0.0f) {
        return effect->dispatcher(effect, opcode, index, value, ptr, opt);
    };
    dispatch(effOpen, 0, 0, nullptr);
    const bool synth = (effect->flags & effFlagsIsSynth) != 0;
    // Kept in a writable array because effCanDo takes a non-const pointer.
    char canDoText[] = "receiveVstMidiEvent";
    const bool midiInput = dispatch(effCanDo, 0, 0, canDoText) != 0;
    const bool editor = (effect->flags & effFlagsHasEditor) != 0;
    // The buffers start zeroed and their last byte is forced to zero after the calls, so an
    // unterminated answer still ends within 80 bytes.
    char vendor[80] = {};
    char product[80] = {};
    dispatch(effGetVendorString, 0, 0, vendor);
    dispatch(effGetProductString, 0, 0, product);
    vendor[sizeof vendor - 1] = 0;
    product[sizeof product - 1] = 0;

    const std::string bundleIdentifier = kBundleIdentifierPrefix + effectNameOf(product);
    // A missing collection or descriptor ends the description, with the instance closed.
    aax::EffectDescriptor* descriptor = collection != nullptr ? collection->newDescriptor() : nullptr;
    if (descriptor == nullptr) {
        dispatch(effClose, 0, 0, nullptr);
        return aax::kResultNullObject;
    }

    // Each step's result is OR-ed in, and addEffect runs only when the combined value still equals
    // kResultSuccess.
    aax::AAX_Result result = descriptor->addName(product);
    result |= descriptor->addCategory(synth ? aax::kCategorySoftwareInstrument : aax::kCategoryEffect);

    aax::AlgorithmDescription component;
    // Only an instance that answers the MIDI can-do gets a MIDI input node, with channel mask 1.
    if (midiInput) {
        component.inputMidiNode = true;
        component.inputMidiNodeName = std::string(product) + " MIDI In";
        component.inputMidiChannelMask = 1;
    }
    component.transportNode = true;
    component.inputStemFormat = aax::kStemFormatStereo;
    component.outputStemFormat = aax::kStemFormatStereo;
    // The host draws an editor of its own only when the instance has none.
    component.hostMadeEditor = !editor;
    component.property60 = true;
    component.manufacturerID = VSTAAXWrapper::kManufacturerID;
    // The instance's unique ID serves as the product ID, the same value GetChunk writes into every
    // saved chunk.
    component.productID = static_cast<aax::CTypeID>(effect->uniqueID);
    component.plugInID = VSTAAXWrapper::kStereoPlugInID;
    result |= aax::AAX_CInstrumentParameters::describe(*descriptor, component);
    // An effect gets a second, mono component from the same description, while a synth keeps only
    // the stereo one.
    if (!synth) {
        component.inputStemFormat = aax::kStemFormatMono;
        component.outputStemFormat = aax::kStemFormatMono;
        component.plugInID = VSTAAXWrapper::kMonoPlugInID;
        result |= aax::AAX_CInstrumentParameters::describe(*descriptor, component);
    }

    // Registers the factories the host calls later to make the wrapper and, when the instance has
    // an editor, its GUI.
    result |= descriptor->addEffectParametersProcedure(&createVSTAAXWrapper);
    if (editor)
        result |= descriptor->addGUIProcedure(&createVSTAAXWrapperGUI);
    if (result == aax::kResultSuccess)
        result = collection->addEffect(bundleIdentifier.c_str(), descriptor);

    // The package names are set even when the effect was not added; the function still returns the
    // effect's result.
    collection->setManufacturerName(vendor);
    collection->addPackageName(product);
    std::string shortName = product;
    char buffer[32] = {};
    // A nonzero answer to this vendor request replaces the short name with the text written into
    // the 32-byte buffer.
    if (dispatch(effVendorSpecific, 0x6000, 0, buffer) != 0)
        shortName.assign(buffer, strnlen(buffer, sizeof buffer));
    // The short name is cut to at most 16 characters.
    if (shortName.size() > 16)
        shortName.resize(16);
    collection->addPackageName(shortName.c_str());

    collection->setPackageVersion(1);
    // The temporary instance is closed only after its last request.
    dispatch(effClose, 0, 0, nullptr);
    return result;
}

} // namespace aaxwrap
