// The listing scripts read (range and message texts) and the golden dump of the whole catalogue.

#include "catalogue/listing.h"
#include "catalogue_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using catalogue_test::builtInRepository;

// An integer parameter's text shows its int bounds and a real one shows its real bounds with six
// decimals, in parentheses after the name.
TEST(CatalogueListing, RangeTextsShowTheRangeOfTheParametersOwnKind)
{
    CParameter integer("Number of Voices", CParameter::kInteger);
    integer.setIntMinimum(2);
    integer.setIntMaximum(64);
    EXPECT_EQ(catalogue::parameterRangeText(integer), "Number of Voices (2 to 64)");

    CParameter negative("Semiton offset/C3", CParameter::kInteger);
    negative.setIntMinimum(-20);
    negative.setIntMaximum(4);
    EXPECT_EQ(catalogue::parameterRangeText(negative), "Semiton offset/C3 (-20 to 4)");

    CParameter real("Resonance", CParameter::kReal);
    real.setRealMinimum(0.001f);
    real.setRealMaximum(50.0f);
    EXPECT_EQ(catalogue::parameterRangeText(real), "Resonance (0.001000 to 50.000000)");

    // A message reads as its id, " - " and its name; the help text is left out.
    CMessage message(65535, "On/Off", "help");
    EXPECT_EQ(catalogue::messageText(message), "65535 - On/Off");
}

// Scans every parameter of every built-in type for a range text whose two real bounds are both
// shown as zero.
TEST(CatalogueListing, NoIntParameterOfTheCatalogueShowsAZeroRange)
{
    auto repository = builtInRepository();
    for (std::int32_t i = 0; i < repository->moduleTypeCount(); ++i) {
        const CModuleType& type = *repository->moduleTypeAt(i);
        for (std::int32_t p = 0; p < type.parameterCount(); ++p) {
            const CParameter& parameter = *type.parameterAt(p);
            const std::string text = catalogue::parameterRangeText(parameter);
            EXPECT_EQ(text.find("(0.000000 to 0.000000)"), std::string::npos) << type.getTypeName() << ": " << text;
        }
    }
    // polykey's init values list five items, with the sampling rate first and the number of voices
    // last.
    const catalogue::TypeListing polykey = catalogue::listType(*repository->findModuleType("polykey"));
    ASSERT_EQ(polykey.init.size(), 5u);
    EXPECT_EQ(polykey.init[0], "Sampling Rate (4000 to 44100)");
    EXPECT_EQ(polykey.init[4], "Number of Voices (2 to 32)");
}

TEST(CatalogueListing, TheWholeCatalogueMatchesItsGoldenDump)
{
    auto repository = builtInRepository();
    std::ostringstream dump;
    catalogue::writeCatalogueDump(*repository, dump);
    const std::string path = std::string(TW_SOURCE_DIR) + "/tests/catalogue/fixtures/catalogue_dump.txt";

    // TW_UPDATE_GOLDEN=1 rewrites the fixture after a deliberate change of the catalogue.
    if (const char* update = std::getenv("TW_UPDATE_GOLDEN"); update && *update == '1') {
        // Written in binary mode, as the fixture is read below, so line ends are kept byte for
        // byte.
        std::ofstream(path, std::ios::binary) << dump.str();
        // The test is skipped rather than passed, so a rewriting run is never counted as a match.
        GTEST_SKIP() << "rewrote " << path;
    }

    std::ifstream file(path, std::ios::binary);
    ASSERT_TRUE(file) << "missing " << path;
    std::ostringstream golden;
    golden << file.rdbuf();

    // Compares line by line so a failure names the first differing line. When one text ends before
    // the other, the lengths differ and the test stops there.
    std::istringstream actualLines(dump.str()), goldenLines(golden.str());
    std::string actual, expected;
    for (int line = 1;; ++line) {
        const bool moreActual = static_cast<bool>(std::getline(actualLines, actual));
        const bool moreGolden = static_cast<bool>(std::getline(goldenLines, expected));
        if (!moreActual && !moreGolden)
            break;
        ASSERT_EQ(moreActual, moreGolden) << "length differs at line " << line;
        ASSERT_EQ(actual, expected) << "line " << line;
    }
}

} // namespace
