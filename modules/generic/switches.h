#pragma once
// Routing controls:
//   selector2..4  N inlets, one outlet carrying the inlet chosen by parameter 1 ("state", 0..N-1).
//                 Init "<rate> <block> <N> <name>"; the type name is "selector" followed by N.
//   on_off..on_off4  1..4 channels, each passing or muting its inlet; switching fades the channel
//                 in or out over 4000 samples (2000 in the block processing of the multi-channel
//                 types). Every channel starts muted. Init "<rate> <block> <name>".
//   toggle        a flip-flop: its outlet changes between 0 and 1 on each rising edge of inlet 1
//                 and returns to 0 on a rising edge of inlet 2. Init "<rate> <block> <name>".
// A control input is high above 0.1 and low below it. A line without a sample rate (or, for the
// selector, without a positive inlet count) creates nothing and leaves the reason in the engine
// message. Creators: control thread; callbacks: audio thread.

struct module_record;

// The selector's type name is "selector" followed by its inlet count; its row is the catalogue's
// "selector2", which every selector id names as its creator.
namespace selector2 { inline constexpr const char* kTypeId = "selector2"; }
namespace on_off { inline constexpr const char* kTypeId = "on_off"; }
namespace on_off2 { inline constexpr const char* kTypeId = "on_off2"; }
namespace on_off3 { inline constexpr const char* kTypeId = "on_off3"; }
namespace on_off4 { inline constexpr const char* kTypeId = "on_off4"; }
namespace toggle { inline constexpr const char* kTypeId = "toggle"; }

module_record* create_selector(const char* line);
module_record* create_on_off(const char* line);
module_record* create_on_off2(const char* line);
module_record* create_on_off3(const char* line);
module_record* create_on_off4(const char* line);
module_record* create_toggle(const char* line);
