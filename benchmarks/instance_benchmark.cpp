// What an instance costs a host before it plays a note: the time to create one (library already
// loaded, as for a session's second and later instances), the memory one and eight idle instances keep
// beyond the shared code, and the CPU eight opened, resumed and unused instances take.
//
// Memory is the process's anonymous resident memory (heap, thread stacks, private mappings), read from
// /proc/self/smaps_rollup, relative to the process with the library loaded and no instance open.

#include "tools/vst_host.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr double kRate = 44100.0;
constexpr int kBlock = 512;

// The plug-in measured: the build's, or another build's named by TW_BENCHMARK_PLUGIN (to compare).
const char* pluginPath()
{
    const char* other = std::getenv("TW_BENCHMARK_PLUGIN");
    return other && *other ? other : TW_PLUGIN_PATH;
}

// Anonymous resident memory of the process in MiB.
double anonymousMiB()
{
    std::ifstream rollup("/proc/self/smaps_rollup");
    std::string line;
    while (std::getline(rollup, line)) {
        std::istringstream fields(line);
        std::string name;
        long kib = 0;
        fields >> name >> kib;
        if (name == "Anonymous:")
            return static_cast<double>(kib) / 1024.0;
    }
    return 0.0;
}

// CPU seconds the whole process has used, user and system: every thread's run time as the scheduler
// counts it, to the nanosecond.
double processCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// `nks`: the host answers the NKS capability query, as Native Instruments' hosts do, so that every
// instance runs its NKS timer.
std::unique_ptr<vsthost::PluginHost> openInstance(bool nks = false)
{
    vsthost::HostSettings settings;
    settings.processLevel = vst2::kVstProcessLevelRealtime;
    if (nks)
        settings.canDo.push_back("NIMKPIVendorSpecificCallbacks");
    auto host = std::make_unique<vsthost::PluginHost>(settings);
    if (!host->load(pluginPath()))
        return nullptr;
    host->open();
    host->setSampleRate(kRate);
    host->setBlockSize(kBlock);
    host->resume();
    return host;
}

// One render block, so that the instance has played once before it idles (as in a session).
void playOneBlock(vsthost::PluginHost& host)
{
    std::vector<float> left(kBlock), right(kBlock);
    host.process(left.data(), right.data(), kBlock);
}

// Creation and opening of one more instance while another keeps the library loaded.
void instantiate(benchmark::State& state)
{
    auto keeper = openInstance();
    if (!keeper) {
        state.SkipWithError("the plug-in did not load");
        return;
    }
    for (auto _ : state) {
        auto host = openInstance();
        benchmark::DoNotOptimize(host.get());
        state.PauseTiming();
        host.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(instantiate)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

// Instances opened, resumed, played for one block, left to settle, then measured for three seconds:
// the CPU time of the whole process over the wall time. Argument 2 is 1 for a host with NKS.
void idleInstances(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    const bool nks = state.range(1) != 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto loader = std::make_unique<vsthost::PluginHost>();
        if (!loader->load(pluginPath())) {
            state.SkipWithError("the plug-in did not load");
            return;
        }
        const double base = anonymousMiB();
        std::vector<std::unique_ptr<vsthost::PluginHost>> hosts;
        double first = 0.0;
        for (int i = 0; i < count; ++i) {
            hosts.push_back(openInstance(nks));
            playOneBlock(*hosts.back());
            if (i == 0)
                first = anonymousMiB() - base;
        }
        const double all = anonymousMiB() - base;
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // past start-up work
        state.ResumeTiming();
        const double cpuBefore = processCpuSeconds();
        const auto wallBefore = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const double cpu = processCpuSeconds() - cpuBefore;
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
        state.PauseTiming();
        state.counters["first_instance_MiB"] = first;
        state.counters["all_instances_MiB"] = all;
        state.counters["idle_cpu_percent"] = 100.0 * cpu / wall;
        hosts.clear();
        loader.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(idleInstances)
    ->ArgNames({"instances", "nks"})
    ->Args({1, 0})
    ->Args({8, 0})
    ->Args({8, 1})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
