/*
 * Kind names for the generic data objects; the base reports none.
 */
#include "engine/generic_data.h"

std::string GenericData::getKind() const
{
    return {};
}

std::string GenericPathData::getKind() const
{
    return "path";
}
