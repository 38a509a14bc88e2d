#pragma once
// The tube pitch table that the drum resonator and the resonator pair share: resonator A and B,
// closed and open tubes (types 6 and 7), from two octaves below the reference pitch to three above,
// at the default radius (the loss low-pass's corner on the note), a brighter one and the brightest,
// struck softly and hard; and the check of one case's ringing tone: the fundamental read from its
// phase slope while the tube rings freely, within 5 cents, with the spectrum's peak and the period as
// cross-checks.

#include "tests/support/case_names.h"
#include "tests/support/pitch_measures.h"
#include "tests/support/signals.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

namespace tube_pitch_table {

struct Case {
    bool a;        // resonator A, else B
    int type;      // 6 closed, 7 open
    double pitch;  // octaves from the reference pitch
    float radius;
    float level;   // strike level and velocity
};

inline void PrintTo(const Case& c, std::ostream* os)
{
    *os << (c.a ? "A" : "B") << " type " << c.type << " pitch " << c.pitch << " radius " << c.radius << " level " << c.level;
}

inline std::vector<Case> cases()
{
    std::vector<Case> all;
    for (bool a : {true, false})
        for (int type : {6, 7})
            for (double pitch : {-2.0, -1.0, 0.0, 1.0, 2.0, 3.0})
                for (float radius : {-1.0f, 0.0f, 3.0f})
                    for (float level : {0.1f, 1.0f})
                        all.push_back({a, type, pitch, radius, level});
    return all;
}

inline std::string name(const ::testing::TestParamInfo<Case>& info)
{
    const Case& c = info.param;
    return case_names::fromText(std::string(c.a ? "A" : "B") + " type " + std::to_string(c.type) + " pitch " +
                                    case_names::number(c.pitch) + " radius " + case_names::number(c.radius) +
                                    " level " + case_names::number(c.level),
                                info.index);
}

// The tone in `out` rings at `hz`: read from two periods after `start` (the strike's own delay) over
// eight windows of four periods; `byPeak` is the spectrum's peak, read by the caller.
inline void expectRingsAt(const std::vector<float>& out, double start, double hz, double rate, double byPeak)
{
    const double period = rate / hz;
    const auto from = static_cast<std::size_t>(start + 2.0 * period);
    const auto window = static_cast<std::size_t>(4.0 * period);
    const auto hop = static_cast<std::size_t>(0.5 * period);
    const double bySlope = test_support::phaseSlopeFrequency(out, from, window, hop, 8, hz, rate);
    const double byPeriod = test_support::periodFrequency(out, from, window, hz, rate);
    EXPECT_NEAR(test_support::cents(bySlope, hz), 0.0, 5.0) << bySlope << " Hz for " << hz << " Hz";
    EXPECT_NEAR(test_support::cents(byPeak, hz), 0.0, 5.0) << byPeak << " Hz, the spectrum's peak";
    // The period reads the whole waveform, whose harmonics die away at their own rates and reshape
    // it from one period to the next (up to 60 cents at the top, open and dark): a coarse check that
    // no other note sounds.
    EXPECT_NEAR(test_support::cents(byPeriod, hz), 0.0, 100.0) << byPeriod << " Hz for " << hz << " Hz";
}

} // namespace tube_pitch_table
