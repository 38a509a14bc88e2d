#pragma once
// NKSRecorder, "nks_recorder": 2 inputs (left, right), no output, no parameter. Records its inputs
// between a start command and "stop", then writes the take as a 24-bit stereo AIFF file at the
// module's sample rate.
//
// Commands arrive as dispatch code 19 (data_buffer) with a text and its byte count: "stop" (exactly
// those four bytes) ends a recording and writes the file; any other text starts one into that file,
// a path inside the user's recordings folder (user_folders.h): an absolute path or one with ".." is
// refused with a line on standard output and nothing changes. A start during a recording discards
// what was recorded and begins again. An empty text answers 0; every other command answers 1,
// whether or not it had an effect.
//
// Threads: process runs on the audio thread and only copies its inputs into a lock-free ring (no
// allocation, no lock, no file). A worker thread, running while a recording does, moves the ring's
// frames into the growable take buffers. Commands run on the control thread that sends them; "stop"
// waits for the worker, builds and writes the whole file before it returns. The ring holds two
// seconds, so a worker held up for half a second loses nothing. A ring the worker cannot keep up
// with, or a take that outgrows memory, loses frames: they are counted, the worker prints a line as
// soon as the take starts losing them (with the count so far), and the stop prints the total; the
// audio thread never waits.

#include "engine/standard_module.h"
#include "platform/thread.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

class NKSRecorder : public StandardModule {
public:
    static constexpr const char* typeId = "nks_recorder";
    static constexpr std::int32_t numInputs = 2;
    static constexpr std::int32_t numOutputs = 0;

    NKSRecorder();
    ~NKSRecorder();

    // Two empty take channels; no parameter. Control thread.
    void initParameters(std::istream& input) override;
    // While recording, copies the block's two inputs into the ring. Audio thread; no allocation,
    // no lock, no wait.
    void process(std::uint32_t frames) override;
    // 1 for code 19, else 0. Any thread.
    std::int32_t canDo(std::int32_t code) override;
    // Code 19: command(text, byte count) != 0. Any other code: false. Control thread.
    bool dispatch(std::int32_t code, std::va_list arguments) override;
    // A running recording is dropped without a file. Control thread.
    void onDestroy() override;

    // One command: 0 for an empty (or null) text, else 1. Control thread; "stop" writes the file
    // before it returns.
    int command(const char* text, std::uint32_t length);
    // Frames the running (or last) take lost. Any thread.
    std::uint64_t droppedFrames() const;

    std::atomic<bool> recording{false};      // read by the audio thread
    std::string targetPath;                  // the file the running or last take goes to
    // The take: channel 0 input 1, channel 1 input 2. Filled by the worker while recording; read
    // them only while no recording runs.
    std::vector<std::vector<float>> buffers;

protected:
    // Runs on the worker before each pass over the ring; nothing here. Worker.
    virtual void beforeDrain() {}

private:
    class Ring;
    void start(const std::string& text);
    void stop();
    void stopWorker();
    void drain();
    void reportFirstLoss();

    std::unique_ptr<Ring> ring_;
    std::atomic<std::uint64_t> droppedFrames_{0};
    bool outOfMemory_ = false;  // worker's; read after the join
    bool lossReported_ = false; // worker's
    platform::Thread worker_;   // last: stopped and joined before the members it fills go
};
