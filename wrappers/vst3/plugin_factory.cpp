/*
 * Serves the module's one instrument class to hosts as a VST 3 class factory. pluginFactory hands
 * out a single process-wide PluginFactory whose info methods all describe that class, identified
 * by the id makePluginClassId derives from the four-byte unique id and the product name.
 * createInstance checks the requested class id against it, builds a GenericVst3Plugin and returns
 * the interface the host asked for.
 */
#include "wrappers/vst3/plugin_factory.h"

#include "platform/host_barrier.h"
#include "wrappers/vst3/generic_vst3_plugin.h"

#include <atomic>
#include <cctype>
#include <cstring>

namespace vst3wrap {

namespace {

constexpr const char* kVendor = "Quillory";
constexpr const char* kUrl = "https://www.quillory.com";
constexpr const char* kEmail = "mailto:support@quillory.com";
constexpr const char* kProductName = "Tinewood";
constexpr char kUniqueId[4] = {'T', 'W', 'D', '4'};
constexpr const char* kCategory = "Audio Module Class";
constexpr const char* kSubCategories = "Instrument";
constexpr const char* kVersion = "4";
constexpr const char* kSdkVersion = "VST 3.6.7";

FUnknown* createGenericVst3Plugin(void*)
{
    // The cast goes through IAudioProcessor so that the FUnknown pointer handed back is that
    // interface's base, one definite path among the plug-in's several interface bases.
    return static_cast<IAudioProcessor*>(new GenericVst3Plugin());
}

// Copies at most capacity - 1 bytes, then always terminates; each byte becomes the code unit of
// the same value, so only single-byte text widens faithfully. With capacity 4, "VST 3.6.7" becomes
// "VST".
void widenInto(const char* text, char16* out, size_t capacity)
{
    size_t i = 0;
    for (; i + 1 < capacity && text[i] != 0; ++i)
        out[i] = static_cast<char16>(static_cast<unsigned char>(text[i]));
    out[i] = 0;
}

class PluginFactory : public IPluginFactory3 {
public:
    PluginFactory()
    {
        const auto id = makePluginClassId(kUniqueId, kProductName);
        std::memcpy(classId_, id.data(), sizeof classId_);
    }

    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override
    {
        if (FUnknownPrivate::iidEqual(iid, IPluginFactory3::iid) ||
            FUnknownPrivate::iidEqual(iid, IPluginFactory2::iid) ||
            FUnknownPrivate::iidEqual(iid, IPluginFactory::iid) || FUnknownPrivate::iidEqual(iid, FUnknown::iid)) {
            addRef();
            *obj = static_cast<IPluginFactory3*>(this);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    // The factory lives for the whole process; the count is kept for hosts that check it.
    uint32 PLUGIN_API addRef() override { return ++references_; }
    // Reaching zero frees nothing, because the factory is a function-local static in
    // pluginFactory.
    uint32 PLUGIN_API release() override { return --references_; }

    tresult PLUGIN_API getFactoryInfo(PFactoryInfo* info) override
    {
        if (info == nullptr)
            return kInvalidArgument;
        *info = PFactoryInfo(kVendor, kUrl, kEmail, PFactoryInfo::kUnicode);
        return kResultOk;
    }
    int32 PLUGIN_API countClasses() override { return 1; }
    tresult PLUGIN_API getClassInfo(int32 index, PClassInfo* info) override
    {
        if (info == nullptr || index != 0)
            return kInvalidArgument;
        *info = PClassInfo(classId_, PClassInfo::kManyInstances, kCategory, kProductName);
        return kResultOk;
    }
    tresult PLUGIN_API getClassInfo2(int32 index, PClassInfo2* info) override
    {
        if (info == nullptr || index != 0)
            return kInvalidArgument;
        *info = PClassInfo2(classId_, PClassInfo::kManyInstances, kCategory, kProductName, 0, kSubCategories,
                            "", kVersion, kSdkVersion);
        return kResultOk;
    }
    tresult PLUGIN_API getClassInfoUnicode(int32 index, PClassInfoW* info) override
    {
        if (info == nullptr || index != 0)
            return kInvalidArgument;
        *info = PClassInfoW();
        std::memcpy(info->cid, classId_, sizeof(TUID));
        info->cardinality = PClassInfo::kManyInstances;
        std::strncpy(info->category, kCategory, sizeof info->category - 1);
        widenInto(kProductName, info->name, PClassInfo::kNameSize);
        info->classFlags = 0;
        std::strncpy(info->subCategories, kSubCategories, sizeof info->subCategories - 1);
        info->vendor[0] = 0;
        widenInto(kVersion, info->version, PClassInfo2::kVersionSize);
        widenInto(kSdkVersion, info->sdkVersion, PClassInfo2::kVersionSize);
        return kResultOk;
    }
    tresult PLUGIN_API createInstance(FIDString cid, FIDString iid, void** obj) override
    {
        if (obj == nullptr)
            return kInvalidArgument;
        *obj = nullptr;
        // A missing id or a class id other than this factory's one class answers kNoInterface with
        // *obj already null.
        if (cid == nullptr || iid == nullptr || std::memcmp(cid, classId_, sizeof(TUID)) != 0)
            return kNoInterface;
        // A new plug-in allocates its event storage at once: a failure answers the host, not unwinds.
        FUnknown* instance =
            platform::answerOrFailure<FUnknown*>(nullptr, [] { return createGenericVst3Plugin(nullptr); });
        if (instance == nullptr)
            return kOutOfMemory;
        // A successful query adds the host's reference; release then drops the creation reference,
        // so on failure the instance is freed and on success the host's reference alone keeps it.
        const tresult result = instance->queryInterface(iid, obj);
        instance->release();
        if (result != kResultOk) {
            *obj = nullptr;
            return kNoInterface;
        }
        return kResultOk;
    }
    tresult PLUGIN_API setHostContext(FUnknown* context) override { return kResultOk; }

private:
    TUID classId_{};
    std::atomic<uint32> references_{0};
};

} // namespace

// The unique id's four bytes follow the three letters at bytes 3..6, and at most nine lowercased
// name characters fill bytes 7..15; an eight-character name such as the product's leaves byte 15
// zero, and a longer one is cut after nine.
std::array<unsigned char, 16> makePluginClassId(const char uniqueId[4], const std::string& displayName)
{
    unsigned char text[16] = {'V', 'S', 'T'};
    std::memcpy(text + 3, uniqueId, 4);
    for (size_t i = 0; i < 9 && i < displayName.size(); ++i)
        text[7 + i] = static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(displayName[i])));
    // The 32 digits as four 32-bit words, laid out as a COM GUID: the first word from its lowest
    // byte, the second as two 16-bit halves (high half first) each from its lowest byte, the third and
    // fourth words from their highest byte.
    std::array<unsigned char, 16> id{};
    const unsigned char* w = text;
    // Bytes 0..3 of the text end up reversed, so id[3] holds the leading 'V', and the two pairs at
    // 4..7 swap within each pair.
    id[0] = w[3]; id[1] = w[2]; id[2] = w[1]; id[3] = w[0];
    id[4] = w[5]; id[5] = w[4]; id[6] = w[7]; id[7] = w[6];
    for (int i = 8; i < 16; ++i)
        id[static_cast<size_t>(i)] = w[i];
    return id;
}

IPluginFactory* pluginFactory()
{
    static PluginFactory factory;
    // Each call adds a reference for the host to release, while the static object itself is never
    // destroyed before the process ends.
    factory.addRef();
    return &factory;
}

} // namespace vst3wrap
