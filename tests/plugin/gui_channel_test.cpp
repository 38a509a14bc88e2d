// The message channel between editor and synth: ordering, the reader's start position, discarding,
// zero bytes, and what happens when a reader falls a whole ring behind.

#include "platform/debug.h"
#include "plugin/gui_channel.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

// Copies each dispatched message into a std::string built from pointer and length, so embedded
// zero bytes survive and whole messages can be compared.
struct Recorder : OrvGUIMessageListener {
    std::vector<std::string> messages;
    void dispatchGUIMessage(const char* bytes, std::size_t length) override { messages.emplace_back(bytes, length); }
};

// Sends the string's data and size rather than a terminated C string, so a text that contains zero
// bytes goes out whole.
void sendText(OrvGUICommunicationInterface& end, const std::string& text)
{
    end.send(text.data(), text.size());
}

// Each test gets one fresh channel, and the ends are built inside each test, because an end only
// sees messages sent after it was constructed.
struct ChannelTest : ::testing::Test {
    OrvSimpleGUIChannel channel;
    Recorder synthListener;
    Recorder guiListener;
};

TEST_F(ChannelTest, MessagesArriveInOrderOnTheOtherSideOnly)
{
    OrvSimpleGUICommunicationForSynth synth(channel);
    OrvSimpleGUICommunicationForGUI gui(channel);
    synth.listener = &synthListener;
    gui.listener = &guiListener;

    // The three messages go from the GUI end to the synth end only; the GUI end's own hasMessages
    // stays false, and its receive dispatches nothing.
    sendText(gui, "one");
    sendText(gui, "two");
    sendText(gui, "three");
    EXPECT_TRUE(synth.hasMessages());
    EXPECT_FALSE(gui.hasMessages());
    // One receive dispatches every pending message in send order and leaves nothing pending.
    synth.receive();
    EXPECT_EQ(synthListener.messages, (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_FALSE(synth.hasMessages());
    gui.receive();
    EXPECT_TRUE(guiListener.messages.empty());

    // The reverse direction uses a separate ring, so "back" is the only message the GUI listener
    // ever sees.
    sendText(synth, "back");
    gui.receive();
    EXPECT_EQ(guiListener.messages, (std::vector<std::string>{"back"}));
}

TEST_F(ChannelTest, AnEndNeverSeesMessagesSentBeforeItExisted)
{
    OrvSimpleGUICommunicationForGUI gui(channel);
    // "early" is sent before the synth end exists; the synth end starts reading at the write
    // position current when it is built, so only "late" reaches it.
    sendText(gui, "early");
    OrvSimpleGUICommunicationForSynth synth(channel);
    synth.listener = &synthListener;
    EXPECT_FALSE(synth.hasMessages());
    sendText(gui, "late");
    synth.receive();
    EXPECT_EQ(synthListener.messages, (std::vector<std::string>{"late"}));
}

TEST_F(ChannelTest, ReceiveWithoutListenerDiscardsEverythingPending)
{
    OrvSimpleGUICommunicationForSynth synth(channel);
    OrvSimpleGUICommunicationForGUI gui(channel);
    sendText(gui, "lost");
    // With no listener set, receive still moves past the pending message, so attaching a listener
    // afterwards delivers nothing.
    synth.receive();
    EXPECT_FALSE(synth.hasMessages());
    synth.listener = &synthListener;
    synth.receive();
    EXPECT_TRUE(synthListener.messages.empty());
}

TEST_F(ChannelTest, EmptyAndNullMessagesAreIgnoredAndZeroBytesKept)
{
    OrvSimpleGUICommunicationForSynth synth(channel);
    OrvSimpleGUICommunicationForGUI gui(channel);
    synth.listener = &synthListener;
    // A zero length and a null pointer with a nonzero length are both refused before anything is
    // written, which is why toSynth.writeIndex is still 0.
    gui.send("x", 0);
    gui.send(nullptr, 5);
    EXPECT_EQ(channel.toSynth.writeIndex.load(), 0);
    // The count-taking constructor keeps both zeros, so the message is four bytes long and must
    // arrive as four bytes.
    const std::string withZeros("a\0b\0", 4);
    sendText(gui, withZeros);
    synth.receive();
    ASSERT_EQ(synthListener.messages.size(), 1u);
    EXPECT_EQ(synthListener.messages[0], withZeros);
}

// A listener that answers every message on its own end must not deadlock: no channel lock is held
// while it runs.
TEST_F(ChannelTest, AListenerMaySendOnItsOwnEnd)
{
    OrvSimpleGUICommunicationForSynth synth(channel);
    OrvSimpleGUICommunicationForGUI gui(channel);
    // Echo sends each message straight back on the synth end from inside dispatch, so "ping" ends
    // up at the GUI end.
    struct Echo : OrvGUIMessageListener {
        OrvGUICommunicationInterface* end = nullptr;
        void dispatchGUIMessage(const char* bytes, std::size_t length) override { end->send(bytes, length); }
    } echo;
    echo.end = &synth;
    synth.listener = &echo;
    gui.listener = &guiListener;
    sendText(gui, "ping");
    synth.receive();
    gui.receive();
    EXPECT_EQ(guiListener.messages, (std::vector<std::string>{"ping"}));
}

// The ring holds 1023 unread messages. Further ones are refused and counted, so the reader still
// gets the 1023 intact (rather than wrapped-over slots that look like nothing pending).
TEST_F(ChannelTest, ALaggingReaderKeepsWhatWasQueuedAndTheOverrunIsReported)
{
    std::vector<std::string> reports;
    // The sink collects every debug report made during the flood; it is reset before the asserts
    // so that later output is not captured.
    platform::setDebugOutputSink([&](std::string_view text) { reports.emplace_back(text); });
    OrvSimpleGUICommunicationForSynth synth(channel);
    OrvSimpleGUICommunicationForGUI gui(channel);
    synth.listener = &synthListener;
    // Worked count: kSlots + 5 sends with kSlots - 1 accepted leaves 6 refused; with kSlots = 1024
    // that is messages 0..1022 kept and 1023..1028 refused.
    for (int i = 0; i < OrvSimpleGUIChannel::kSlots + 5; ++i)
        sendText(gui, std::to_string(i));
    platform::setDebugOutputSink({});

    // The overrun counter equals the number of refused messages, and there is one debug report per
    // refusal.
    EXPECT_EQ(channel.toSynthOverruns(), 6u);
    ASSERT_EQ(reports.size(), 6u);
    EXPECT_NE(reports[0].find("overrun"), std::string::npos);
    synth.receive();
    ASSERT_EQ(synthListener.messages.size(), static_cast<std::size_t>(OrvSimpleGUIChannel::kSlots - 1));
    // The earliest messages survive and the newest are dropped, so the last delivered message is
    // kSlots - 2.
    EXPECT_EQ(synthListener.messages.front(), "0");
    EXPECT_EQ(synthListener.messages.back(), std::to_string(OrvSimpleGUIChannel::kSlots - 2));

    // Room again once read.
    sendText(gui, "after");
    synth.receive();
    EXPECT_EQ(synthListener.messages.back(), "after");
    // A send that fits leaves the counter unchanged; it keeps the total of earlier overruns.
    EXPECT_EQ(channel.toSynthOverruns(), 6u);
}

// Without a reader nobody can lag: the writer wraps freely and counts nothing.
TEST_F(ChannelTest, WithoutAReaderTheWriterNeverOverruns)
{
    OrvSimpleGUICommunicationForSynth synth(channel);
    // Only the synth end exists, so 3 * kSlots sends wrap the ring freely and no overrun is
    // counted.
    for (int i = 0; i < 3 * OrvSimpleGUIChannel::kSlots; ++i)
        sendText(synth, "to nobody");
    EXPECT_EQ(channel.toGuiOverruns(), 0u);
    // The GUI end built now starts at the current write position, so none of the earlier flood
    // reaches it, only "seen".
    OrvSimpleGUICommunicationForGUI gui(channel);
    gui.listener = &guiListener;
    sendText(synth, "seen");
    gui.receive();
    EXPECT_EQ(guiListener.messages, (std::vector<std::string>{"seen"}));
}

} // namespace
