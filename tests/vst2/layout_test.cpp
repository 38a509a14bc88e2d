// Our VST 2 records against fst's independent description of them, which Linux hosts are built
// against: every field offset, size, signature and constant both describe must agree.

#include "tests/vst2/layout_facts.h"

#include <gtest/gtest.h>

#include <string>

namespace {

long sizeOf(const layout::Facts& sizes, const std::string& record)
{
    return std::stol(sizes.at(record));
}

TEST(Vst2Layout, EverySharedFieldAndConstantMatchesFst)
{
    const layout::Facts ours = layout::ourFacts();
    const layout::Facts fst = layout::fstFacts();
    ASSERT_GT(fst.size(), 150u) << "the fact list should cover the records and opcodes";
    EXPECT_EQ(ours.size(), fst.size()) << "both sides must state the same facts";
    for (const auto& [key, value] : fst) {
        const auto found = ours.find(key);
        ASSERT_NE(found, ours.end()) << key;
        EXPECT_EQ(found->second, value) << key;
    }
}

TEST(Vst2Layout, RecordsWhereFstLeavesLessRoomAreSupersets)
{
    const layout::Facts ours = layout::ourDeliberateDifferences();
    const layout::Facts fst = layout::fstDeliberateDifferences();
    // fst stops the effect record after processDoubleReplacing; plug-ins built the usual way carry 56
    // more bytes, which hosts never read.
    EXPECT_EQ(sizeOf(ours, "AEffect"), 192);
    EXPECT_GE(sizeOf(ours, "AEffect"), sizeOf(fst, "AEffect"));
    // fst declares a flexible pointer array; ours declares two slots, as senders allocate.
    EXPECT_EQ(sizeOf(ours, "VstEvents"), sizeOf(fst, "VstEvents") + 2 * 8);
    // Pin records: plug-ins may clear 48 bytes beyond the 80 fst knows, so hosts allocate 128.
    EXPECT_EQ(sizeOf(ours, "VstPinProperties"), sizeOf(fst, "VstPinProperties") + 48);
    // fst guesses two fields of its own before samplesToNextClock and puts the SMPTE fields after
    // flags; we read no further than flags, so a host's fst-sized record is never overrun.
    EXPECT_LE(sizeOf(ours, "VstTimeInfo"), sizeOf(fst, "VstTimeInfo"));
}

TEST(Vst2Layout, NamesWeWriteFitTheBuffersFstHostsProvide)
{
    const layout::Facts ours = layout::ourDeliberateDifferences();
    const layout::Facts fst = layout::fstDeliberateDifferences();
    // fst counts the program name's terminator in its limit; we count characters.
    EXPECT_EQ(sizeOf(ours, "kVstMaxProgNameLen") + 1, sizeOf(fst, "kVstMaxProgNameLen"));
    // fst hosts hand out 128-byte name buffers; we write at most our limit and a terminator.
    EXPECT_LT(sizeOf(ours, "kVstMaxVendorStrLen"), sizeOf(fst, "kVstMaxVendorStrLen"));
    EXPECT_LT(sizeOf(ours, "kVstMaxProductStrLen"), sizeOf(fst, "kVstMaxProductStrLen"));
}

} // namespace
