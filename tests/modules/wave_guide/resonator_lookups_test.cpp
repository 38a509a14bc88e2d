// The resonator network's lookups by name: elements and terminated ends, as the network builder
// uses them to wire endings, inputs, outputs and fingerings.

#include "modules/wave_guide/resonator_network.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace {

// A network whose elements and endings carry these names, in order.
void name(t_resonator& network, std::initializer_list<const char*> elements, std::initializer_list<const char*> endings)
{
    network.elements.resize(elements.size());
    network.endings.resize(endings.size());
    std::size_t i = 0;
    for (const char* n : elements)
        network.elements[i++].name = n;
    i = 0;
    for (const char* n : endings)
        network.endings[i++].name = n;
}

TEST(ResonatorLookups, AnElementIsFoundByItsExactNameAndTheFirstOfTwinsWins)
{
    t_resonator network;
    name(network, {"init1", "init2", "init2", "tube"}, {});
    EXPECT_EQ(find_resonator_element("init2", network), &network.elements[1]);
    EXPECT_EQ(find_resonator_element("tube", network), &network.elements[3]);
    EXPECT_EQ(find_resonator_element("missing", network), nullptr);
    EXPECT_EQ(find_resonator_element("Init1", network), nullptr);
    t_resonator empty;
    EXPECT_EQ(find_resonator_element("init1", empty), nullptr);
}

TEST(ResonatorLookups, NamedEndingsPassOverUnnamedOnes)
{
    t_resonator network;
    name(network, {}, {"", "init1", "init2"});
    EXPECT_EQ(find_resonator_named_entry("init2", network), &network.endings[2]);
    EXPECT_EQ(find_resonator_named_entry("", network), nullptr);
    EXPECT_EQ(find_resonator_named_entry("init3", network), nullptr);
    t_resonator empty;
    EXPECT_EQ(find_resonator_named_entry("init1", empty), nullptr);
}

} // namespace
