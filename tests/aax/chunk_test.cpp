// The 'VST ' state chunk: its header, its size bound, and restoring it.

#include "tests/aax/aax_fixture.h"

#include <cstring>
#include <functional>

namespace aaxtest {
namespace {

using namespace vst2;

constexpr aax::CTypeID kVst = VSTAAXWrapper::kChunkID;

// The host's side of a save: asks for the size, then for the chunk into a buffer of header plus size.
struct SavedChunk {
    aax::AAX_Result sizeResult = 0;
    aax::AAX_Result chunkResult = 0;
    // The size GetChunkSize reported; the buffer gets this many bytes beyond the header, even if
    // the state changes before GetChunk.
    std::uint32_t reported = 0;
    // Filled with 0xEE before GetChunk, so any byte still 0xEE afterwards was not written.
    std::vector<unsigned char> bytes;
    // A view into bytes that stays valid only while the vector is not resized or reassigned.
    const aax::PlugInChunk* chunk() const { return reinterpret_cast<const aax::PlugInChunk*>(bytes.data()); }
};

// Runs the two host requests in order; between, when given, runs after the size request and before
// the chunk request, so a test can change the instance in that gap.
SavedChunk save(VSTAAXWrapper* wrapper, const std::function<void()>& between = {})
{
    SavedChunk saved;
    saved.sizeResult = wrapper->GetChunkSize(kVst, &saved.reported);
    if (between)
        between();
    saved.bytes.assign(aax::kChunkHeaderSize + saved.reported, 0xEE);
    saved.chunkResult = wrapper->GetChunk(kVst, reinterpret_cast<aax::PlugInChunk*>(saved.bytes.data()));
    return saved;
}

// Reads a little-endian 32-bit word; the caller must keep offset + 3 inside the vector, as
// operator[] does not check.
std::uint32_t readU32(const std::vector<unsigned char>& bytes, std::size_t offset)
{
    return static_cast<std::uint32_t>(bytes[offset]) | static_cast<std::uint32_t>(bytes[offset + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[offset + 2]) << 16 | static_cast<std::uint32_t>(bytes[offset + 3]) << 24;
}

// Index 0 yields the one ID; 1 and the negative index -1 are both out of range.
TEST_F(AaxTest, OneChunkIdAtIndexZero)
{
    VSTAAXWrapper* wrapper = makeWrapper();
    aax::CTypeID id = 0;
    EXPECT_EQ(wrapper->GetChunkIDFromIndex(0, &id), aax::kResultSuccess);
    EXPECT_EQ(id, aax::fourCC('V', 'S', 'T', ' '));
    EXPECT_EQ(wrapper->GetChunkIDFromIndex(1, &id), aax::kResultInvalidChunkIndex);
    EXPECT_EQ(wrapper->GetChunkIDFromIndex(-1, &id), aax::kResultInvalidChunkIndex);
}

TEST_F(AaxTest, TheChunkIsTheInstancesStateBehindTheHeader)
{
    VSTAAXWrapper* wrapper = makeWrapper("chunk=state-of-the-piano");
    const SavedChunk saved = save(wrapper);
    ASSERT_EQ(saved.sizeResult, aax::kResultSuccess);
    ASSERT_EQ(saved.chunkResult, aax::kResultSuccess);
    // S is the length of "state-of-the-piano". The reported size is 2·S + 131,072, here 36 +
    // 131,072 = 131,108, far more than the state needs.
    const std::uint32_t S = 18;
    EXPECT_EQ(saved.reported, 2 * S + 131072);

    const auto& b = saved.bytes;
    // The header is read as little-endian words: data size at offset 0, version at 4, then the
    // manufacturer, product and plug-in IDs at 8, 12 and 16.
    EXPECT_EQ(readU32(b, 0), S);
    EXPECT_EQ(readU32(b, 4), 1u);
    EXPECT_EQ(readU32(b, 8), aax::fourCC('O', 'R', 'V', ' '));
    EXPECT_EQ(readU32(b, 12), aax::fourCC('T', 'W', 'D', '4'));
    EXPECT_EQ(readU32(b, 16), aax::fourCC('O', 'R', 'V', 'N'));
    // The ID field at offset 20 is compared byte for byte rather than as a word, which pins its
    // byte order in memory.
    const unsigned char chunkIdBytes[] = {0x20, 0x54, 0x53, 0x56};
    EXPECT_EQ(std::memcmp(&b[20], chunkIdBytes, 4), 0);
    // The name field runs from offset 24 to 55; only "VST data" and its terminating zero, 9 bytes,
    // are written, as the next check confirms.
    EXPECT_EQ(std::memcmp(&b[24], "VST data", 9), 0);
    EXPECT_EQ(b[33], 0xEE) << "the rest of the name field is not written";
    // Data starts at offset 56, right after the header, and is exactly S bytes long.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[56]), S), "state-of-the-piano");
    EXPECT_EQ(b[56 + S], 0xEE) << "nothing written past the data";
}

TEST_F(AaxTest, EveryVariantWritesPlugInIdOrvn)
{
    // A mono stem format with synth=0 still gives the same plug-in ID as the stereo synth.
    controller.stemFormat = aax::kStemFormatMono;
    VSTAAXWrapper* mono = makeWrapper("synth=0");
    const SavedChunk saved = save(mono);
    ASSERT_EQ(saved.chunkResult, aax::kResultSuccess);
    EXPECT_EQ(readU32(saved.bytes, 16), aax::fourCC('O', 'R', 'V', 'N'));
}

TEST_F(AaxTest, AStateThatGrewIsSavedWithinTheBoundAndRefusedBeyondIt)
{
    // S = 4 at the size request: room for 2·4 + 131,072 bytes of state.
    VSTAAXWrapper* fits = makeWrapper("chunk=abcd,grow=131076");
    const SavedChunk saved = save(fits);
    ASSERT_EQ(saved.chunkResult, aax::kResultSuccess);
    // 131,080 = 2·4 + 131,072; grow=131076 makes the state 4 + 131,076 = 131,080 bytes by the
    // chunk request, so it fills the room exactly.
    EXPECT_EQ(saved.reported, 131080u);
    EXPECT_EQ(saved.chunk()->dataSize, 131080);
    // The last buffer byte comes from the grown part, so the data reaches the very end of the
    // buffer.
    EXPECT_EQ(saved.bytes.back(), 'g');

    // One byte more than fits: 131,081 bytes against 131,080 bytes of room.
    VSTAAXWrapper* tooBig = makeWrapper("chunk=abcd,grow=131077");
    const SavedChunk refused = save(tooBig);
    EXPECT_EQ(refused.chunkResult, aax::kResultChunkTooLarge);
    // ASSERT stops at the first written byte instead of reporting thousands of failures.
    for (unsigned char byte : refused.bytes)
        ASSERT_EQ(byte, 0xEE) << "nothing is written";

    // Without a size request the bound is 131,072 bytes.
    VSTAAXWrapper* unasked = makeWrapper(("chunk=" + std::string(131073, 'x')).c_str());
    // The buffer is big enough for the data, so the refusal comes only from the 131,072-byte bound
    // that applies when GetChunk runs without a GetChunkSize first.
    std::vector<unsigned char> bytes(aax::kChunkHeaderSize + 131073, 0xEE);
    EXPECT_EQ(unasked->GetChunk(kVst, reinterpret_cast<aax::PlugInChunk*>(bytes.data())), aax::kResultChunkTooLarge);
}

TEST_F(AaxTest, TheDataSizeIsTheOneOfTheSecondRequest)
{
    // S = 8 at the size request; grow=3 adds three bytes by the time the chunk is produced.
    VSTAAXWrapper* wrapper = makeWrapper("chunk=12345678,grow=3");
    const SavedChunk saved = save(wrapper);
    ASSERT_EQ(saved.chunkResult, aax::kResultSuccess);
    EXPECT_EQ(saved.reported, 2 * 8 + 131072u);
    // Two effGetChunk calls: one for the size request and one for the chunk itself.
    EXPECT_EQ(log()->count(effGetChunk), 2) << "the state is produced afresh for the chunk";
    // dataSize is 8 + 3 = 11, the length from the second request, not the 8 seen at the first.
    EXPECT_EQ(saved.chunk()->dataSize, 11);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(saved.chunk()->data), 11), "12345678ggg");
}

// The instance refuses a state of size 0, and the host is told.
TEST_F(AaxTest, AnEmptyStateGivesAHeaderOnlyChunkThatRestoresAsSizeZero)
{
    // chunk=none gives a zero-length state: the reported size is 2·0 + 131,072, and the chunk
    // carries only the header.
    VSTAAXWrapper* wrapper = makeWrapper("chunk=none");
    const SavedChunk saved = save(wrapper);
    ASSERT_EQ(saved.chunkResult, aax::kResultSuccess);
    EXPECT_EQ(saved.reported, 131072u);
    EXPECT_EQ(saved.chunk()->dataSize, 0);
    EXPECT_EQ(wrapper->SetChunk(kVst, saved.chunk()), aax::kResultMalformedChunk);
    // The single effSetChunk call carries the data size in value, here 0.
    const auto set = callsOf(effSetChunk);
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(set[0].value, 0);
}

TEST_F(AaxTest, RestoringHandsTheDataToTheInstanceWhateverTheOtherHeaderFieldsSay)
{
    VSTAAXWrapper* wrapper = makeWrapper();
    const std::string state = "restored-state";
    // Header fields other than dataSize get foreign values; only dataSize and the data decide what
    // reaches the instance.
    std::vector<unsigned char> bytes(aax::kChunkHeaderSize + state.size(), 0);
    auto* chunk = reinterpret_cast<aax::PlugInChunk*>(bytes.data());
    chunk->dataSize = static_cast<std::int32_t>(state.size());
    chunk->version = 77;
    chunk->manufacturerID = aax::fourCC('X', 'X', 'X', 'X');
    chunk->plugInID = aax::fourCC('O', 'R', 'V', 'T');
    std::memcpy(chunk->name, "other", 6);
    std::memcpy(chunk->data, state.data(), state.size());
    EXPECT_EQ(wrapper->SetChunk(kVst, chunk), aax::kResultSuccess);
    const auto set = callsOf(effSetChunk);
    ASSERT_EQ(set.size(), 1u);
    // The data goes in with index 0 and arrives byte for byte as the state text.
    EXPECT_EQ(set[0].index, 0);
    EXPECT_EQ(set[0].text, state);
}

TEST_F(AaxTest, AStateTheInstanceRefusesIsAnsweredWithAnError)
{
    // accept=0 makes the instance reject any state; the data is still delivered once before the
    // error is returned.
    VSTAAXWrapper* wrapper = makeWrapper("accept=0");
    const std::string state = "this is not a state";
    std::vector<unsigned char> bytes(aax::kChunkHeaderSize + state.size(), 0);
    auto* chunk = reinterpret_cast<aax::PlugInChunk*>(bytes.data());
    chunk->dataSize = static_cast<std::int32_t>(state.size());
    std::memcpy(chunk->data, state.data(), state.size());
    EXPECT_EQ(wrapper->SetChunk(kVst, chunk), aax::kResultMalformedChunk);
    const auto set = callsOf(effSetChunk);
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(set[0].text, state);
}

TEST_F(AaxTest, OtherChunkIdsAreRefusedForSavingAndIgnoredForRestoring)
{
    VSTAAXWrapper* wrapper = makeWrapper();
    const aax::CTypeID other = aax::fourCC('e', 'l', 's', 'e');
    std::uint32_t size = 0;
    // Saving with an unknown ID fails at both requests.
    EXPECT_EQ(wrapper->GetChunkSize(other, &size), aax::kResultInvalidChunkID);
    std::vector<unsigned char> bytes(aax::kChunkHeaderSize + 16, 0);
    auto* chunk = reinterpret_cast<aax::PlugInChunk*>(bytes.data());
    EXPECT_EQ(wrapper->GetChunk(other, chunk), aax::kResultInvalidChunkID);
    chunk->dataSize = 4;
    // Restoring with an unknown ID reports success but does nothing, as the log checks show.
    EXPECT_EQ(wrapper->SetChunk(other, chunk), aax::kResultSuccess);
    EXPECT_EQ(log()->count(effGetChunk), 0);
    EXPECT_EQ(log()->count(effSetChunk), 0) << "the instance is untouched";
}

} // namespace
} // namespace aaxtest
