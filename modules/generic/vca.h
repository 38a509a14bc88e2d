#pragma once
// `vca`: outlet 1 = inlet 1 x inlet 2 (+ 1e-22 in the block process, none in the tick).
//
// Init line "%f %d %63s": sample rate, block size (ignored), instance name. No parameters.

struct module_record;

namespace vca { inline constexpr const char* kTypeId = "vca"; }

// Called by the graph host with the init line; null on failure. Control thread.
module_record* create_vca(const char* line);
