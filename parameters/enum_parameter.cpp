/*
 * Builds an enum parameter's item list, either by appending the texts of a null-terminated
 * C-string array or by copying a string vector, and then sets it up as a range from 0 to the last
 * item index with the default clamped into that range. The display text looks up the item at the
 * truncated plain value. Both clone forms copy the whole item list, and cloneAs then overwrites
 * the id and name.
 */
#include "parameters/enum_parameter.h"

#include "platform/convert.h"

void EnumParameter::initWithItemList(std::int32_t newId, unsigned defaultIndex, const char* newName,
                                     const char* const* texts)
{
    for (; texts && *texts; ++texts)
        items.emplace_back(*texts);
    finishInit(newId, defaultIndex, newName);
}

void EnumParameter::initWithItemVector(std::int32_t newId, unsigned defaultIndex, const char* newName,
                                       const std::vector<std::string>& texts)
{
    items = texts;
    finishInit(newId, defaultIndex, newName);
}

void EnumParameter::finishInit(std::int32_t newId, unsigned defaultIndex, const char* newName)
{
    // An empty list gets one "Default" item, so count - 1 cannot wrap below zero and the range
    // becomes 0 to 0.
    if (items.empty())
        items.emplace_back("Default");
    const auto count = static_cast<unsigned>(items.size());
    // Example: with three items and a default of 5, the default becomes 2. A negative default from
    // initWithItems has already been converted to a large unsigned value, so it lands here as
    // well.
    if (defaultIndex >= count)
        defaultIndex = count - 1;
    init(newId, 0.0f, static_cast<float>(count - 1), static_cast<float>(defaultIndex), newName,
         UnitMidiValue);
}

std::string EnumParameter::getDisplayText() const
{
    if (items.empty())
        return {};
    // A negative index wraps to a large unsigned one and so shows the last item.
    auto index = static_cast<std::uint32_t>(platform::saturatingCast<std::int32_t>(getPlainValue()));
    if (index >= items.size())
        index = static_cast<std::uint32_t>(items.size() - 1);
    return items[index];
}

std::unique_ptr<Parameter> EnumParameter::clone() const
{
    return std::make_unique<EnumParameter>(*this);
}

std::unique_ptr<Parameter> EnumParameter::cloneAs(std::int32_t newId, const char* newName) const
{
    auto copy = std::make_unique<EnumParameter>(*this);
    copy->id = newId;
    // A null name gives the copy an empty name.
    copy->name = newName ? newName : "";
    return copy;
}
