/*
 * Implements a JUCE audio device type over JACK. Its devices are the other clients that have audio
 * input ports, and each device plays into one of them through the program's own client.
 * scanForDevices opens a short-lived client only to list client names, and createDevice builds a
 * JackAudioDevice for a listed name. The device's constructor opens the lasting client and
 * registers one output port for each input port of the chosen client, up to kMaxChannels. open
 * marks the requested channels active, attaches the MIDI input and installs the callbacks, then
 * activates the client and connects the active ports in order. start and stop swap the audio
 * callback atomically and wait out any process call that is running, and process feeds the MIDI
 * input before handing the active buffers to the callback.
 */
#include "standalone/jack_audio_device.h"

#include <jack/jack.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace orv {

namespace {

// Outputs beyond this many are left unregistered (a sound card with more is rare; the program plays
// one pair).
constexpr int kMaxChannels = 64;

// Deleter for the null-terminated name array that jack_get_ports returns, so a PortList frees it
// with jack_free on every path out of audioPorts.
struct FreePorts {
    void operator()(const char** ports) const { jack_free(ports); }
};
using PortList = std::unique_ptr<const char*, FreePorts>;

// The full names of the audio ports of `flags` on the server, in the server's order.
std::vector<std::string> audioPorts(jack_client_t* client, unsigned long flags)
{
    std::vector<std::string> names;
    // A null name pattern matches every port; the type keeps audio ports only and the flags pick
    // the direction. The result is null when nothing matches, and the loop's first test handles
    // that.
    PortList ports(jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, flags));
    for (const char** port = ports.get(); port && *port; ++port)
        names.emplace_back(*port);
    return names;
}

std::string clientOf(const std::string& port)
{
    // The text before the first colon, e.g. "system:playback_1" gives "system"; with no colon,
    // find returns npos and the whole string comes back.
    return port.substr(0, port.find(':'));
}

// One output device: a JACK client owned by the object, output ports out_1..out_N paired by index
// with destinations_, and atomics that hand the audio callback to JACK's process thread. It is
// privately an AsyncUpdater so that a server shutdown is reported on the message thread.
class JackAudioDevice : public juce::AudioIODevice, private juce::AsyncUpdater {
public:
    // When no output device was chosen, the device takes the input's name and outputName_ stays
    // empty.
    JackAudioDevice(const juce::String& outputName, const juce::String& inputName, const std::string& clientName,
                    JackMidiInput* midi)
        : juce::AudioIODevice(outputName.isNotEmpty() ? outputName : inputName, "JACK"),
          outputName_(outputName.toStdString()),
          midi_(midi)
    {
        jack_status_t status{};
        // JackNoStartServer makes the call fail rather than launch a server; on failure client_
        // stays null, and every later use checks for that.
        client_ = jack_client_open(clientName.c_str(), JackNoStartServer, &status);
        if (!client_) {
            lastError_ = "The JACK server is not running";
            return;
        }
        // The chosen client's input ports in server order, e.g. system:playback_1 and
        // system:playback_2, capped at kMaxChannels because active_ and the process callback's
        // array have that size.
        for (const std::string& port : audioPorts(client_, JackPortIsInput))
            if (clientOf(port) == outputName_ && static_cast<int>(destinations_.size()) < kMaxChannels)
                destinations_.push_back(port);
        // One output port per destination, named out_1, out_2 and so on, so that outputs_[i] pairs
        // with destinations_[i]; a failed registration stores null, which open skips.
        for (std::size_t i = 0; i < destinations_.size(); ++i) {
            const std::string name = "out_" + std::to_string(i + 1);
            outputs_.push_back(jack_port_register(client_, name.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0));
        }
    }

    // close runs first so that the callback is stopped and the client deactivated.
    // cancelPendingUpdate drops a shutdown notice that would otherwise reach a destroyed object,
    // and only then does the client close.
    ~JackAudioDevice() override
    {
        close();
        cancelPendingUpdate();
        if (client_)
            jack_client_close(client_);
    }

    juce::StringArray getOutputChannelNames() override
    {
        juce::StringArray names;
        for (const std::string& port : destinations_)
            names.add(juce::String::fromUTF8(port.substr(port.find(':') + 1).c_str()));
        return names;
    }
    juce::StringArray getInputChannelNames() override { return {}; }
    juce::Array<double> getAvailableSampleRates() override
    {
        // The server has one rate and one period, so each list holds one entry, or none without a
        // client.
        juce::Array<double> rates;
        if (client_)
            rates.add(jack_get_sample_rate(client_));
        return rates;
    }
    juce::Array<int> getAvailableBufferSizes() override
    {
        juce::Array<int> sizes;
        if (client_)
            sizes.add(static_cast<int>(jack_get_buffer_size(client_)));
        return sizes;
    }
    int getDefaultBufferSize() override { return getCurrentBufferSizeSamples(); }

    // The requested sample rate and buffer size are ignored, because the device always runs at the
    // server's. Output bit i selects out_(i+1), and it counts only when that port was registered.
    juce::String open(const juce::BigInteger&, const juce::BigInteger& outputChannels, double, int) override
    {
        if (!client_) {
            lastError_ = "The JACK server is not running";
            return lastError_;
        }
        close();
        lastError_.clear();
        active_.fill(false);
        activeChannels_.clear();
        for (int i = 0; i < static_cast<int>(outputs_.size()); ++i)
            if (outputChannels[i] && outputs_[static_cast<std::size_t>(i)]) {
                active_[static_cast<std::size_t>(i)] = true;
                activeChannels_.setBit(i);
            }
        // The MIDI port is registered before activation, while the client is still inactive as
        // attach requires; if activation fails, it is taken away again.
        if (midi_)
            midi_->attach(client_);
        jack_set_process_callback(client_, &JackAudioDevice::process, this);
        jack_on_shutdown(client_, &JackAudioDevice::serverGone, this);
        if (jack_activate(client_) != 0) {
            if (midi_)
                midi_->detach();
            lastError_ = "The JACK server refused the program's client";
            return lastError_;
        }
        open_ = true;
        // Connections follow activation; e.g. with bits 0 and 1 set, out_1 goes to the first
        // destination and out_2 to the second.
        for (std::size_t i = 0; i < outputs_.size(); ++i)
            if (active_[i])
                jack_connect(client_, jack_port_name(outputs_[i]), destinations_[i].c_str());
        return {};
    }

    void close() override
    {
        stop();
        if (!open_)
            return;
        open_ = false;
        // Once the shutdown callback has run, deactivation is skipped and only the flags and the
        // MIDI port change.
        if (!serverGone_.load())
            jack_deactivate(client_);
        if (midi_)
            midi_->detach();
    }

    bool isOpen() override { return open_; }

    // The new callback is told to start before the process thread can see it. The old one hears
    // audioDeviceStopped only after waitForProcess, so it is not called after being stopped.
    // Passing the current callback again does nothing.
    void start(juce::AudioIODeviceCallback* callback) override
    {
        if (!open_ || callback == callback_.load())
            return;
        if (callback)
            callback->audioDeviceAboutToStart(this);
        juce::AudioIODeviceCallback* previous = callback_.exchange(callback);
        waitForProcess();
        if (previous)
            previous->audioDeviceStopped();
    }
    void stop() override { start(nullptr); }
    bool isPlaying() override { return callback_.load() != nullptr; }

    juce::String getLastError() override { return lastError_; }
    int getCurrentBufferSizeSamples() override { return client_ ? static_cast<int>(jack_get_buffer_size(client_)) : 0; }
    double getCurrentSampleRate() override { return client_ ? jack_get_sample_rate(client_) : 0.0; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return activeChannels_; }
    juce::BigInteger getActiveInputChannels() const override { return {}; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

    const std::string& outputName() const { return outputName_; }

private:
    // Until a process call that may still use the callback that was swapped out has ended.
    void waitForProcess()
    {
        while (inProcess_.load())
            std::this_thread::yield();
    }

    // Runs on JACK's thread. Active buffers are packed densely in port order, so callback channel
    // k is the k-th active port. Inactive ports are zeroed, and so are active ones when there is
    // no callback. The inProcess_ store before and after brackets the callback's use for
    // waitForProcess.
    static int process(jack_nframes_t frames, void* self)
    {
        auto& device = *static_cast<JackAudioDevice*>(self);
        device.inProcess_.store(true);
        if (device.midi_)
            device.midi_->process(frames);
        std::array<float*, kMaxChannels> outputs{};
        int count = 0;
        for (std::size_t i = 0; i < device.outputs_.size(); ++i) {
            auto* buffer = static_cast<float*>(jack_port_get_buffer(device.outputs_[i], frames));
            if (!buffer)
                continue;
            if (device.active_[i])
                outputs[static_cast<std::size_t>(count++)] = buffer;
            else
                std::memset(buffer, 0, frames * sizeof(float));
        }
        juce::AudioIODeviceCallback* callback = device.callback_.load();
        if (callback && count > 0) {
            callback->audioDeviceIOCallbackWithContext(nullptr, 0, outputs.data(), count, static_cast<int>(frames), {});
        } else {
            for (int i = 0; i < count; ++i)
                std::memset(outputs[static_cast<std::size_t>(i)], 0, frames * sizeof(float));
        }
        device.inProcess_.store(false);
        return 0;
    }

    // The server went away (JACK's thread): the program hears of it on the message thread.
    static void serverGone(void* self)
    {
        // inProcess_ is cleared so that a waitForProcess on the message thread does not wait for a
        // process call that will not finish.
        auto& device = *static_cast<JackAudioDevice*>(self);
        device.serverGone_.store(true);
        device.inProcess_.store(false);
        device.triggerAsyncUpdate();
    }

    // Reported to the current callback on the message thread; with no callback set, nothing is
    // reported.
    void handleAsyncUpdate() override
    {
        if (juce::AudioIODeviceCallback* callback = callback_.load())
            callback->audioDeviceError("The JACK server has shut down");
    }

    std::string outputName_;
    JackMidiInput* midi_;
    jack_client_t* client_ = nullptr;
    std::vector<std::string> destinations_;
    std::vector<jack_port_t*> outputs_;
    std::array<bool, kMaxChannels> active_{};
    juce::BigInteger activeChannels_;
    juce::String lastError_;
    bool open_ = false;
    std::atomic<juce::AudioIODeviceCallback*> callback_{nullptr};
    std::atomic<bool> inProcess_{false};
    std::atomic<bool> serverGone_{false};
};

} // namespace

JackAudioDeviceType::JackAudioDeviceType(std::string clientName, JackMidiInput* midi)
    : juce::AudioIODeviceType("JACK"), clientName_(std::move(clientName)), midi_(midi)
{
}

// Lists client names, not ports: outputNames_ gets the clients with audio input ports, where the
// program can play, and inputNames_ those with audio output ports.
void JackAudioDeviceType::scanForDevices()
{
    outputNames_.clear();
    inputNames_.clear();
    jack_status_t status{};
    // A short-lived client of the program's name (the server numbers it while the device's is open).
    jack_client_t* probe = jack_client_open(clientName_.c_str(), JackNoStartServer, &status);
    if (!probe)
        return;
    // The server may give the probe another name while the device's client holds clientName_, so
    // both names are filtered out.
    const std::string own = jack_get_client_name(probe);
    auto add = [&](juce::StringArray& names, unsigned long flags) {
        for (const std::string& port : audioPorts(probe, flags)) {
            const std::string client = clientOf(port);
            if (client != own && client != clientName_)
                names.addIfNotAlreadyThere(juce::String::fromUTF8(client.c_str()));
        }
    };
    add(outputNames_, JackPortIsInput);
    add(inputNames_, JackPortIsOutput);
    jack_client_close(probe);
}

juce::StringArray JackAudioDeviceType::getDeviceNames(bool wantInputNames) const
{
    return wantInputNames ? inputNames_ : outputNames_;
}

int JackAudioDeviceType::getDefaultDeviceIndex(bool) const
{
    return 0;
}

int JackAudioDeviceType::getIndexOfDevice(juce::AudioIODevice* device, bool asInput) const
{
    // Only devices made by this type are found, and only as outputs; the result is the index in
    // the last scan, or -1 when that client has gone.
    auto* ours = dynamic_cast<JackAudioDevice*>(device);
    if (!ours || asInput)
        return -1;
    return outputNames_.indexOf(juce::String::fromUTF8(ours->outputName().c_str()));
}

juce::AudioIODevice* JackAudioDeviceType::createDevice(const juce::String& outputDeviceName,
                                                       const juce::String& inputDeviceName)
{
    // A listed output name wins; otherwise a listed input name makes a device with no outputs.
    // When neither name is listed, the result is null.
    const bool output = outputNames_.contains(outputDeviceName);
    if (!output && !inputNames_.contains(inputDeviceName))
        return nullptr;
    return new JackAudioDevice(output ? outputDeviceName : juce::String(), inputDeviceName, clientName_, midi_);
}

} // namespace orv
