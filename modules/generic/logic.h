#pragma once
// Per-sample logic on control signals: and, or, nand, nor, xor (two inlets), not (one inlet),
// less (1 when inlet 1 is below inlet 2) and inverter (the negated audio signal). A logic input is
// true above 0.1; logic outputs are exactly 1.0 or 0.0. No parameters, no saved state.
// Init "<rate> <block> <name>"; a line without a sample rate creates nothing and leaves the reason
// in the engine message. Creators: control thread; callbacks: audio thread.

struct module_record;

namespace logical_and { inline constexpr const char* kTypeId = "logical_and"; }
namespace logical_or { inline constexpr const char* kTypeId = "logical_or"; }
namespace logical_nand { inline constexpr const char* kTypeId = "logical_nand"; }
namespace logical_nor { inline constexpr const char* kTypeId = "logical_nor"; }
namespace logical_not { inline constexpr const char* kTypeId = "logical_not"; }
namespace logical_xor { inline constexpr const char* kTypeId = "logical_xor"; }
namespace logical_less { inline constexpr const char* kTypeId = "logical_less"; }
namespace inverter { inline constexpr const char* kTypeId = "inverter"; }

module_record* create_logical_and(const char* line);
module_record* create_logical_or(const char* line);
module_record* create_logical_nand(const char* line);
module_record* create_logical_nor(const char* line);
module_record* create_logical_not(const char* line);
module_record* create_logical_xor(const char* line);
module_record* create_logical_less(const char* line);
module_record* create_inverter(const char* line);
