// EnumParameter, ArrayParameter and StringParameter.
#include "parameters/array_parameter.h"
#include "parameters/enum_parameter.h"
#include "parameters/string_parameter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// initWithItems takes an id, a default index, a name, then item texts ended by nullptr. The range
// runs from 0 to the item count minus one, so two items give highest 1, and default 1 shows the
// second text.
TEST(EnumParameter, ItemsSetRangeValueAndDisplay)
{
    EnumParameter p;
    p.initWithItems(6, 1, "order", "ordre 1", "ordre 2", nullptr);
    EXPECT_EQ(p.lowest, 0.0f);
    EXPECT_EQ(p.highest, 1.0f);
    EXPECT_EQ(p.getValue(), 1.0f);
    EXPECT_EQ(p.getMidiValue(), 1);
    EXPECT_EQ(p.getDisplayText(), "ordre 2");
    EXPECT_EQ(p.getUnit(), UnitMidiValue);

    // A default past the end (5 with three items) is held at the last index, 2.
    EnumParameter beyond;
    beyond.initWithItems(1, 5, "x", "a", "b", "c", nullptr);
    EXPECT_EQ(beyond.getValue(), 2.0f);
    EXPECT_EQ(beyond.getDisplayText(), "c");

    // A negative default also lands on the last item, "c", rather than on the first.
    EnumParameter negative;
    negative.initWithItems(1, -1, "x", "a", "b", "c", nullptr);
    EXPECT_EQ(negative.getDisplayText(), "c");
}

// A list with no items gets the single item "Default", so highest is 0 and the display text is
// never empty.
TEST(EnumParameter, EmptyListsBecomeDefault)
{
    EnumParameter p;
    const char* const none[] = {nullptr};
    p.initWithItemList(1, 0, "x", none);
    ASSERT_EQ(p.items.size(), 1u);
    EXPECT_EQ(p.items[0], "Default");
    EXPECT_EQ(p.highest, 0.0f);
    EXPECT_EQ(p.getDisplayText(), "Default");

    // The vector form with an empty vector falls back the same way.
    EnumParameter fromVector;
    fromVector.initWithItemVector(1, 0, "x", {});
    EXPECT_EQ(fromVector.getDisplayText(), "Default");
}

// initWithItemList adds to the items already held, so two calls with two items each leave four and
// highest becomes 3. initWithItemVector replaces the whole list.
TEST(EnumParameter, ListsAppendAndVectorsReplace)
{
    EnumParameter p;
    const char* const first[] = {"a", "b", nullptr};
    p.initWithItemList(1, 0, "x", first);
    p.initWithItemList(1, 0, "x", first);
    EXPECT_EQ(p.items.size(), 4u);
    EXPECT_EQ(p.highest, 3.0f);
    p.initWithItemVector(1, 0, "x", {"only"});
    EXPECT_EQ(p.items, std::vector<std::string>{"only"});
}

// Each case builds a fresh three-item parameter and sets it through one setter. MIDI 100 gives
// index 2 and MIDI 1 gives index 1. A value of 1.5 stays at 1 while 1.51 becomes 2, -3 is held at
// 0, and the MIDI float 1.6 gives 2.
TEST(EnumParameter, SelectionByMidiValueValueAndText)
{
    const struct {
        const char* setter;
        float input;
        int index;
    } cases[] = {
        {"midi", 100, 2}, {"midi", 1, 1},       {"value", 1.5f, 1}, {"value", 1.51f, 2},
        {"value", -3, 0}, {"text", 1, 1},       {"float", 1.6f, 2},
    };
    for (const auto& c : cases) {
        EnumParameter p;
        p.initWithItems(1, 0, "x", "a", "b", "c", nullptr);
        const std::string setter = c.setter;
        if (setter == "midi")
            p.setMidiValue(static_cast<int>(c.input));
        else if (setter == "value")
            p.setValue(c.input);
        else if (setter == "float")
            p.setMidiFloat(c.input);
        else
            p.setValueFromText(std::to_string(static_cast<int>(c.input)).c_str());
        // The value, MIDI value, integer value, value text and display text must all name the same
        // index.
        EXPECT_EQ(p.getValue(), static_cast<float>(c.index)) << c.setter << " " << c.input;
        EXPECT_EQ(p.getMidiValue(), c.index) << c.setter << " " << c.input;
        EXPECT_EQ(getValueAsInt(p), c.index) << c.setter << " " << c.input;
        EXPECT_EQ(p.getValueText(), std::to_string(c.index)) << c.setter << " " << c.input;
        EXPECT_EQ(p.getDisplayText(), p.items[c.index]) << c.setter << " " << c.input;
    }
}

// A -1 written straight into the store shows the last item, as the negative default does.
TEST(EnumParameter, ForcedNegativeValueShowsTheLastItem)
{
    EnumParameter p;
    p.initWithItems(1, 0, "x", "a", "b", "c", nullptr);
    p.store.value = -1;
    EXPECT_EQ(p.getDisplayText(), "c");
}

// cloneAs gives an EnumParameter with its own copy of the items. Editing the copy's items and
// index leaves the original with "a" and its selection "b".
TEST(EnumParameter, ClonesCarryTheItems)
{
    EnumParameter p;
    p.initWithItems(1, 1, "x", "a", "b", nullptr);
    auto copy = p.cloneAs(2, "y");
    ASSERT_EQ(typeid(*copy), typeid(EnumParameter));
    auto& typed = static_cast<EnumParameter&>(*copy);
    EXPECT_EQ(typed.items, p.items);
    typed.items[0] = "changed";
    typed.setMidiValue(0);
    EXPECT_EQ(p.items[0], "a");
    EXPECT_EQ(p.getDisplayText(), "b");
    EXPECT_EQ(copy->getDisplayText(), "changed");
}

// ArrayParameter ignores every scalar setter: its getters give zero or empty text, and the table
// behind data keeps its contents. A clone points at the same table but copies buffer, so writing
// the clone's buffer leaves the original's alone.
TEST(ArrayParameter, AnswersZeroAndEmptyAndClonesShareTheTable)
{
    float table[4] = {1, 2, 3, 4};
    ArrayParameter<float> p;
    p.data = table;
    p.id = 12;
    p.name = "table";
    p.buffer.assign({1, 2, 3});
    p.setMidiValue(5);
    p.setValue(5.0f);
    p.setMidiFloat(5.0f);
    p.setValueFromText("5");
    EXPECT_EQ(p.getMidiValue(), 0);
    EXPECT_EQ(p.getValue(), 0.0f);
    EXPECT_EQ(p.getMidiFloat(), 0.0f);
    EXPECT_EQ(p.getPlainValue(), 0.0f);
    EXPECT_EQ(p.getValueText(), "");
    EXPECT_EQ(p.getDisplayText(), "");
    EXPECT_EQ(p.getUnit(), UnitNumber);
    EXPECT_EQ(table[0], 1.0f);

    auto copy = p.cloneAs(13, "copy");
    auto& typed = static_cast<ArrayParameter<float>&>(*copy);
    EXPECT_EQ(typed.data, table);
    EXPECT_EQ(typed.buffer, p.buffer);
    typed.buffer[0] = 9;
    EXPECT_EQ(p.buffer[0], 1);
    EXPECT_EQ(copy->getId(), 13);
}

// The value text is each byte as two uppercase hex digits, with zero bytes and bytes above 0x7f
// included. For example, "AB\0" gives "414200", and reading that text back restores the same
// bytes.
TEST(StringParameter, ValueTextIsUppercaseHexBothWays)
{
    const struct {
        std::string bytes;
        const char* hex;
    } cases[] = {
        {"AB\0"s, "414200"}, {"", ""}, {"\xff\x10 z"s, "FF10207A"}, {"120 BPM, 4/4", "3132302042504D2C20342F34"},
    };
    for (const auto& c : cases) {
        StringParameter p;
        p.init(1, 16, nullptr, "label");
        p.setString(c.bytes);
        EXPECT_EQ(p.getValueText(), c.hex);
        StringParameter back;
        back.setValueFromText(c.hex);
        EXPECT_EQ(back.value, c.bytes) << c.hex;
    }
}

// Decoding works on pairs of digits, and a trailing odd digit is dropped: "41424" gives "AB" and
// "4" gives nothing. A digit that is not hex counts as 0, so "zz" gives one zero byte and "G1"
// gives byte 1. Letter case does not matter, and null text empties the value.
TEST(StringParameter, DecodingIgnoresAnOddDigitAndReadsOthersAsZero)
{
    const struct {
        const char* hex;
        std::string bytes;
    } cases[] = {
        {"41424", "AB"}, {"zz", "\0"s}, {"6a6B", "jk"}, {"4", ""}, {"G1", "\x01"}, {nullptr, ""},
    };
    for (const auto& c : cases) {
        StringParameter p;
        // Starting from "old" shows that each decode replaces the previous value instead of adding
        // to it.
        p.init(1, 0, "old", "label");
        p.setValueFromText(c.hex);
        EXPECT_EQ(p.value, c.bytes) << (c.hex ? c.hex : "(null)");
    }
}

// With a null name, init gives an empty name, reserves at least the given 100 bytes and starts
// from the given text. Through the base interface the string is reached by pointer. A null C
// string empties it, setStringData keeps an embedded zero, and numeric setters leave the value
// read as 0.
TEST(StringParameter, InitSettersAndStringInterface)
{
    StringParameter p;
    p.init(4, 100, "120 BPM", nullptr);
    EXPECT_STREQ(p.getName(), "");
    EXPECT_GE(p.value.capacity(), 100u);
    EXPECT_EQ(p.value, "120 BPM");
    Parameter& base = p;
    EXPECT_TRUE(base.isString());
    EXPECT_EQ(base.getString(), &p.value);
    EXPECT_EQ(base.getDisplayText(), "120 BPM");
    base.setCString("x");
    EXPECT_EQ(p.value, "x");
    base.setCString(nullptr);
    EXPECT_EQ(p.value, "");
    p.setStringData("a\0b", 3);
    EXPECT_EQ(p.value, "a\0b"s);
    base.setValue(5.0f);
    EXPECT_EQ(base.getValue(), 0.0f);
    EXPECT_EQ(base.getPlainValue(), 0.0f);
    EXPECT_EQ(base.getUnit(), UnitNumber);
}

// clone copies by length, so bytes after an embedded zero survive. It also keeps the id, the name
// and at least the reserved size, and the copy's string changes independently of the original.
TEST(StringParameter, CloneCopiesEveryByteNotJustUpToTheFirstZero)
{
    StringParameter p;
    p.init(8, 64, nullptr, "blob");
    p.setStringData("A\0B", 3);
    auto copy = p.clone();
    ASSERT_TRUE(copy->isString());
    EXPECT_EQ(*copy->getString(), "A\0B"s);
    EXPECT_EQ(copy->getValueText(), "410042");
    EXPECT_EQ(copy->getId(), 8);
    EXPECT_STREQ(copy->getName(), "blob");
    EXPECT_GE(static_cast<StringParameter&>(*copy).value.capacity(), 64u);

    copy->setCString("changed");
    EXPECT_EQ(p.value, "A\0B"s);

    // cloneAs keeps the bytes but takes the new id and name.
    auto renamed = p.cloneAs(9, "other");
    EXPECT_EQ(*renamed->getString(), "A\0B"s);
    EXPECT_EQ(renamed->getId(), 9);
    EXPECT_STREQ(renamed->getName(), "other");
}

} // namespace
