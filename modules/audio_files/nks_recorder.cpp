#include "modules/audio_files/nks_recorder.h"

#include "engine/vocabulary.h"
#include "modules/audio_files/audio_bytes.h"
#include "modules/audio_files/audio_sample_file.h"
#include "modules/audio_files/user_folders.h"
#include "platform/clock.h"

#include <cstdarg>
#include <cstring>
#include <new>

namespace {

// How often the worker empties the ring while a recording runs.
constexpr unsigned kDrainIntervalMs = 2;

// The ring holds this many seconds at the module's rate: the worker may stall for half a second (a
// long page-in, the take's buffers growing, the scheduler) and a block or two besides without the
// audio thread losing a frame.
constexpr std::size_t kRingSeconds = 2;

// The line that says a take lost frames: at once when it starts losing them, and at its end.
std::string lossLine(const std::string& path, std::uint64_t frames, bool outOfMemory)
{
    return "WARNING: the recording to " + path + " lost " +
           (outOfMemory ? std::string("its end (out of memory)") : std::to_string(frames) + " frames");
}

} // namespace

// Single producer (the audio thread), single consumer (the worker, or a command while no worker
// runs): stereo frames, interleaved, in a power-of-two ring. Indices count frames and only grow.
class NKSRecorder::Ring {
public:
    explicit Ring(std::size_t minimumFrames)
    {
        std::size_t frames = 4096;
        while (frames < minimumFrames)
            frames *= 2;
        data_.reset(new float[frames * 2]);
        mask_ = frames - 1;
    }

    // Copies up to `frames` frames in (a null input is silence); the number copied. Audio thread.
    std::size_t write(const float* left, const float* right, std::size_t frames)
    {
        const std::size_t w = written_.load(std::memory_order_relaxed);
        const std::size_t free = mask_ + 1 - (w - read_.load(std::memory_order_acquire));
        const std::size_t n = frames < free ? frames : free;
        for (std::size_t i = 0; i < n; ++i) {
            float* frame = &data_[((w + i) & mask_) * 2];
            frame[0] = left ? left[i] : 0.0f;
            frame[1] = right ? right[i] : 0.0f;
        }
        written_.store(w + n, std::memory_order_release);
        return n;
    }

    // Appends every frame present to the two channels. Consumer; may throw std::bad_alloc, in which
    // case the frames stay in the ring.
    void readInto(std::vector<float>& left, std::vector<float>& right)
    {
        const std::size_t r = read_.load(std::memory_order_relaxed);
        const std::size_t w = written_.load(std::memory_order_acquire);
        makeRoom(left, w - r);
        makeRoom(right, w - r);
        for (std::size_t i = r; i != w; ++i) {
            const float* frame = &data_[(i & mask_) * 2];
            left.push_back(frame[0]);
            right.push_back(frame[1]);
        }
        read_.store(w, std::memory_order_release);
    }

    // Drops every frame present; the number dropped. Consumer.
    std::size_t discard()
    {
        const std::size_t r = read_.load(std::memory_order_relaxed);
        const std::size_t w = written_.load(std::memory_order_acquire);
        read_.store(w, std::memory_order_release);
        return w - r;
    }

private:
    // Grows a channel geometrically: growing it to the exact need would copy the whole take on
    // every drain once it outgrew its reservation, and the worker would fall behind the ring.
    static void makeRoom(std::vector<float>& channel, std::size_t more)
    {
        const std::size_t need = channel.size() + more;
        if (need > channel.capacity())
            channel.reserve(need > channel.capacity() * 2 ? need : channel.capacity() * 2);
    }

    std::unique_ptr<float[]> data_;
    std::size_t mask_ = 0;
    std::atomic<std::size_t> written_{0};
    std::atomic<std::size_t> read_{0};
};

NKSRecorder::NKSRecorder() = default;

NKSRecorder::~NKSRecorder()
{
    stopWorker();
}

void NKSRecorder::initParameters(std::istream&)
{
    recording.store(false);
    buffers.assign(2, {});
}

void NKSRecorder::process(std::uint32_t frames)
{
    if (!recording.load(std::memory_order_acquire))
        return;
    const std::size_t copied = ring_->write(getInputBuffer(1), getInputBuffer(2), frames);
    if (copied < frames)
        droppedFrames_.fetch_add(frames - copied, std::memory_order_relaxed);
}

std::int32_t NKSRecorder::canDo(std::int32_t code)
{
    return code == kCapabilityDataBuffer ? 1 : 0;
}

bool NKSRecorder::dispatch(std::int32_t code, std::va_list arguments)
{
    if (code != kCapabilityDataBuffer)
        return false;
    const char* text = va_arg(arguments, const char*);
    const std::uint32_t length = va_arg(arguments, std::uint32_t);
    return command(text, length) != 0;
}

void NKSRecorder::onDestroy()
{
    recording.store(false);
    stopWorker();
}

int NKSRecorder::command(const char* text, std::uint32_t length)
{
    if (!text || length == 0)
        return 0;
    if (length == 4 && std::memcmp(text, "stop", 4) == 0)
        stop();
    else
        start(std::string(text, length));
    return 1;
}

void NKSRecorder::start(const std::string& text)
{
    const audio_files::ConfinedPath file = audio_files::confineToUserFolder(audio_files::UserFolder::Recordings, text);
    if (!file.allowed) {
        audio_files::printDiagnostic(file.refusal);
        return;
    }
    // The take's memory follows the rate: a rate no file can carry is not worth the gigabytes.
    if (sampleRate > audio_files::kMaxSampleRate) {
        audio_files::printDiagnostic("ERROR: cannot record at " + std::to_string(sampleRate) + " Hz");
        return;
    }
    recording.store(false);
    stopWorker();
    try {
        if (!ring_)
            ring_ = std::make_unique<Ring>(std::size_t(sampleRate) * kRingSeconds);
        const std::size_t reserve = std::size_t(sampleRate) * 10;
        buffers.resize(2);
        for (std::vector<float>& channel : buffers) {
            channel.clear();
            if (channel.capacity() < reserve) {
                std::vector<float> fresh;
                fresh.reserve(reserve);
                channel.swap(fresh);
            }
        }
    } catch (const std::bad_alloc&) {
        audio_files::printDiagnostic("ERROR: not enough memory to record to " + file.path);
        return;
    }
    ring_->discard();
    droppedFrames_.store(0);
    outOfMemory_ = false;
    lossReported_ = false;
    targetPath = file.path;
    if (!worker_.start([this](platform::Thread& self) {
            while (!self.stopRequested()) {
                beforeDrain();
                drain();
                reportFirstLoss();
                sleep_ms(kDrainIntervalMs);
            }
            drain();
        })) {
        audio_files::printDiagnostic("ERROR: could not start recording to " + file.path);
        return;
    }
    recording.store(true, std::memory_order_release);
}

// Moves what the ring holds into the take; once memory has run out, the rest is dropped. Worker.
void NKSRecorder::drain()
{
    if (outOfMemory_) {
        droppedFrames_.fetch_add(ring_->discard(), std::memory_order_relaxed);
        return;
    }
    try {
        ring_->readInto(buffers[0], buffers[1]);
    } catch (const std::bad_alloc&) {
        outOfMemory_ = true;
        droppedFrames_.fetch_add(ring_->discard(), std::memory_order_relaxed);
    }
}

// Says it once, while the take runs, when it first loses frames. Worker.
void NKSRecorder::reportFirstLoss()
{
    if (lossReported_)
        return;
    const std::uint64_t dropped = droppedFrames_.load(std::memory_order_relaxed);
    if (dropped == 0 && !outOfMemory_)
        return;
    lossReported_ = true;
    audio_files::printDiagnostic(lossLine(targetPath, dropped, outOfMemory_));
}

std::uint64_t NKSRecorder::droppedFrames() const
{
    return droppedFrames_.load(std::memory_order_relaxed);
}

void NKSRecorder::stopWorker()
{
    worker_.requestStop();
    worker_.join();
}

void NKSRecorder::stop()
{
    if (!recording.load())
        return;
    recording.store(false);
    stopWorker();

    const std::uint64_t dropped = droppedFrames_.load();
    if (dropped > 0 || outOfMemory_)
        audio_files::printDiagnostic(lossLine(targetPath, dropped, outOfMemory_));

    // Full scale is kept just inside the 24-bit range; NaN becomes the upper limit.
    const std::size_t n = buffers[0].size() < buffers[1].size() ? buffers[0].size() : buffers[1].size();
    for (std::vector<float>& channel : buffers)
        for (std::size_t i = 0; i < n; ++i) {
            float& x = channel[i];
            x = !(x <= 0.99999f) ? 0.99999f : x;
            x = x < -0.99999f ? -0.99999f : x;
        }

    try {
        audio_files::AudioSampleFile<float> file;
        file.setBitDepth(24);
        file.setSampleRate(sampleRate);
        file.channels.resize(2);
        file.setNumSamplesPerChannel(static_cast<int>(n));
        file.setAudioBuffer(buffers);
        audio_files::createParentFolders(targetPath);
        file.save(targetPath, audio_files::AudioFileType::Aiff);
    } catch (const std::bad_alloc&) {
        audio_files::printDiagnostic("ERROR: couldn't save file to " + targetPath);
    }
}
