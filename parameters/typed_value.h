#pragma once
// Values typed into a host's value field ("1 kHz", "-6 dB", "250 ms", "50 %"), read in the unit the
// parameter's own texts show. Any control thread; not for the audio thread (the number is copied
// into a string to be read).

#include <optional>
#include <string_view>

namespace orv {

// The text as a number in `unit`, or nothing when it is not one.
//
// The text is one number in the C locale (an optional sign, digits with '.' or ',' as the decimal
// point, an optional exponent), with white space around it, followed by nothing, by `unit`, or by
// `unit` with the prefix it usually takes ("kHz" for "Hz", "ms" for "s"); the unit in any case, with
// or without a space before it. The number is returned in `unit`: "1 kHz" in "Hz" is 1000.
// `unit` is the symbol the parameter's texts show ("Hz", "s", "dB", "%", "ct", "st"); empty for a
// parameter without one, which then reads bare numbers only.
//
// Nothing for any other text: another unit or prefix, a second number ("1 2"), no number, or a
// number that is not finite ("1e400", "nan", "inf"). The one text without a finite number that
// reads is minus infinity in decibels ("-inf", "-inf dB": silence), which gives -infinity.
std::optional<double> readTypedValue(std::string_view text, std::string_view unit);

} // namespace orv
