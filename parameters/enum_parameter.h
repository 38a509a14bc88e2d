#pragma once
// EnumParameter: a choice among named items ("Off"/"On", filter types, pitch-bend ranges). It is an
// integer parameter whose value and MIDI value are both the item index (one MIDI step per item,
// not spread over 0 to 127) and whose display text is the item's text; the value text, and so
// module state text, holds the index.
//
// Set-up and texts allocate (control thread); the index is read inline on the audio thread.

#include "parameters/parameter_t.h"

#include <string>
#include <type_traits>
#include <vector>

class EnumParameter : public Parameter_T<LinearDriver, ParameterIntValue> {
public:
    std::vector<std::string> items; // item 0 first; never empty after set-up

    EnumParameter() = default;
    EnumParameter(const EnumParameter&) = default;
    EnumParameter& operator=(const EnumParameter&) = default;

    // The form modules use: item texts closed by a null pointer, e.g.
    // initWithItems(0xffff, 1, "on_off", "Off", "On", nullptr). Items after the first null are
    // ignored. A default beyond the last item (or negative) selects the last item.
    template <typename... Items>
    void initWithItems(std::int32_t newId, std::int32_t defaultIndex, const char* newName, Items... texts)
    {
        static_assert((std::is_convertible_v<Items, const char*> && ...), "item texts are C strings");
        const char* list[] = {static_cast<const char*>(texts)..., nullptr};
        initWithItemList(newId, static_cast<unsigned>(defaultIndex), newName, list);
    }

    // Appends each text of a null-terminated array (a null array appends nothing), then finishes
    // the set-up. Calling it twice keeps both lists.
    void initWithItemList(std::int32_t newId, unsigned defaultIndex, const char* newName,
                          const char* const* texts);
    // Replaces the items by a copy of the list, then finishes the set-up.
    void initWithItemVector(std::int32_t newId, unsigned defaultIndex, const char* newName,
                            const std::vector<std::string>& texts);

    // The text of the selected item; an index outside the list shows the last item.
    std::string getDisplayText() const override;
    std::unique_ptr<Parameter> clone() const override;
    std::unique_ptr<Parameter> cloneAs(std::int32_t newId, const char* newName) const override;

private:
    void finishInit(std::int32_t newId, unsigned defaultIndex, const char* newName);
};
