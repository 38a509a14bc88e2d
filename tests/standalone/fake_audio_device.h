/*
 * Gives the test a device type that JUCE's device manager can open like hardware, with nothing
 * behind it. createDevice builds a device by name. open only records the wanted output channels,
 * rate and size. start tells the callback audioDeviceAboutToStart and keeps it. After that, render
 * runs the callback for one block on the calling thread, so no audio moves unless the test calls
 * render. stop and close tell the callback the device stopped and drop it.
 */
#pragma once
// An audio device type for tests of the standalone program: devices with a fixed list of output
// channels, rates and sizes, whose audio callback the test drives itself, block by block.
// Message thread (the test's).

#include <juce_audio_devices/juce_audio_devices.h>

#include <vector>

namespace standalone_test {

class FakeDevice final : public juce::AudioIODevice {
public:
    FakeDevice(const juce::String& name, int outputs, bool controlPanel)
        : juce::AudioIODevice(name, "Test Devices"), outputs_(outputs), controlPanel_(controlPanel) {}
    ~FakeDevice() override { close(); }

    juce::StringArray getOutputChannelNames() override
    {
        juce::StringArray names;
        for (int i = 0; i < outputs_; ++i)
            names.add("out " + juce::String(i + 1));
        return names;
    }
    juce::StringArray getInputChannelNames() override { return {}; }
    juce::Array<double> getAvailableSampleRates() override { return {44100.0, 48000.0}; }
    juce::Array<int> getAvailableBufferSizes() override { return {256, 512}; }
    int getDefaultBufferSize() override { return 512; }
    juce::String open(const juce::BigInteger&, const juce::BigInteger& outputs, double rate, int size) override
    {
        active_ = outputs;
        // Clears every requested bit at or above the device's channel count. With 5 outputs and
        // bits 0 to 7 requested, the highest bit is 7, so 7 + 1 - 5 = 3 bits from bit 5 up are
        // cleared, leaving 0 to 4; max keeps the count at 0 when no bit past the outputs is set.
        active_.setRange(outputs_, std::max(0, active_.getHighestBit() + 1 - outputs_), false);
        // A rate or size of zero or less falls back to 44100 and 512, which match the listed rate
        // and the default size.
        rate_ = rate > 0 ? rate : 44100.0;
        size_ = size > 0 ? size : 512;
        open_ = true;
        return {};
    }
    void close() override
    {
        stop();
        open_ = false;
    }
    bool isOpen() override { return open_; }
    void start(juce::AudioIODeviceCallback* callback) override
    {
        // A null callback, or a second start while one is held, is ignored, so the held callback
        // is not told twice that it is about to start.
        if (callback_ || !callback)
            return;
        callback->audioDeviceAboutToStart(this);
        callback_ = callback;
    }
    void stop() override
    {
        // The member is cleared before audioDeviceStopped runs, so isPlaying already reads false
        // inside that call, and a later stop (close, then the destructor) does nothing.
        if (auto* callback = callback_) {
            callback_ = nullptr;
            callback->audioDeviceStopped();
        }
    }
    bool isPlaying() override { return callback_ != nullptr; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return size_; }
    double getCurrentSampleRate() override { return rate_; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return active_; }
    juce::BigInteger getActiveInputChannels() const override { return {}; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }
    bool hasControlPanel() const override { return controlPanel_; }

    // Runs the callback for one block of the current size; answers the block's first two channels
    // appended to left and right.
    void render(std::vector<float>& left, std::vector<float>& right)
    {
        if (!callback_)
            return;
        // At least two buffers exist even when the device has fewer outputs. Each buffer starts at
        // 7.0, so a sample the callback leaves unwritten reads 7.0 rather than silence.
        std::vector<std::vector<float>> buffers(static_cast<std::size_t>(std::max(outputs_, 2)),
                                                std::vector<float>(static_cast<std::size_t>(size_), 7.0f));
        std::vector<float*> pointers;
        // Only active channels get a pointer, in channel order, so pointers[0] and pointers[1] are
        // the two lowest active channels, not necessarily channels 0 and 1.
        for (int i = 0; i < outputs_; ++i)
            if (active_[i])
                pointers.push_back(buffers[static_cast<std::size_t>(i)].data());
        callback_->audioDeviceIOCallbackWithContext(nullptr, 0, pointers.data(), static_cast<int>(pointers.size()),
                                                    size_, {});
        // With fewer than two active channels nothing is appended, though the callback still ran.
        if (pointers.size() >= 2) {
            left.insert(left.end(), pointers[0], pointers[0] + size_);
            right.insert(right.end(), pointers[1], pointers[1] + size_);
        }
    }

private:
    int outputs_;
    bool controlPanel_;
    bool open_ = false;
    juce::BigInteger active_;
    double rate_ = 44100.0;
    int size_ = 512;
    juce::AudioIODeviceCallback* callback_ = nullptr;
};

// "Test Devices": "Five Outs" (5 output channels) and "Stereo Out" (2, with a control panel).
class FakeDeviceType final : public juce::AudioIODeviceType {
public:
    FakeDeviceType() : juce::AudioIODeviceType("Test Devices") {}
    void scanForDevices() override {}
    juce::StringArray getDeviceNames(bool wantInputNames) const override
    {
        return wantInputNames ? juce::StringArray() : juce::StringArray("Five Outs", "Stereo Out");
    }
    int getDefaultDeviceIndex(bool) const override { return 0; }
    int getIndexOfDevice(juce::AudioIODevice* device, bool asInput) const override
    {
        // Looks devices up by name among the outputs; any input lookup answers -1, since the type
        // lists no input devices.
        return device && !asInput ? getDeviceNames(false).indexOf(device->getName()) : -1;
    }
    bool hasSeparateInputsAndOutputs() const override { return true; }
    juce::AudioIODevice* createDevice(const juce::String& output, const juce::String&) override
    {
        // An empty output name gives the first device, matching default index 0; any other unknown
        // name gives no device.
        if (output == "Five Outs" || output.isEmpty())
            return new FakeDevice("Five Outs", 5, false);
        if (output == "Stereo Out")
            return new FakeDevice("Stereo Out", 2, true);
        return nullptr;
    }
};

} // namespace standalone_test
