#pragma once
// Shared pieces of the catalogue tests: a registry filled the way a synth interface fills it, and
// readers of the RTF help texts.

#include "catalogue/catalogue.h"
#include "engine/type_registry.h"

#include <memory>
#include <string>
#include <vector>

namespace catalogue_test {

// A registry with the catalogue installed and every built-in category registered.
inline std::unique_ptr<CTypeRepository> builtInRepository()
{
    catalogue::install();
    auto repository = std::make_unique<CTypeRepository>();
    repository->registerBuiltInTypes();
    return repository;
}

// "Parent / Child" path of the category holding a type.
inline std::string categoryPath(const CModuleType& type)
{
    std::string path;
    for (const CCategory* category = type.category(); category; category = category->parent())
        path = path.empty() ? std::string(category->getName()) : std::string(category->getName()) + " / " + path;
    return path;
}

// The bold title of a help text "{{\b Title} \par ...".
inline std::string helpTitle(const std::string& help)
{
    const std::string open = "{{\\b ";
    if (help.compare(0, open.size(), open) != 0)
        return {};
    const std::size_t end = help.find('}', open.size());
    return end == std::string::npos ? std::string() : help.substr(open.size(), end - open.size());
}

// The words after the title with the RTF marks taken out ("\par", "{\b ", "{\i ", braces) and
// runs of blanks made one, so that a text can be compared with its plain wording.
inline std::string helpBody(const std::string& help)
{
    const std::size_t titleEnd = help.find('}');
    std::string text = titleEnd == std::string::npos ? help : help.substr(titleEnd + 1);
    for (const char* mark : {"\\par", "{\\b ", "{\\i ", "{", "}"}) {
        for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at))
            text.replace(at, std::string(mark).size(), " ");
    }
    std::string plain;
    for (char c : text) {
        if (c == ' ' && (plain.empty() || plain.back() == ' '))
            continue;
        plain += c;
    }
    while (!plain.empty() && plain.back() == ' ')
        plain.pop_back();
    return plain;
}

} // namespace catalogue_test
