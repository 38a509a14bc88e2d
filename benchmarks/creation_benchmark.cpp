// What creating a module costs the thread that builds a graph (a song loading, a preset switch):
// every module type of the catalogue created from the init line the script layer makes, at
// 44.1 kHz, one benchmark per type. A type whose creation runs a long set-up shows as a stall.
// The goal: every type under 50 ms.
//
// Run with --benchmark_filter=<type name> for one type. Types that cannot be created from their
// default init values alone (the modal engines want a mode set) report an error and no time.

#include "catalogue/catalogue.h"
#include "catalogue/listing.h"
#include "engine/module.h"
#include "engine/type_registry.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

std::unique_ptr<CTypeRepository> repository;

void create(benchmark::State& state, const CModuleType* type, const std::string& init)
{
    for (auto _ : state) {
        module_record* record = type->create(init.c_str());
        if (!record) {
            state.SkipWithError("the type could not be created from its default init line");
            return;
        }
        state.PauseTiming();
        module_free_tree(record);
        state.ResumeTiming();
    }
}

} // namespace

int main(int argc, char** argv)
{
    catalogue::install();
    repository = std::make_unique<CTypeRepository>();
    repository->registerBuiltInTypes();
    for (std::int32_t i = 0; i < repository->moduleTypeCount(); ++i) {
        const CModuleType* type = repository->moduleTypeAt(i);
        if (!type->getCreator())
            continue;
        const std::string init = "44100 1024 " + catalogue::defaultInitValues(*type) + "probe";
        benchmark::RegisterBenchmark(type->getTypeName(), create, type, init)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(0.05);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    repository.reset();
    return 0;
}
