#pragma once
// What scripts see of a catalogue: the listing that synthGraph.getTypes turns into Lua tables, the
// default init values that synthGraph.add builds when a script gives none, and a text dump of a
// whole registry (sub-categories included) for reviews and the golden test. Control thread.

#include "engine/type_registry.h"

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace catalogue {

// The default init values of a type: the default of each creation parameter from the third on,
// each followed by one blank; ints in decimal, floats with 6 significant digits ("%g"). Empty for
// a type with fewer than three creation parameters.
std::string defaultInitValues(const ORVModuleTypeUse& type);

// A creation parameter as the listing shows it: "%s (%f to %f)" with its name, minimum and maximum;
// an int parameter shows its int range, "%s (%d to %d)".
std::string parameterRangeText(const ORVParameter& parameter);

// A message as the listing shows it: "%d - %s" with its index and name.
std::string messageText(const ORVMessage& message);

struct TypeListing {
    std::optional<std::string> name;  // absent when the type was registered without texts
    std::string type;                 // the type id
    std::optional<std::string> help;
    std::vector<std::string> inputs;
    std::vector<std::string> outputs;
    std::vector<std::string> init;        // parameterRangeText of each creation parameter
    std::vector<std::string> parameters;  // messageText of each message
};

struct CategoryListing {
    std::string name;
    std::vector<TypeListing> types;
};

// The listing of synthGraph.getTypes: the top-level categories in creation order, each with its
// own types in registration order. Types of sub-categories are not listed.
TypeListing listType(const ORVModuleTypeUse& type);
std::vector<CategoryListing> listTypes(const ORVTypeRepositoryUse& repository);

// Every category and sub-category with all of its types: listing fields, message help texts and
// default init values. Sub-categories are written after their category's own types, named
// "parent / child".
void writeCatalogueDump(const ORVTypeRepositoryUse& repository, std::ostream& out);

} // namespace catalogue
