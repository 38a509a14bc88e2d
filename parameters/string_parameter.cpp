/*
 * Holds a parameter's value as raw bytes and converts it to and from the uppercase hexadecimal
 * text kept in state text. clone copies the id, name, reserved capacity and bytes, and cloneAs
 * starts from clone and then renames.
 */
#include "parameters/string_parameter.h"

namespace {

// Gives the value of one hexadecimal digit in either case. Any other character gives 0, so
// malformed text decodes to zero halves of a byte rather than failing.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return 0;
}

} // namespace

void StringParameter::init(std::int32_t newId, unsigned capacity, const char* initialValue,
                           const char* newName)
{
    id = newId;
    value.reserve(capacity);
    value = initialValue ? initialValue : "";
    name = newName ? newName : "";
}

std::string StringParameter::getValueText() const
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(value.size() * 2);
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0F];
    }
    return text;
}

void StringParameter::setValueFromText(const char* text)
{
    const std::string hex = text ? text : "";
    // Sizes the value at half the text length, rounded down. For example "4A6" gives one byte,
    // 16*4+10 = 74, and the trailing '6' is dropped.
    std::string bytes(hex.size() / 2, '\0');
    for (std::size_t k = 0; k < bytes.size(); ++k)
        bytes[k] = static_cast<char>(16 * hexDigit(hex[2 * k]) + hexDigit(hex[2 * k + 1]));
    value = std::move(bytes);
}

std::unique_ptr<Parameter> StringParameter::clone() const
{
    auto copy = std::make_unique<StringParameter>();
    copy->id = id;
    copy->name = name;
    // Reserving before the assign keeps the copy's capacity at least the original's, which a plain
    // string copy does not promise.
    copy->value.reserve(value.capacity());
    copy->value.assign(value.data(), value.size());
    return copy;
}

std::unique_ptr<Parameter> StringParameter::cloneAs(std::int32_t newId, const char* newName) const
{
    auto copy = clone();
    auto& string = static_cast<StringParameter&>(*copy);
    string.id = newId;
    string.name = newName ? newName : "";
    return copy;
}

void StringParameter::setStringData(const void* bytes, std::size_t length)
{
    if (!bytes) {
        value.clear();
        return;
    }
    value.assign(static_cast<const char*>(bytes), length);
}
