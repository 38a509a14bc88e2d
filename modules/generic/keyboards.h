#pragma once
// The generic keyboards: the MIDI notes of one channel as control signals. Pitch is one per
// octave with 0 at note 60; gates are 0 or 1 with a 16-sample gap at every note start; velocity is
// (velocity / 128) raised to the velocity curve. Parameters 2 stretch, 3 random pitch error drawn
// per note, 4 velocity curve (velocity keyboards only).
// - keyboard, vkeyboard: monophonic, high-note priority over at most four held keys; outlets gate,
//   pitch (and velocity). Init "<rate> <block> <bend range> <channel> <name>".
// - polykey, polyvkey: one gate, pitch (and velocity) outlet group per voice, voices given by the
//   optimal voice allocator. Init "<rate> <block> <bend range> <channel> <voices> <name>"; the voice
//   count is held to 1..32.
// Channel 0 follows the MIDI input state, 1..16 a channel, 17 omni. A line without a sample rate
// above 0 creates nothing and leaves the reason in the engine message. Creators: control thread;
// callbacks: audio thread.

struct module_record;

namespace keyboard { inline constexpr const char* kTypeId = "keyboard"; }
namespace vkeyboard { inline constexpr const char* kTypeId = "vkeyboard"; }
namespace polykey { inline constexpr const char* kTypeId = "polykey"; }
namespace polyvkey { inline constexpr const char* kTypeId = "polyvkey"; }
namespace itpolyvkey { inline constexpr const char* kTypeId = "itpolyvkey"; }

module_record* create_keyboard(const char* line);
module_record* create_vkeyboard(const char* line);
module_record* create_polykey(const char* line);
module_record* create_polyvkey(const char* line);
// itpolyvkey: polyvkey that retunes the held chord toward pure intervals (gliding over the tuning
// time, from an optional random start error) and adds a per-voice delayed vibrato; 1..64 voices.
module_record* create_itpolyvkey(const char* line);
