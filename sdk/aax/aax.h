#pragma once
// Our own AAX-style plug-in interface: just the classes, records and calls that the AAX wrapper
// (wrappers/aax) is written against, with the host's side as abstract interfaces that a host (here:
// the test harness in tests/aax) implements. It is not the AAX SDK and is not binary compatible with
// it: no AAX host can load a library built on it.
//
// Plug-in side (implemented here): parameters with their tapers and displays, the parameter manager,
// the effect-parameters base class with its chunk and initialisation hooks, the instrument base class
// with its render context, component description and process procedure, and the GUI base class.
// Host side (abstract here): the controller, the MIDI and transport nodes, the view container, the
// effect descriptor and the collection.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace aax {

using AAX_Result = std::int32_t;
using CTypeID = std::uint32_t; // a four-character code, its first character in the top byte

inline constexpr AAX_Result kResultSuccess = 0;
inline constexpr AAX_Result kResultNoSuchParameter = -20001;
inline constexpr AAX_Result kResultNullObject = -20004;
inline constexpr AAX_Result kResultInvalidChunkIndex = -20006;
inline constexpr AAX_Result kResultInvalidChunkID = -20007;
inline constexpr AAX_Result kResultChunkTooLarge = -20008;
inline constexpr AAX_Result kResultMalformedChunk = -20026; // a chunk the plug-in could not take

constexpr CTypeID fourCC(char a, char b, char c, char d)
{
    return (static_cast<CTypeID>(static_cast<unsigned char>(a)) << 24) |
           (static_cast<CTypeID>(static_cast<unsigned char>(b)) << 16) |
           (static_cast<CTypeID>(static_cast<unsigned char>(c)) << 8) | static_cast<CTypeID>(static_cast<unsigned char>(d));
}

// Stem formats: the low 12 bits hold the channel count.
inline constexpr std::int32_t kStemFormatMono = 1;
inline constexpr std::int32_t kStemFormatStereo = 0x10002;
constexpr int channelCountOf(std::uint32_t stemFormat) { return static_cast<int>(stemFormat & 0xFFF); }

// Plug-in categories of an effect descriptor.
inline constexpr std::uint32_t kCategorySoftwareInstrument = 0x800;
inline constexpr std::uint32_t kCategoryEffect = 0x2000;

// Parameter types.
inline constexpr int kParameterTypeDiscrete = 0;
inline constexpr int kParameterTypeContinuous = 1;

class AAX_CEffectParameters;

// ---- Host side: the controller of one plug-in instance ----

class Controller {
public:
    virtual ~Controller() = default;
    virtual AAX_Result sampleRate(float* rate) const = 0;
    virtual AAX_Result outputStemFormat(std::int32_t* format) const = 0;
    // The plug-in asks for a parameter change (automation it made itself). The host applies it when it
    // likes by calling effect.updateParameterNormalizedValue(id, value).
    virtual void postSetValue(AAX_CEffectParameters& effect, const char* id, double value) = 0;
    // A parameter took a new value (after updateParameterNormalizedValue).
    virtual void parameterChanged(const char* id, double value) = 0;
    // Gestures on a parameter.
    virtual void touched(const char* id) = 0;
    virtual void released(const char* id) = 0;
};

// ---- Parameters ----

template <class T>
class TaperDelegate {
public:
    virtual ~TaperDelegate() = default;
    virtual std::unique_ptr<TaperDelegate> clone() const = 0;
    virtual double normalize(T value) const = 0;
    virtual T realize(double normalized) const = 0;
};

// Linear between minimum and maximum; the normalized value is clamped to 0..1.
template <class T, int RealPrecision = 0>
class AAX_CLinearTaperDelegate : public TaperDelegate<T> {
public:
    AAX_CLinearTaperDelegate(T minimum, T maximum) : minimum_(minimum), maximum_(maximum) {}
    std::unique_ptr<TaperDelegate<T>> clone() const override { return std::make_unique<AAX_CLinearTaperDelegate>(*this); }
    double normalize(T value) const override
    {
        const double span = static_cast<double>(maximum_) - static_cast<double>(minimum_);
        return span != 0.0 ? clamp01((static_cast<double>(value) - static_cast<double>(minimum_)) / span) : 0.0;
    }
    T realize(double normalized) const override
    {
        return static_cast<T>(static_cast<double>(minimum_) +
                              clamp01(normalized) * (static_cast<double>(maximum_) - static_cast<double>(minimum_)));
    }

private:
    static double clamp01(double x) { return x >= 0.0 ? (x <= 1.0 ? x : 1.0) : 0.0; } // NaN → 0
    T minimum_;
    T maximum_;
};

// Off below one half, on from one half.
template <class T>
class AAX_CBinaryTaperDelegate : public TaperDelegate<T> {
public:
    std::unique_ptr<TaperDelegate<T>> clone() const override { return std::make_unique<AAX_CBinaryTaperDelegate>(*this); }
    double normalize(T value) const override { return value ? 1.0 : 0.0; }
    T realize(double normalized) const override { return static_cast<T>(normalized >= 0.5); }
};

template <class T>
class DisplayDelegate {
public:
    virtual ~DisplayDelegate() = default;
    virtual std::unique_ptr<DisplayDelegate> clone() const = 0;
    virtual std::string text(T value) const = 0;
};

// The value as a number with Precision decimals (C locale), with SpaceAfter blanks behind it.
template <class T, int Precision = 2, int SpaceAfter = 0>
class AAX_CNumberDisplayDelegate : public DisplayDelegate<T> {
public:
    std::unique_ptr<DisplayDelegate<T>> clone() const override { return std::make_unique<AAX_CNumberDisplayDelegate>(*this); }
    std::string text(T value) const override;
};

template <class T>
class AAX_CBinaryDisplayDelegate : public DisplayDelegate<T> {
public:
    AAX_CBinaryDisplayDelegate(std::string falseText, std::string trueText)
        : falseText_(std::move(falseText)), trueText_(std::move(trueText))
    {
    }
    std::unique_ptr<DisplayDelegate<T>> clone() const override { return std::make_unique<AAX_CBinaryDisplayDelegate>(*this); }
    std::string text(T value) const override { return value ? trueText_ : falseText_; }

private:
    std::string falseText_;
    std::string trueText_;
};

std::string formatFixed(double value, int decimals); // C locale

template <class T, int Precision, int SpaceAfter>
std::string AAX_CNumberDisplayDelegate<T, Precision, SpaceAfter>::text(T value) const
{
    return formatFixed(static_cast<double>(value), Precision) + std::string(SpaceAfter, ' ');
}

class AAX_CParameterManager;

// A parameter as the platform sees it, whatever its value type.
class Parameter {
public:
    Parameter(std::string identifier, std::string name, bool automatable)
        : identifier_(std::move(identifier)), name_(std::move(name)), automatable_(automatable)
    {
    }
    virtual ~Parameter() = default;
    Parameter(const Parameter&) = delete;
    Parameter& operator=(const Parameter&) = delete;

    const std::string& identifier() const { return identifier_; }
    const std::string& name() const { return name_; }
    bool automatable() const { return automatable_; }
    int numberOfSteps() const { return steps_; }
    void setNumberOfSteps(int steps) { steps_ = steps; }
    int type() const { return type_; }
    void setType(int type) { type_ = type; }

    virtual double normalizedValue() const = 0;
    virtual double normalizedDefaultValue() const = 0;
    virtual std::string valueText() const = 0;
    // The platform sets the value (host automation, the host's controls, or a change the plug-in posted).
    virtual void updateNormalizedValue(double normalized) = 0;

protected:
    // Tells the host that the value changed.
    void announce(double normalized) const;

private:
    friend class AAX_CParameterManager;
    std::string identifier_;
    std::string name_;
    bool automatable_;
    int steps_ = 128;
    int type_ = kParameterTypeContinuous;
    const AAX_CParameterManager* manager_ = nullptr;
};

// A parameter with a value of type T (float or bool), readable from any thread.
template <class T>
class AAX_CParameter : public Parameter {
public:
    AAX_CParameter(std::string identifier, std::string name, T defaultValue, const TaperDelegate<T>& taper,
                   const DisplayDelegate<T>& display, bool automatable)
        : Parameter(std::move(identifier), std::move(name), automatable), default_(defaultValue), value_(defaultValue),
          taper_(taper.clone()), display_(display.clone())
    {
    }

    T value() const { return value_.load(std::memory_order_relaxed); }
    T defaultValue() const { return default_; }
    double normalizedValue() const override { return taper_->normalize(value()); }
    double normalizedDefaultValue() const override { return taper_->normalize(default_); }
    std::string valueText() const override { return display_->text(value()); }
    // Stores the value when it differs from the current one and tells the host.
    void updateNormalizedValue(double normalized) override
    {
        const T next = taper_->realize(normalized);
        if (next == value())
            return;
        value_.store(next, std::memory_order_relaxed);
        announce(taper_->normalize(next));
    }

private:
    T default_;
    std::atomic<T> value_;
    std::unique_ptr<TaperDelegate<T>> taper_;
    std::unique_ptr<DisplayDelegate<T>> display_;
};

// The parameters of one effect-parameters object, in the order they were added; owns them.
class AAX_CParameterManager {
public:
    AAX_CParameterManager() = default;
    AAX_CParameterManager(const AAX_CParameterManager&) = delete;
    AAX_CParameterManager& operator=(const AAX_CParameterManager&) = delete;

    // Takes ownership. Refuses (−20001) a null parameter or an identifier that is already taken.
    AAX_Result addParameter(Parameter* parameter);
    Parameter* find(const std::string& identifier) const;
    int count() const { return static_cast<int>(parameters_.size()); }
    Parameter* at(int index) const;

private:
    friend class AAX_CEffectParameters;
    friend class Parameter;
    Controller* controller_ = nullptr;
    std::vector<std::unique_ptr<Parameter>> parameters_;
};

// ---- State chunks ----

// A chunk as it travels between host and plug-in: a 56-byte header, then dataSize bytes. A host that
// asks GetChunk provides room for the header plus the size GetChunkSize reported.
struct PlugInChunk {
    std::int32_t dataSize; // bytes from `data` on
    std::int32_t version;
    CTypeID manufacturerID;
    CTypeID productID;
    CTypeID plugInID;
    CTypeID chunkID;
    unsigned char name[32]; // zero-terminated
    unsigned char data[1];
};
inline constexpr std::size_t kChunkHeaderSize = 56;
static_assert(offsetof(PlugInChunk, chunkID) == 20 && offsetof(PlugInChunk, name) == 24);
static_assert(offsetof(PlugInChunk, data) == kChunkHeaderSize);

// ---- The effect-parameters object ----

class AAX_CEffectParameters {
public:
    AAX_CEffectParameters() = default;
    virtual ~AAX_CEffectParameters() = default;
    AAX_CEffectParameters(const AAX_CEffectParameters&) = delete;
    AAX_CEffectParameters& operator=(const AAX_CEffectParameters&) = delete;

    // Platform: connects the object to its controller and runs the initialisation hook once.
    AAX_Result initialize(Controller* controller);
    Controller* controller() const { return manager_.controller_; }
    AAX_CParameterManager& parameterManager() { return manager_; }
    const AAX_CParameterManager& parameterManager() const { return manager_; }

    // Plug-in: asks the host to set a parameter (the value comes back through
    // updateParameterNormalizedValue), or marks a gesture. −20001 for an unknown identifier.
    AAX_Result setParameterNormalizedValue(const char* identifier, double value);
    AAX_Result touchParameter(const char* identifier);
    AAX_Result releaseParameter(const char* identifier);

    // Platform: sets a parameter's value. −20001 for an unknown identifier.
    AAX_Result updateParameterNormalizedValue(const char* identifier, double value);

    // The initialisation hook.
    virtual AAX_Result createParameters() { return kResultSuccess; }

    // State chunks; the defaults publish none.
    virtual AAX_Result GetChunkIDFromIndex(std::int32_t index, CTypeID* chunkID);
    virtual AAX_Result GetChunkSize(CTypeID chunkID, std::uint32_t* size);
    virtual AAX_Result GetChunk(CTypeID chunkID, PlugInChunk* chunk);
    virtual AAX_Result SetChunk(CTypeID chunkID, const PlugInChunk* chunk);

private:
    AAX_Result gesture(const char* identifier, void (Controller::*tell)(const char*));
    AAX_CParameterManager manager_;
};

// ---- Host side: the nodes of a render context ----

// One MIDI packet of a block.
struct MidiPacket {
    std::uint32_t timestamp; // frame offset within the block
    std::uint32_t length; // bytes of data in use
    unsigned char data[4]; // status and data bytes
    unsigned char immediate; // non-zero: play at once
    unsigned char padding[3];
};
static_assert(sizeof(MidiPacket) == 16 && offsetof(MidiPacket, immediate) == 12);

struct MidiStream {
    std::uint32_t packetCount;
    const MidiPacket* packets;
};

class MidiNode {
public:
    virtual ~MidiNode() = default;
    virtual const MidiStream* packets() const = 0;
};

class Transport {
public:
    virtual ~Transport() = default;
    virtual AAX_Result isPlaying(bool* playing) const = 0;
    virtual AAX_Result currentTempo(double* beatsPerMinute) const = 0;
};

class TransportNode {
public:
    virtual ~TransportNode() = default;
    virtual const Transport* transport() const = 0; // null when the host has none
};

class AAX_CInstrumentParameters;

// What the process procedure gets for one instance and one block: pointer-sized fields.
struct RenderContext {
    float* const* inputs; // 0: input channel buffers
    float* const* outputs; // 1: output channel buffers
    const std::int32_t* bufferLength; // 2: frames in this block
    const void* reserved3;
    const MidiNode* inputMidi; // 4: null when the component has no input MIDI node
    const void* reserved5;
    const TransportNode* transport; // 6: null when the component has no transport node
    const void* reserved7to21[15];
    AAX_CInstrumentParameters* effect; // 22: the instance's effect-parameters object
};
static_assert(offsetof(RenderContext, bufferLength) == 2 * sizeof(void*));
static_assert(offsetof(RenderContext, inputMidi) == 4 * sizeof(void*));
static_assert(offsetof(RenderContext, transport) == 6 * sizeof(void*));
static_assert(offsetof(RenderContext, effect) == 22 * sizeof(void*));

// Renders a batch of instances, contexts [begin, end).
using ProcessProcedure = void (*)(RenderContext* const* begin, RenderContext* const* end);

// Settings of one instrument-style component.
struct AlgorithmDescription {
    bool globalMidiNode = false;
    std::string globalMidiNodeName = "GlobalMIDI";
    std::uint32_t globalMidiChannelMask = 0xFFFF;
    bool inputMidiNode = false;
    std::string inputMidiNodeName = "InputMIDI";
    std::uint32_t inputMidiChannelMask = 0xFFFF;
    std::int32_t extraInputMidiNodes = 0;
    bool transportNode = false;
    std::int32_t meterCount = 0;
    const CTypeID* meterIDs = nullptr;
    std::int32_t privateDataCount = 0;
    std::int32_t inputStemFormat = kStemFormatMono;
    std::int32_t outputStemFormat = kStemFormatMono;
    bool hostMadeEditor = false;
    bool property60 = true; // handed to the platform as property 60
    CTypeID manufacturerID = fourCC('n', 'o', 'n', 'e');
    CTypeID productID = fourCC('n', 'o', 'n', 'e');
    CTypeID plugInID = fourCC('n', 'o', 'n', 'e');
};

class AAX_CEffectGUI;
using CreateEffectParametersProcedure = AAX_CEffectParameters* (*)();
using CreateGUIProcedure = AAX_CEffectGUI* (*)();

// Host side: one effect being described.
class EffectDescriptor {
public:
    virtual ~EffectDescriptor() = default;
    virtual AAX_Result addName(const char* name) = 0;
    virtual AAX_Result addCategory(std::uint32_t category) = 0;
    virtual AAX_Result addComponent(const AlgorithmDescription& description, ProcessProcedure process) = 0;
    // Procedure id 0.
    virtual AAX_Result addEffectParametersProcedure(CreateEffectParametersProcedure create) = 0;
    // Procedure id 1.
    virtual AAX_Result addGUIProcedure(CreateGUIProcedure create) = 0;
};

// Host side: everything a plug-in library describes.
class Collection {
public:
    virtual ~Collection() = default;
    virtual EffectDescriptor* newDescriptor() = 0; // null when none can be made
    virtual AAX_Result addEffect(const char* bundleIdentifier, EffectDescriptor* descriptor) = 0;
    virtual AAX_Result setManufacturerName(const char* name) = 0;
    virtual AAX_Result addPackageName(const char* name) = 0;
    virtual AAX_Result setPackageVersion(std::uint32_t version) = 0;
};

// An instrument-style effect-parameters object: its components render through processProcedure,
// which calls renderAudio of each instance.
class AAX_CInstrumentParameters : public AAX_CEffectParameters {
public:
    virtual void renderAudio(RenderContext* context) {}

    // Adds one component with these settings, rendered by processProcedure.
    static AAX_Result describe(EffectDescriptor& descriptor, const AlgorithmDescription& description);
    static void processProcedure(RenderContext* const* begin, RenderContext* const* end);
};

// ---- Editor ----

struct ViewSize {
    float vert; // height
    float horz; // width
};

inline constexpr std::int32_t kViewContainerNone = 0;
inline constexpr std::int32_t kViewContainerWindow = 1; // a native window
inline constexpr std::int32_t kViewContainerHostDrawn = 2; // no native window
inline constexpr std::int32_t kViewContainerChildWindow = 3; // a native child window

// Host side: the host's window for one editor.
class ViewContainer {
public:
    virtual ~ViewContainer() = default;
    virtual std::int32_t type() const = 0;
    virtual void* nativeView() const = 0;
    virtual AAX_Result setViewSize(const ViewSize& size) = 0;
};

class AAX_CEffectGUI {
public:
    AAX_CEffectGUI() = default;
    virtual ~AAX_CEffectGUI() = default;
    AAX_CEffectGUI(const AAX_CEffectGUI&) = delete;
    AAX_CEffectGUI& operator=(const AAX_CEffectGUI&) = delete;

    // Platform: links the GUI to the effect-parameters object of the same instance and lets it make
    // its contents.
    void initialize(AAX_CEffectParameters* effect);
    // Platform: gives the GUI a container (openEditor runs) or takes it away, with null (closeEditor runs).
    void setViewContainer(ViewContainer* container);

    AAX_CEffectParameters* effectParameters() const { return effect_; }
    ViewContainer* viewContainer() const { return container_; }

    virtual AAX_Result getViewSize(ViewSize* size) const { return kResultNullObject; }
    virtual void createViewContents() {}
    virtual void openEditor() {}
    virtual void closeEditor() {}
    // Platform: called on the GUI's thread about every 20 to 50 ms while the GUI has a view container,
    // so that a view which has no event loop of its own can draw and take input.
    virtual void idle() {}

private:
    AAX_CEffectParameters* effect_ = nullptr;
    ViewContainer* container_ = nullptr;
};

// The one entry a plug-in library built on this interface exports: describes its effects into the
// host's collection (0 on success, else a negative result).
using DescribeEffectsEntry = AAX_Result (*)(Collection* collection);
inline constexpr const char* kDescribeEffectsEntryName = "AAXDescribeEffects";

} // namespace aax
