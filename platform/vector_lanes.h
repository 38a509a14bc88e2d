#pragma once
// How many float lanes the widest vectors have that this processor, and the system saving its
// registers, offers: 16 with AVX-512 (F, VL, BW and DQ, with AVX 2), 8 with AVX 2, else 4 (SSE, every
// x86-64). Passes that step several voices at once compile one copy per width and choose among
// them once, when their library loads: nothing on the audio path asks the processor.

namespace platform {

int widestFloatLanes();

} // namespace platform
