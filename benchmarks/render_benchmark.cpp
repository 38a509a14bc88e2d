// How much of one core the instrument takes: the built plug-in, loaded through VSTPluginMain by the test
// host as a real-time host, renders 512-frame blocks at 44.1 kHz with 1, 16 and 64 voices sounding.
// Every voice is struck again each half second, so none falls silent (and asleep) while it is timed.
//
// realtime_factor is wall-clock time per second of audio: 0.1 means a tenth of one core.
// core_percent is the rendering thread's own CPU time per second of audio, in percent of one core:
// on a machine that is busy with other work it stays near what an idle machine shows, where the
// wall clock does not.

#include "tools/vst_host.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr double kRate = 44100.0;

// CPU seconds the calling thread has used.
double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}
constexpr int kBlock = 512;
constexpr int kRestrikeBlocks = 43;  // about half a second
constexpr int kVelocity = 100;

// count keys spread evenly over the five octaves from F#1.
std::vector<int> keys(int count)
{
    if (count == 1)
        return {60};
    std::vector<int> result;
    for (int i = 0; i < count; ++i)
        result.push_back(30 + i * 64 / count);
    return result;
}

std::vector<vsthost::MidiMessage> strike(const std::vector<int>& keys)
{
    std::vector<vsthost::MidiMessage> messages;
    for (int key : keys)
        messages.push_back({0, {0x80, static_cast<unsigned char>(key), 0}});
    for (int key : keys)
        messages.push_back({0, {0x90, static_cast<unsigned char>(key), kVelocity}});
    return messages;
}

// amsynth (Debian's amsynth package), rendered by the same host in the same run, is the control.
constexpr const char* kControlPath = "/usr/lib/vst/amsynth_vst.so";

// The instance a real-time host opens and resumes; null (the benchmark skipped) when it does not load.
std::unique_ptr<vsthost::PluginHost> openInstance(benchmark::State& state, const char* path)
{
    vsthost::HostSettings settings;
    settings.processLevel = vst2::kVstProcessLevelRealtime;
    settings.recordRequests = false;
    auto host = std::make_unique<vsthost::PluginHost>(settings);
    if (!host->load(path)) {
        state.SkipWithError(host->error().c_str());
        return nullptr;
    }
    host->open();
    host->setSampleRate(kRate);
    host->setBlockSize(kBlock);
    host->resume();
    return host;
}

// An instance playing `voices` keys, every one struck again each half second.
class Player {
public:
    Player(vsthost::PluginHost& host, int voices) : host_(host), restrike_(strike(keys(voices)))
    {
        for (int i = 0; i < host.numParams(); ++i) {
            if (host.parameterName(i) == "Keyboard: Polyphony")
                host.setParameter(i, 1.0f);  // every voice the instrument has
        }
        for (int warmUp = 0; warmUp < kRestrikeBlocks; ++warmUp)
            next();
    }

    void next()
    {
        if (block_++ % kRestrikeBlocks == 0)
            host_.sendMidi(restrike_);
        host_.process(left_.data(), right_.data(), kBlock);
        benchmark::DoNotOptimize(left_.data());
        benchmark::ClobberMemory();
    }

private:
    vsthost::PluginHost& host_;
    std::vector<vsthost::MidiMessage> restrike_;
    std::vector<float> left_ = std::vector<float>(kBlock);
    std::vector<float> right_ = std::vector<float>(kBlock);
    int block_ = 0;
};

void render(benchmark::State& state, const char* path)
{
    const std::unique_ptr<vsthost::PluginHost> instance = openInstance(state, path);
    if (!instance)
        return;
    const int voices = static_cast<int>(state.range(0));
    Player player(*instance, voices);

    const double cpuBefore = threadCpuSeconds();
    for (auto _ : state)
        player.next();
    const double cpu = threadCpuSeconds() - cpuBefore;
    const double audioSeconds = static_cast<double>(state.iterations()) * kBlock / kRate;
    state.counters["voices"] = voices;
    state.counters["core_percent"] = audioSeconds > 0.0 ? 100.0 * cpu / audioSeconds : 0.0;
    state.counters["realtime_factor"] =
        benchmark::Counter(audioSeconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The build's plug-in, or another build's named by TW_BENCHMARK_PLUGIN (to compare).
void renderVoices(benchmark::State& state)
{
    const char* other = std::getenv("TW_BENCHMARK_PLUGIN");
    render(state, other && *other ? other : TW_PLUGIN_PATH);
}

void renderVoicesAmsynth(benchmark::State& state)
{
    render(state, kControlPath);
}

// The build's plug-in (or TW_BENCHMARK_PLUGIN's) and amsynth side by side in one run: chunks of
// kChunkBlocks blocks of each in turn, every chunk timed on the thread's CPU clock, so that what
// else the machine does falls on both alike. amsynth_per_tinewood is amsynth's median chunk time
// over Tinewood's, which is how many times amsynth's real-time factor Tinewood's is; the two
// *_us_per_block counters are the median chunk times per block.
void renderVoicesSideBySide(benchmark::State& state)
{
    constexpr int kChunkBlocks = kRestrikeBlocks;  // each chunk strikes the keys once
    const char* other = std::getenv("TW_BENCHMARK_PLUGIN");
    const std::unique_ptr<vsthost::PluginHost> tinewood = openInstance(state, other && *other ? other : TW_PLUGIN_PATH);
    const std::unique_ptr<vsthost::PluginHost> amsynth = tinewood ? openInstance(state, kControlPath) : nullptr;
    if (!tinewood || !amsynth)
        return;
    const int voices = static_cast<int>(state.range(0));
    Player players[2] = {Player(*tinewood, voices), Player(*amsynth, voices)};
    std::vector<double> chunks[2];
    for (auto _ : state) {
        for (int p = 0; p < 2; ++p) {
            const double before = threadCpuSeconds();
            for (int block = 0; block < kChunkBlocks; ++block)
                players[p].next();
            chunks[p].push_back(threadCpuSeconds() - before);
        }
    }
    double median[2] = {0.0, 0.0};
    for (int p = 0; p < 2; ++p) {
        std::vector<double>& times = chunks[p];
        if (times.empty())
            return;
        std::nth_element(times.begin(), times.begin() + static_cast<std::ptrdiff_t>(times.size() / 2), times.end());
        median[p] = times[times.size() / 2];
    }
    state.counters["voices"] = voices;
    state.counters["tinewood_us_per_block"] = 1e6 * median[0] / kChunkBlocks;
    state.counters["amsynth_us_per_block"] = 1e6 * median[1] / kChunkBlocks;
    state.counters["amsynth_per_tinewood"] = median[0] > 0.0 ? median[1] / median[0] : 0.0;
}

// The cost of one process call of `frames` frames before any voice runs, nothing playing.
void render(benchmark::State& state, const char* path, int frames)
{
    const std::unique_ptr<vsthost::PluginHost> instance = openInstance(state, path);
    if (!instance)
        return;
    vsthost::PluginHost& host = *instance;
    std::vector<float> left(kBlock), right(kBlock);
    for (int warmUp = 0; warmUp < 100; ++warmUp)
        host.process(left.data(), right.data(), frames);
    const double cpuBefore = threadCpuSeconds();
    for (auto _ : state) {
        host.process(left.data(), right.data(), frames);
        benchmark::DoNotOptimize(left.data());
    }
    const double cpu = threadCpuSeconds() - cpuBefore;
    // The thread's CPU time per call, in microseconds.
    state.counters["cpu_us_per_call"] =
        state.iterations() > 0 ? 1e6 * cpu / static_cast<double>(state.iterations()) : 0.0;
}

void perCall(benchmark::State& state)
{
    const char* other = std::getenv("TW_BENCHMARK_PLUGIN");
    render(state, other && *other ? other : TW_PLUGIN_PATH, 1);
}

void perCallAmsynth(benchmark::State& state)
{
    render(state, kControlPath, 1);
}

// A silent instance: 512-frame blocks with nothing played. The benchmark's thread keeps the
// default floating-point mode (no flush-to-zero, no denormals-are-zero), as a host that sets no
// flags leaves it; cpu_us_per_call is then the block's cost in microseconds.
void silentBlock(benchmark::State& state)
{
    const char* other = std::getenv("TW_BENCHMARK_PLUGIN");
    render(state, other && *other ? other : TW_PLUGIN_PATH, kBlock);
}

void silentBlockAmsynth(benchmark::State& state)
{
    render(state, kControlPath, kBlock);
}

BENCHMARK(perCall)->Unit(benchmark::kMicrosecond);
BENCHMARK(perCallAmsynth)->Unit(benchmark::kMicrosecond);
BENCHMARK(silentBlock)->Unit(benchmark::kMicrosecond);
BENCHMARK(silentBlockAmsynth)->Unit(benchmark::kMicrosecond);
BENCHMARK(renderVoices)->Arg(1)->Arg(16)->Arg(64)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(renderVoicesAmsynth)->Arg(1)->Arg(16)->Arg(64)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(renderVoicesSideBySide)->Arg(64)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
