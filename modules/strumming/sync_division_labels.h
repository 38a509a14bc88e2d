#pragma once
// The choice texts of a tempo-synchronised division: "Off", then the 24 note values from a dotted
// 16-bar note down to an eighth triplet (the engine's division table, index for index).

#include <string>
#include <vector>

// Makes `labels` hold exactly the 25 texts, index 0 "Off". Control thread (allocates).
void fill_sync_division_labels(std::vector<std::string>& labels);
