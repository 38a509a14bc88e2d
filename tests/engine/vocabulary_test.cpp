// The engine's vocabulary keeps its numbers: scripts, stored texts, saved states and the hosts send
// and store them, so a name may never come to mean another number.

#include "engine/vocabulary.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>

namespace {

// Pairs a constant's spelled name with its actual value and the number it must keep; the name
// labels a failure.
struct Code {
    const char* name;
    std::int64_t value;
    std::int64_t expected;
};

// Stringizes the constant for the failure message and widens it to 64 bits, so that enumerators
// and integer constants of any width compare in the same way.
#define TW_CODE(name, expected) Code{#name, static_cast<std::int64_t>(name), expected}

// Checks every entry and does not stop at the first mismatch, so a single run reports every
// changed code.
void expectCodes(std::initializer_list<Code> codes)
{
    for (const Code& code : codes)
        EXPECT_EQ(code.value, code.expected) << code.name;
}

TEST(Vocabulary, OnOffParameterId)
{
    // 65535 is 0xFFFF, the largest unsigned 16-bit value.
    expectCodes({TW_CODE(kOnOffParameterId, 65535)});
}

TEST(Vocabulary, CapabilityAndDispatchCodes)
{
    expectCodes({
        TW_CODE(kCapabilityMidiInput, 0),
        TW_CODE(kCapabilityMidiOutput, 1),
        TW_CODE(kCapabilityAudioInput, 2),
        TW_CODE(kCapabilityAudioOutput, 3),
        TW_CODE(kCapabilityAudioSend, 4),
        TW_CODE(kCapabilityRecorderTrigger, 5),
        TW_CODE(kCapabilityVoiceTimeSaver, 6),
        TW_CODE(kCapabilityTimeSaverRecord, 7),
        TW_CODE(kCapabilitySyncInput, 8),
        TW_CODE(kCapabilityMasterSync, 9),
        TW_CODE(kCapabilityMultimodeFilter, 10),
        TW_CODE(kCapabilityWrappedEffects, 11),
        TW_CODE(kCapabilityCanStopVoice, 12),
        TW_CODE(kCapabilityWakeUp, 13),
        TW_CODE(kCapabilityWrapModule, 14),
        TW_CODE(kCapabilityWrapPreset, 15),
        TW_CODE(kCapabilityProxyDeclaration, 16),
        TW_CODE(kCapabilityPointer, 17),
        TW_CODE(kCapabilityModuleMode, 18),
        TW_CODE(kCapabilityDataBuffer, 19),
        TW_CODE(kCapabilityProxyModulator, 20),
        TW_CODE(kCapabilityProxyPolyModulator, 21),
        TW_CODE(kCapabilityProxyMultiModulator, 22),
        TW_CODE(kCapabilityProxyMixedModulator, 23),
        TW_CODE(kCapabilityMultiPointer, 24),
        TW_CODE(kCapabilityDisplayBuffer, 25),
        TW_CODE(kCapabilityGenericData, 26),
    });
}

TEST(Vocabulary, SpecialRequests)
{
    // The numbering has gaps, from 6 to 9 and from 11 to 1000, and the codes are pinned as they
    // are, gaps included.
    expectCodes({
        TW_CODE(kRequestLoadState, 0),
        TW_CODE(kRequestSaveState, 1),
        TW_CODE(kRequestSetParameter, 2),
        TW_CODE(kRequestGetParameter, 3),
        TW_CODE(kRequestResetGraph, 4),
        TW_CODE(kRequestModuleId, 5),
        TW_CODE(kRequestParameterId, 6),
        TW_CODE(kRequestReports, 9),
        TW_CODE(kRequestAttachLuaState, 10),
        TW_CODE(kRequestParameterController, 11),
        TW_CODE(kRequestRegisterSubSynth, 1000),
        TW_CODE(kRequestSetGraphCreation, 1001),
        TW_CODE(kRequestDataBuffer, 1002),
        TW_CODE(kRequestDisplayBuffer, 1003),
        TW_CODE(kRequestGenericData, 1004),
    });
}

TEST(Vocabulary, MessageKinds)
{
    // Parameter event kinds and GUI message kinds are separate sets that both use 1 and 2, so a
    // value has a meaning only within its own set.
    expectCodes({
        TW_CODE(kParameterEventNone, 0),
        TW_CODE(kParameterEventMidiValue, 1),
        TW_CODE(kParameterEventMidiFloat, 2),
        TW_CODE(kParameterEventText, 4),
        TW_CODE(kParameterEventValue, 7),
        TW_CODE(kGuiMessageInt, 1),
        TW_CODE(kGuiMessageFloat, 2),
        TW_CODE(kGuiMessageText, 3),
        TW_CODE(kGuiMessageIdleCall, 6),
    });
}

TEST(Vocabulary, ParameterListFlags)
{
    // Most flags are single bits. NotSaved, 0x05, is NotRead | NotWritten (0x01 | 0x04), and
    // DisplayOnly, 0x15, adds IgnoresEvents (0x10) to those two.
    expectCodes({
        TW_CODE(kParameterNotRead, 0x01),
        TW_CODE(kParameterNotWritten, 0x04),
        TW_CODE(kParameterHidden, 0x08),
        TW_CODE(kParameterIgnoresEvents, 0x10),
        TW_CODE(kParameterMarked, 0x20),
        TW_CODE(kParameterReportsText, 0x40),
        TW_CODE(kParameterNotSaved, 0x05),
        TW_CODE(kParameterDisplayOnly, 0x15),
    });
}

#undef TW_CODE

} // namespace
