#pragma once
// One MIDI controller of one channel as a control signal on a single outlet: damper (sustain pedal,
// 0 or 1), mod_wheel (controller 1), breath_ctrl (controller 2), after_touch (channel pressure),
// all 0..1, and pitch_wheel (-1..1, 0 at rest). All but the damper glide to a new value: 1000
// samples, the pitch wheel 20 ms. No inlets, no parameters, no saved state.
// Init "<rate> <block> <channel> <name>": channel 0 follows the MIDI input state, 1..16 a channel,
// 17 omni. A line without a sample rate above 0 creates nothing and leaves the reason in the engine
// message. Creators: control thread; callbacks: audio thread.

struct module_record;

namespace damper { inline constexpr const char* kTypeId = "damper"; }
namespace mod_wheel { inline constexpr const char* kTypeId = "mod_wheel"; }
namespace breath_ctrl { inline constexpr const char* kTypeId = "breath_ctrl"; }
namespace after_touch { inline constexpr const char* kTypeId = "after_touch"; }
namespace pitch_wheel { inline constexpr const char* kTypeId = "pitch_wheel"; }

module_record* create_damper(const char* line);
module_record* create_mod_wheel(const char* line);
module_record* create_breath_ctrl(const char* line);
module_record* create_after_touch(const char* line);
module_record* create_pitch_wheel(const char* line);
