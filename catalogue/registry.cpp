/*
 * Builds type registries. Both entry points first call installHooks, whose std::call_once runs
 * install() and passes rowCreator to installMultiEffectGraphFactory once per process, even under
 * concurrent first calls.
 */
#include "catalogue/registry.h"

#include "catalogue/catalogue.h"
#include "modules/module_types.h"
#include "modules/strumming/multi_effect_graph_factory.h"

#include <mutex>

namespace catalogue {
namespace {

ModuleCreator rowCreator(const char* typeId)
{
    // A null id, or one that module_types::findById does not find, yields a null creator.
    const ModuleTypeRow* row = typeId ? module_types::findById(typeId) : nullptr;
    return row ? row->create : nullptr;
}

void installHooks()
{
    static std::once_flag once;
    std::call_once(once, [] {
        install();
        installMultiEffectGraphFactory(rowCreator);
    });
}

} // namespace

std::unique_ptr<CTypeRepository> makeRegistry()
{
    installHooks();
    auto registry = std::make_unique<CTypeRepository>();
    registry->registerBuiltInTypes();
    module_types::registerCustomTypes(*registry);
    return registry;
}

int registerCustomRows(CTypeRepository& registry)
{
    installHooks();
    return module_types::registerCustomTypes(registry);
}

} // namespace catalogue
