/*
 * Reads the creation text in the C locale and sets the record's instance name from the word after
 * the sample rate, block length and two port counts.
 */
#include "engine/module_adapter.h"

#include <locale>
#include <sstream>
#include <string>

namespace module_adapter {

void setInstanceNameAfterPortCounts(module_record* record, const char* creationText)
{
    std::istringstream input{std::string(creationText ? creationText : "")};
    input.imbue(std::locale::classic());
    std::uint32_t sampleRate = 0;
    std::int32_t blockLength = 0;
    std::int32_t inputs = 0;
    std::int32_t outputs = 0;
    std::string name;
    // A failed read sets the stream's fail state, so every later read does nothing and the name
    // stays empty.
    input >> sampleRate >> blockLength >> inputs >> outputs >> name;
    module_set_instance_name(record, name.c_str());
}

} // namespace module_adapter
