#pragma once
// level: a VU meter without outlets. It follows its inlet and reports through its listener a
// 15-lamp bar graph (indicators 1..15, 3 dB a lamp, lamp 14 at full scale), the level (20) and the
// peak (22) in quarter decibels (127 = full scale), and a clip flag (21). Without a listener it
// does nothing at all. Init "<rate> <block> <name>".
//
// rms: an envelope follower: the magnitude of its inlet through a one-pole low-pass at the cutoff
// given at construction. Init "<rate> <block> <cutoff Hz> <name>"; the smoothing is limited to
// where it is stable (a cutoff up to fs / 2π).
//
// A line without a sample rate (or, for rms, its cutoff) creates nothing and leaves the reason in
// the engine message. Creators: control thread; callbacks: audio thread.

struct module_record;

namespace level { inline constexpr const char* kTypeId = "level"; }
namespace rms { inline constexpr const char* kTypeId = "rms"; }

module_record* create_level(const char* line);
module_record* create_rms(const char* line);
