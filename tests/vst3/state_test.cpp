// State transfer: the instance's chunk goes out unchanged; streams come back whole, through the bank
// loader for VST 2 banks, or are refused with the messages below.
#include "tests/vst3/vst3_fixture.h"

namespace vst3test {
namespace {

using StateTest = WrapperTest;

// Writes v big-endian into the four bytes starting at `at`, so 14 becomes 0, 0, 0, 14. The string
// must already hold at + 4 bytes, because operator[] does no bounds check.
void put32(std::string& s, size_t at, std::uint32_t v)
{
    s[at] = static_cast<char>(v >> 24);
    s[at + 1] = static_cast<char>(v >> 16);
    s[at + 2] = static_cast<char>(v >> 8);
    s[at + 3] = static_cast<char>(v);
}

// A VST 2 bank: "CcnK", bank magic at 8, version at 20, chunk size at 156, chunk from 160.
std::string bank(const char* magic, std::uint32_t version, const std::string& chunk)
{
    // A zeroed 160-byte header, so every field that is not set below reads 0.
    std::string b(160, '\0');
    b.replace(0, 4, "CcnK");
    b.replace(8, 4, magic);
    put32(b, 20, version);
    // For kChunk, which has 14 bytes, the size field holds 0, 0, 0, 14 and the returned bank is
    // 160 + 14 = 174 bytes.
    put32(b, 156, static_cast<std::uint32_t>(chunk.size()));
    return b + chunk;
}

// A 16-byte header: "VstW", the value 8 at offset 4, the version at offset 8, and zeros up to 16.
// The inner bytes follow it.
std::string wrapped(std::uint32_t version, const std::string& inner)
{
    std::string w(16, '\0');
    w.replace(0, 4, "VstW");
    put32(w, 4, 8);
    put32(w, 8, version);
    return w + inner;
}

// One row per stream. `answer` is what setState must return. `message` must equal the captured
// standard output exactly, so "" means nothing was printed.
struct Case {
    const char* name;
    std::string stream;
    tresult answer;
    const char* chunk; // what reaches the instance; null: nothing
    const char* message; // standard output
};

class StateLoadTest : public WrapperTest, public ::testing::WithParamInterface<Case> {};

// Counting effSetChunk calls in the fake's log before and after setState shows whether anything
// reached the instance, and if so exactly what.
TEST_P(StateLoadTest, LoadsOrRefuses)
{
    const Case& c = GetParam();
    auto* plugin = makePlugin();
    MemoryStream stream;
    int32 written = 0;
    stream.write(const_cast<char*>(c.stream.data()), static_cast<int32>(c.stream.size()), &written);
    const size_t before = log()->count(vst2::effSetChunk);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(static_cast<IComponent*>(plugin)->setState(&stream), c.answer);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.message);
    const size_t after = log()->count(vst2::effSetChunk);
    if (c.chunk == nullptr) {
        EXPECT_EQ(after, before);
    } else {
        // ASSERT, not EXPECT: if the count is wrong, calls.back() would be some earlier call and
        // the text comparison would mislead.
        ASSERT_EQ(after, before + 1);
        EXPECT_EQ(log()->calls.back().text, c.chunk);
    }
}

const std::string kChunk = "tinewood state";

// ShortBank is 44 bytes, shorter than the 160-byte header. ChunkSizeBeyondTheStream keeps 165
// bytes, only 5 of the 14 chunk bytes its size field declares. The wrapped header case is 12
// bytes, short of 16. Only an upper-case "VST3" prefix is refused. The lambda names each instance
// after Case::name.
INSTANTIATE_TEST_SUITE_P(
    Cases, StateLoadTest,
    ::testing::Values(
        Case{"OwnChunkWhole", "lua state bytes", kResultOk, "lua state bytes", ""},
        Case{"LowerCaseVst3IsAChunk", "vst3 and more", kResultOk, "vst3 and more", ""},
        Case{"Vst3Refused", "VST3 preset", kResultFalse, nullptr, "Loading vst2 preset in vst3 not supported.\n"},
        Case{"EmptyRefusedQuietly", "", kResultFalse, nullptr, ""},
        Case{"ChunkBank", bank("FBCh", 1, kChunk), kResultOk, "tinewood state", ""},
        Case{"ProgramBankVersion2", bank("FxBk", 2, kChunk), kResultOk, "tinewood state", ""},
        Case{"ProgramFileWrongMagic", bank("FxCk", 1, kChunk), kResultFalse, nullptr, "Wrong fxMagic.\n"},
        Case{"WrongVersion", bank("FBCh", 3, kChunk), kResultFalse, nullptr, "Wrong fxVersion.\n"},
        Case{"WrappedBank", wrapped(1, bank("FBCh", 1, kChunk)), kResultOk, "tinewood state", ""},
        Case{"WrappedVersion2Quietly", wrapped(2, bank("FBCh", 1, kChunk)), kResultFalse, nullptr, ""},
        Case{"ShortBank", std::string("CcnK") + std::string(40, '\0'), kResultFalse, nullptr, ""},
        Case{"ChunkSizeBeyondTheStream", bank("FBCh", 1, kChunk).substr(0, 165), kResultFalse, nullptr, ""},
        Case{"WrappedHeaderBeyondTheStream", std::string("VstW\x7f\0\0\0\0\0\0\x01", 12), kResultFalse, nullptr, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A state the instance refuses (its effSetChunk answers 0) is refused to the host, whichever way
// it came.
TEST_F(StateTest, AStateTheInstanceRefusesIsRefused)
{
    // With "accept=0" the fake answers 0 to effSetChunk. Each stream, even a bank with an empty
    // chunk, must still reach the instance (count + 1) and then be refused.
    auto* plugin = makePlugin("accept=0");
    for (const std::string& refused : {std::string("lua state bytes"), bank("FBCh", 1, kChunk),
                                       wrapped(1, bank("FxBk", 2, kChunk)), bank("FBCh", 1, "")}) {
        SCOPED_TRACE(refused);
        MemoryStream stream;
        stream.write(const_cast<char*>(refused.data()), static_cast<int32>(refused.size()), nullptr);
        const size_t before = log()->count(vst2::effSetChunk);
        EXPECT_EQ(static_cast<IComponent*>(plugin)->setState(&stream), kResultFalse);
        EXPECT_EQ(log()->count(vst2::effSetChunk), before + 1) << "the instance was asked";
    }
}

TEST_F(StateTest, SavedStateComesBackUnchanged)
{
    auto* plugin = makePlugin("chunk=engine-state-0123");
    MemoryStream stream;
    ASSERT_EQ(static_cast<IComponent*>(plugin)->getState(&stream), kResultOk);
    EXPECT_EQ(std::string(stream.getData(), static_cast<size_t>(stream.getSize())), "engine-state-0123");

    auto* other = makePlugin();
    ASSERT_EQ(static_cast<IComponent*>(other)->setState(&stream), kResultOk);
    // The last logged call is effSetChunk itself, so the saved bytes arrived as they were written.
    EXPECT_EQ(log()->calls.back().opcode, vst2::effSetChunk);
    EXPECT_EQ(log()->calls.back().text, "engine-state-0123");

    // "chunk=none" makes the fake report no chunk. getState then fails without writing anything,
    // and a null stream is refused in both directions.
    auto* empty = makePlugin("chunk=none");
    MemoryStream nothing;
    EXPECT_EQ(static_cast<IComponent*>(empty)->getState(&nothing), kResultFalse);
    EXPECT_EQ(nothing.getSize(), 0);
    EXPECT_EQ(static_cast<IComponent*>(empty)->getState(nullptr), kResultFalse);
    EXPECT_EQ(static_cast<IComponent*>(empty)->setState(nullptr), kResultFalse);
}

} // namespace
} // namespace vst3test
