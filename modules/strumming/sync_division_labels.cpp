/*
 * Copies the engine's division label table, kSyncDivisionCount texts, into a string vector.
 */
#include "modules/strumming/sync_division_labels.h"

#include "engine/engine_tables.h"

void fill_sync_division_labels(std::vector<std::string>& labels)
{
    const char* const* texts = sync_division_labels();
    labels.assign(texts, texts + kSyncDivisionCount);
}
