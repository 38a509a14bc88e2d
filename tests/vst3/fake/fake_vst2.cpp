// The fake VST 2 library of the wrapper tests; see fake_vst2.h.
#include "tests/vst3/fake_vst2.h"

#include "sdk/vst2/vendor_codes.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

using namespace vst2;

// Gives the exported entry points default visibility so dlsym can find them in the built library.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

FakeVst2Log gLog;

// A static object whose constructor runs once each time this copy of the library is initialised,
// counting loads in the shared log.
struct Init {
    Init() { ++gLog.libraryLoads; }
} gInit;

// One plug-in instance: the AEffect handed to the host, plus the behaviour chosen from
// TW_FAKE_VST2 at creation. The AEffect's object field points back here, and effClose deletes the
// whole instance, including the AEffect.
struct FakeInstance {
    AEffect effect{};
    // Numbered from 1 in creation order, so recorded calls can be told apart per instance.
    int serial = 0;
    audioMasterCallback host = nullptr;
    // One value per parameter, sized to numParams in VSTPluginMain.
    std::vector<float> values;
    bool longNames = true;
    bool display = true;
    bool rect = true;
    std::string chunk = "fake-chunk";
    // Holds the bytes last handed out by effGetChunk; the host's pointer stays usable only until
    // the next chunk request or effClose.
    std::string chunkOut;
    std::string vendor; // effGetVendorString, unanswered when empty
    std::string product; // effGetProductString, unanswered when empty
    std::string shortName; // effVendorSpecific 0x6000, unanswered when empty
    int editorDescriptor = -1; // effVendorSpecific kEditorEventDescriptor, unanswered when negative
    float rightLevel = 0.25f; // processReplacing's right channel
    int growth = 0; // bytes each chunk request adds to the state
    bool acceptsChunks = true; // effSetChunk answers 0 (refused) when false
    VstInt16 editorRect[4] = {0, 0, 480, 640}; // top, left, bottom, right
};

FakeInstance* of(AEffect* e) { return static_cast<FakeInstance*>(e->object); }

// Appends one call to the shared log under the instance's serial; text carries names, capability
// texts or chunk bytes.
void record(AEffect* e, int opcode, int index, VstIntPtr value, float opt, std::string text = {})
{
    gLog.calls.push_back({of(e)->serial, opcode, index, static_cast<long long>(value), opt, std::move(text)});
}

// Each opcode records its call first and then answers as configured; unlisted opcodes are recorded
// and answer 0.
VstIntPtr dispatch(AEffect* e, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    FakeInstance* self = of(e);
    switch (opcode) {
    // Records before deleting, because record reads the serial through the instance; after this
    // the AEffect itself no longer exists.
    case effClose:
        record(e, opcode, index, value, opt);
        ++gLog.instancesClosed;
        delete self;
        return 0;
    case effGetParamName:
        record(e, opcode, index, value, opt);
        // Names are "P" and the index, for example "P2", limited to 7 characters.
        std::snprintf(static_cast<char*>(ptr), 8, "P%d", index);
        return 0;
    case effGetParamDisplay:
        record(e, opcode, index, value, opt);
        if (self->display)
            std::snprintf(static_cast<char*>(ptr), 64, "%.3f units", self->values[static_cast<size_t>(index)]);
        return 0;
    case effGetVendorString:
    case effGetProductString: {
        record(e, opcode, index, value, opt);
        // Both opcodes share one path; an empty configured text answers 0 and leaves the buffer as
        // the caller passed it.
        const std::string& text = opcode == effGetVendorString ? self->vendor : self->product;
        if (text.empty())
            return 0;
        std::snprintf(static_cast<char*>(ptr), 64, "%s", text.c_str());
        return 1;
    }
    case effVendorSpecific:
        record(e, opcode, index, value, opt);
        // Each vendor-specific answer needs its index and its configured value, and the first two
        // also need a non-null buffer; anything else answers 0.
        if (index == 0x6000 && !self->shortName.empty() && ptr != nullptr) {
            std::snprintf(static_cast<char*>(ptr), 32, "%s", self->shortName.c_str());
            return 1;
        }
        if (index == kEditorEventDescriptor && self->editorDescriptor >= 0 && ptr != nullptr) {
            *static_cast<VstInt32*>(ptr) = self->editorDescriptor;
            return 1;
        }
        // The buffer size comes from opt and the parameter number from value, so value 4 with opt
        // 64 gives "Group - Parameter 4".
        if (index == 0x6010 && self->longNames) {
            std::snprintf(static_cast<char*>(ptr), static_cast<size_t>(opt), "Group - Parameter %d",
                          static_cast<int>(value));
            return 1;
        }
        return 0;
    case effCanDo: {
        const std::string text = static_cast<const char*>(ptr);
        record(e, opcode, index, value, opt, text);
        // MIDI support is read back from numInputs, which VSTPluginMain sets to 0 for midi=1.
        if (text == "receiveVstMidiEvent")
            return self->effect.numInputs == 0 ? 1 : 0; // see configure(): midi flag stored here
        return text == "orvIsRunningOnVST3Wrapper" ? 1 : 0;
    }
    case effGetChunk:
        record(e, opcode, index, value, opt);
        *static_cast<void**>(ptr) = nullptr;
        // The out-pointer is cleared first, so a "none" chunk leaves the host with null and size
        // 0.
        if (self->chunk == "none")
            return 0;
        // The first request, or any request with grow=0, copies the configured chunk; later ones
        // lengthen the last output. For example, grow=3 gives sizes 10, 13, 16 for "fake-chunk".
        if (self->chunkOut.empty() || self->growth == 0)
            self->chunkOut = self->chunk;
        else
            self->chunkOut.append(static_cast<size_t>(self->growth), 'g');
        *static_cast<void**>(ptr) = self->chunkOut.data();
        return static_cast<VstIntPtr>(self->chunkOut.size());
    case effSetChunk:
        // value is the chunk's byte count, so the log keeps exactly the bytes sent, zeros
        // included.
        record(e, opcode, index, value, opt, std::string(static_cast<const char*>(ptr), static_cast<size_t>(value)));
        return self->acceptsChunks ? value : 0;
    case effProcessEvents: {
        record(e, opcode, index, value, opt);
        auto* list = static_cast<VstEvents*>(ptr);
        // The slot array is walked for numEvents entries, so lists longer than the two declared
        // slots are read in full.
        VstEvent* const* slots = list->events; // the list runs on past its two declared slots
        for (int i = 0; i < list->numEvents; ++i)
            gLog.events.push_back(*reinterpret_cast<VstMidiEvent*>(slots[i]));
        return 1;
    }
    case effEditGetRect:
        record(e, opcode, index, value, opt);
        *static_cast<VstInt16**>(ptr) = self->rect ? self->editorRect : nullptr;
        // With rect=0 the host gets a null rectangle and 0; otherwise it gets the stored 480 by
        // 640 rectangle.
        return self->rect ? 1 : 0;
    case effEditKeyDown:
        record(e, opcode, index, value, opt);
        return index == 'a' ? 1 : 0;
    case effEditOpen: {
        // The parent window pointer from ptr is logged in value, so tests can check what the
        // editor was opened on.
        record(e, opcode, index, reinterpret_cast<VstIntPtr>(ptr), opt);
        return 0;
    }
    default:
        record(e, opcode, index, value, opt);
        return 0;
    }
}

void setParameter(AEffect* e, VstInt32 index, float value)
{
    // Logged with opcode -1 and the value in opt; an out-of-range index is logged but changes
    // nothing.
    record(e, -1, index, 0, value);
    if (index >= 0 && index < e->numParams)
        of(e)->values[static_cast<size_t>(index)] = value;
}

float getParameter(AEffect* e, VstInt32 index)
{
    if (index < 0 || index >= e->numParams)
        return 0.0f;
    return of(e)->values[static_cast<size_t>(index)];
}

void processReplacing(AEffect* e, float** inputs, float** outputs, VstInt32 frames)
{
    record(e, -2, 0, frames, 0.0f);
    // Remembers whether inputs came and which channel pointers, for tests on an instrument's
    // inputs.
    gLog.lastInputsNull = inputs == nullptr;
    gLog.lastInputs[0] = inputs != nullptr ? inputs[0] : nullptr;
    gLog.lastInputs[1] = inputs != nullptr ? inputs[1] : nullptr;
    // With time info from the host, the left channel is 0.25 and the right is rightLevel; without
    // it both are -1, so the audio shows whether time info arrived.
    auto* time = reinterpret_cast<VstTimeInfo*>(of(e)->host(e, audioMasterGetTime, 0, 0x602, nullptr, 0.0f));
    const float level = time != nullptr ? 0.25f : -1.0f;
    const float right = time != nullptr ? of(e)->rightLevel : -1.0f;
    for (int i = 0; i < frames; ++i) {
        outputs[0][i] = level;
        outputs[1][i] = right;
    }
}

// Items without '=' are skipped and a repeated key keeps its last value, so "params=4,x,params=5"
// gives params=5.
std::map<std::string, std::string> configuration()
{
    std::map<std::string, std::string> values;
    const char* text = std::getenv("TW_FAKE_VST2");
    std::string rest = text != nullptr ? text : "";
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        const std::string item = rest.substr(0, comma);
        // With no further comma the rest is emptied, which ends the loop.
        rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
        const auto eq = item.find('=');
        if (eq != std::string::npos)
            values[item.substr(0, eq)] = item.substr(eq + 1);
    }
    return values;
}

} // namespace

FAKE_EXPORT FakeVst2Log* fakeVst2Log() { return &gLog; }

FAKE_EXPORT void tinewoodOriginalLibrary(const char* installedPath)
{
    gLog.originalLibrary = installedPath ? installedPath : "";
}

FAKE_EXPORT AEffect* VSTPluginMain(audioMasterCallback host)
{
    // The host's version is asked first; an answer of 0 gets no instance before configuration is
    // even read.
    if (host(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f) == 0)
        return nullptr;
    auto config = configuration();
    auto get = [&](const char* key, const char* fallback) {
        auto it = config.find(key);
        return it != config.end() ? it->second : std::string(fallback);
    };
    // Declining returns null without creating an instance, so instancesCreated is unchanged.
    if (get("decline", "0") == "1")
        return nullptr;
    auto* self = new FakeInstance();
    self->serial = ++gLog.instancesCreated;
    self->host = host;
    const int params = std::atoi(get("params", "3").c_str());
    self->values.assign(static_cast<size_t>(params), 0.0f);
    // Starting values cycle 0.0, 0.1 … 0.9, so parameter 12 starts at 0.2.
    for (int i = 0; i < params; ++i)
        self->values[static_cast<size_t>(i)] = 0.1f * static_cast<float>(i % 10);
    self->longNames = get("longnames", "1") == "1";
    self->display = get("display", "1") == "1";
    self->rect = get("rect", "1") == "1";
    self->chunk = get("chunk", "fake-chunk");
    self->vendor = get("vendor", "");
    self->product = get("product", "");
    self->shortName = get("shortname", "");
    self->growth = std::atoi(get("grow", "0").c_str());
    self->acceptsChunks = get("accept", "1") == "1";
    self->editorDescriptor = std::atoi(get("editorfd", "-1").c_str());
    self->rightLevel = static_cast<float>(std::atof(get("right", "0.25").c_str()));
    AEffect& e = self->effect;
    e.magic = kEffectMagic;
    e.dispatcher = dispatch;
    e.setParameter = setParameter;
    e.getParameter = getParameter;
    e.processReplacing = processReplacing;
    e.numParams = params;
    e.numOutputs = 2;
    // numInputs doubles as the MIDI switch: an instance without MIDI has inputs (an effect's shape).
    e.numInputs = get("midi", "1") == "1" ? 0 : 2;
    // Every instance can replace and uses chunks; synth is on and editor off unless configured
    // otherwise.
    e.flags = effFlagsCanReplacing | effFlagsProgramChunks | (get("synth", "1") == "1" ? effFlagsIsSynth : 0) |
              (get("editor", "0") == "1" ? effFlagsHasEditor : 0);
    e.uniqueID = fourCharCode('T', 'W', 'D', '4');
    e.object = self;
    char product[64] = {};
    // Asked once the instance is built, and stored only when the host answers non-zero.
    if (host(nullptr, audioMasterGetProductString, 0, 0, product, 0.0f) != 0)
        gLog.hostProduct = product;
    return &e;
}
