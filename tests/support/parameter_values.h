#pragma once
// Normalized values to set a plug-in's parameters to in state tests: a distinct value for every
// parameter, and one that surely changes it again.

namespace parameter_values {

// A distinct value for every parameter, away from both ends of the range.
inline double spread(int index)
{
    return 0.15 + 0.7 * static_cast<double>((index * 7) % 11) / 10.0;
}

// The end of the range at least half of it away from spread(index): a different plain value also for
// a parameter of few choices.
inline double farEnd(int index)
{
    return spread(index) < 0.5 ? 1.0 : 0.0;
}

} // namespace parameter_values
