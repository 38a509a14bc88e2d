/*
 * Declares, for each category, a function that appends pointers to that category's entry table. It
 * also defines appendEntries, which the category files use to do the appending.
 */
#pragma once
// The entry tables of each category, gathered for allEntries(). Internal to the catalogue.

#include "catalogue/type_entry.h"

#include <vector>

namespace catalogue {

void appendDefaultEntries(std::vector<const TypeEntry*>& out);
void appendMixerEntries(std::vector<const TypeEntry*>& out);
void appendInOutEntries(std::vector<const TypeEntry*>& out);
void appendMidiEntries(std::vector<const TypeEntry*>& out);
void appendFilterEntries(std::vector<const TypeEntry*>& out);
void appendRoutingEntries(std::vector<const TypeEntry*>& out);
void appendEnvelopeEntries(std::vector<const TypeEntry*>& out);
void appendEffectEntries(std::vector<const TypeEntry*>& out);
void appendGeneratorEntries(std::vector<const TypeEntry*>& out);
void appendResonatorEntries(std::vector<const TypeEntry*>& out);
void appendSequencerEntries(std::vector<const TypeEntry*>& out);

// Pushes the address of each entry in table order. The pointers are valid only as long as the
// table is. Nothing is deduplicated, so calling twice appends every entry twice.
inline void appendEntries(std::vector<const TypeEntry*>& out, std::span<const TypeEntry> entries)
{
    for (const TypeEntry& entry : entries)
        out.push_back(&entry);
}

} // namespace catalogue
