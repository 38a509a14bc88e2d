#pragma once
// The wrapper's class factory: one instrument class whose instances are GenericVst3Plugin objects.

#include "wrappers/vst3/vst3_sdk.h"

#include <array>
#include <string>

namespace vst3wrap {

// The 16 bytes of the class identifier for a VST 2 unique id and a product display name: the ASCII
// codes of "VST", the four characters of the id and the first nine characters of the name in lower
// case (a shorter name is padded with zero bytes), as a COM-compatible GUID whose registry form reads
// those 32 hexadecimal digits in order.
std::array<unsigned char, 16> makePluginClassId(const char uniqueId[4], const std::string& displayName);

// The process-wide factory, built on the first call; every call adds one reference. Any thread.
Steinberg::IPluginFactory* pluginFactory();

} // namespace vst3wrap
