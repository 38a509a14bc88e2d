/*
 * Keeps the standalone program's audio device and MIDI input choices in a JUCE AudioDeviceManager
 * in step with a settings file. Construction reads the file, applies its MIDI input states,
 * enables each connected input the file does not mention, and starts a one-second timer. The
 * stored audio choices wait for the device manager's first change message. The timer polls for
 * MIDI inputs that appear, while currentSettings and saveSettings write back the live state.
 * Setters go through changeSetup, which records the device manager's error text for
 * audioDeviceProblem; getters answer empty or zero when no device type or device is current.
 */
#include "standalone/audio_midi_setup.h"

#include <algorithm>

namespace orv {

namespace {

std::string text(const juce::String& value)
{
    return value.toStdString();
}

std::vector<std::string> texts(const juce::StringArray& values)
{
    std::vector<std::string> result;
    result.reserve(static_cast<std::size_t>(values.size()));
    for (const juce::String& value : values)
        result.push_back(text(value));
    return result;
}

} // namespace

// An empty path selects the default settings file in the application data folder.
AudioMidiSetup::AudioMidiSetup(juce::AudioDeviceManager& deviceManager, juce::MidiInputCallback* midiCallback,
                               std::string settingsPath)
    : deviceManager_(&deviceManager), midiCallback_(midiCallback),
      settingsPath_(settingsPath.empty() ? standaloneSettingsPath(getAppDataFolder()) : std::move(settingsPath))
{
    deviceManager_->addChangeListener(this);
    knownMidiInputs_ = getMidiInputNames();
    stored_ = loadStandaloneSettings();
    // Stored entries come first and include inputs that are unplugged now; those reach the device
    // manager under their plain name.
    for (const auto& [name, enabled] : stored_.midiInputs)
        enableMidiInput(name, enabled);
    // An input the file does not mention is enabled but not added to stored_, so only
    // currentSettings records it later.
    for (const std::string& name : knownMidiInputs_)
        if (!storedMidiInput(name))
            setMidiInputEnabled(name, true);
    // Polls for new MIDI inputs once a second (1000 ms).
    startTimer(1000);
}

AudioMidiSetup::~AudioMidiSetup()
{
    stopTimer();
    deviceManager_->removeChangeListener(this);
}

StandaloneSettings AudioMidiSetup::loadStandaloneSettings()
{
    // The writer later receives fileRejected_, which this read sets.
    SettingsReading reading = readStandaloneSettingsFile(settingsPath_, &fileRejected_);
    settingsLoaded = reading.loaded;
    return std::move(reading.settings);
}

void AudioMidiSetup::changeListenerCallback(juce::ChangeBroadcaster*)
{
    // The flag is set before anything else, so the stored device is applied on the first change
    // message only, even when the record is incomplete and nothing is applied.
    if (!storedSettingsApplied_) {
        storedSettingsApplied_ = true;
        if (stored_.deviceType.empty() || stored_.outputDevice.empty())
            return;
        // The type comes first because setOutputDevice only accepts names of the current type, and
        // the pair comes last because it needs the open device's channel count; a zero rate or
        // buffer size means none was stored.
        setDeviceType(stored_.deviceType);
        setOutputDevice(stored_.outputDevice);
        if (stored_.sampleRate != 0.0)
            setSampleRate(stored_.sampleRate);
        if (stored_.bufferSize != 0)
            setBufferSize(stored_.bufferSize);
        setOutputChannelPair(stored_.outputPairIndex);
    }
    // Every change in the device manager reaches this object's own listeners.
    sendChangeMessage();
}

void AudioMidiSetup::timerCallback()
{
    std::vector<std::string> newNames;
    if (!updateKnownMidiInputs(newNames))
        return;
    // A newly seen input gets its stored state if the file has one, otherwise it is enabled.
    for (const std::string& name : newNames) {
        if (const auto* entry = storedMidiInput(name))
            enableMidiInput(name, entry->second);
        else
            setMidiInputEnabled(name, true);
    }
    sendChangeMessage();
}

// newNames collects names not in the known list. The answer is false only when the lists match
// exactly, order included. A removal alone or a reordering returns true with no new names. An
// input that is unplugged and plugged back in counts as new again.
bool AudioMidiSetup::updateKnownMidiInputs(std::vector<std::string>& newNames)
{
    std::vector<std::string> names = getMidiInputNames();
    for (const std::string& name : names)
        if (std::find(knownMidiInputs_.begin(), knownMidiInputs_.end(), name) == knownMidiInputs_.end())
            newNames.push_back(name);
    if (names == knownMidiInputs_)
        return false;
    knownMidiInputs_ = std::move(names);
    return true;
}

StandaloneSettings AudioMidiSetup::currentSettings() const
{
    // The live state: the current type, device, rate, buffer size, output pair and the enabled
    // state of each connected MIDI input.
    StandaloneSettings settings;
    settings.deviceType = getDeviceTypeName();
    settings.outputDevice = getDeviceName();
    settings.sampleRate = getSampleRate();
    settings.bufferSize = getBufferSize();
    settings.outputPairIndex = getOutputPairIndex();
    const std::vector<std::string> current = getMidiInputNames();
    for (const std::string& name : current)
        settings.midiInputs.emplace_back(name, isMidiInputEnabled(name));
    // Inputs unplugged at the moment keep what the file said about them.
    for (const auto& entry : stored_.midiInputs)
        if (std::find(current.begin(), current.end(), entry.first) == current.end())
            settings.midiInputs.push_back(entry);
    return settings;
}

void AudioMidiSetup::saveSettings()
{
    // The earlier rejection is passed to the writer, and a successful write clears it.
    if (writeStandaloneSettingsFile(settingsPath_, standaloneSettingsText(currentSettings()), fileRejected_))
        fileRejected_ = false;
}

// ---- setters ----

void AudioMidiSetup::setDeviceType(const std::string& name)
{
    deviceManager_->setCurrentAudioDeviceType(juce::String::fromUTF8(name.c_str()), true);
}

template <typename Change>
void AudioMidiSetup::changeSetup(Change&& change)
{
    // Without a device type nothing changes and lastDeviceError_ keeps its old text.
    if (!deviceManager_->getCurrentDeviceTypeObject())
        return;
    auto setup = deviceManager_->getAudioDeviceSetup();
    change(setup);
    // setAudioDeviceSetup answers an empty string on success, so a working change clears the
    // recorded error.
    lastDeviceError_ = deviceManager_->setAudioDeviceSetup(setup, true).toStdString();
}

void AudioMidiSetup::setClockedMidiPort(const std::string& name)
{
    // The same port again sends no change message.
    if (name == clockedMidiPort_)
        return;
    clockedMidiPort_ = name;
    sendChangeMessage();
}

std::string AudioMidiSetup::audioDeviceProblem() const
{
    // While a device is open there is no problem text, even if an earlier error was recorded.
    if (deviceManager_->getCurrentAudioDevice())
        return {};
    if (!lastDeviceError_.empty())
        return "No audio device is open: " + lastDeviceError_;
    return "No audio device is open. Start a JACK server, or choose an ALSA output that no other program "
           "holds.";
}

void AudioMidiSetup::setOutputDevice(const std::string& name)
{
    const std::vector<std::string> names = getOutputDeviceNames();
    // A name the current type does not list, such as a stored device that is absent now, leaves
    // the device as it is.
    if (std::find(names.begin(), names.end(), name) == names.end())
        return;
    changeSetup([&](juce::AudioDeviceManager::AudioDeviceSetup& setup) {
        setup.outputDeviceName = juce::String::fromUTF8(name.c_str());
        // The device's default channels apply until setOutputChannelPair chooses a pair.
        setup.useDefaultOutputChannels = true;
    });
}

void AudioMidiSetup::setSampleRate(double rate)
{
    changeSetup([&](juce::AudioDeviceManager::AudioDeviceSetup& setup) { setup.sampleRate = rate; });
}

void AudioMidiSetup::setBufferSize(int samples)
{
    changeSetup([&](juce::AudioDeviceManager::AudioDeviceSetup& setup) { setup.bufferSize = samples; });
}

void AudioMidiSetup::setOutputChannelPair(int pair)
{
    auto* device = deviceManager_->getCurrentAudioDevice();
    if (!deviceManager_->getCurrentDeviceTypeObject() || !device)
        return;
    const int channels = device->getOutputChannelNames().size();
    // A pair the device has no first channel for (a negative or huge index read from the file) would
    // only ask the device for channels it lacks.
    if (pair < 0 || pair >= (channels + 1) / 2)
        return;
    changeSetup([&](juce::AudioDeviceManager::AudioDeviceSetup& setup) {
        // All bits are cleared first so that only the chosen pair stays on; pair 1 turns on
        // channels 2 and 3.
        setup.outputChannels.setRange(0, channels, false);
        setup.outputChannels.setBit(2 * pair);
        setup.outputChannels.setBit(2 * pair + 1);
        setup.useDefaultOutputChannels = false;
    });
}

juce::String AudioMidiSetup::midiIdentifier(const std::string& name) const
{
    const juce::String wanted = juce::String::fromUTF8(name.c_str());
    // With two devices of the same name, the first one listed is used.
    for (const auto& device : juce::MidiInput::getAvailableDevices())
        if (device.name == wanted)
            return device.identifier;
    // Not connected: the device manager gets the name all the same and finds nothing to open.
    return wanted;
}

void AudioMidiSetup::enableMidiInput(const std::string& name, bool enabled)
{
    // The empty identifier means "every input" to the device manager's callback list.
    if (name.empty())
        return;
    const juce::String identifier = midiIdentifier(name);
    deviceManager_->setMidiInputDeviceEnabled(identifier, enabled);
    if (enabled)
        deviceManager_->addMidiInputDeviceCallback(identifier, midiCallback_);
    else
        deviceManager_->removeMidiInputDeviceCallback(identifier, midiCallback_);
}

void AudioMidiSetup::setMidiInputEnabled(const std::string& name, bool enabled)
{
    // Only an entry already in stored_ is updated; a name the file lacks is passed on to the
    // device manager without an entry.
    for (auto& entry : stored_.midiInputs)
        if (entry.first == name) {
            entry.second = enabled;
            break;
        }
    enableMidiInput(name, enabled);
}

const std::pair<std::string, bool>* AudioMidiSetup::storedMidiInput(const std::string& name) const
{
    for (const auto& entry : stored_.midiInputs)
        if (entry.first == name)
            return &entry;
    return nullptr;
}

// ---- getters ----

std::vector<std::string> AudioMidiSetup::getDeviceTypeNames() const
{
    std::vector<std::string> names;
    for (auto* type : deviceManager_->getAvailableDeviceTypes())
        names.push_back(text(type->getTypeName()));
    return names;
}

std::string AudioMidiSetup::getDeviceTypeName() const
{
    auto* type = deviceManager_->getCurrentDeviceTypeObject();
    return type ? text(type->getTypeName()) : std::string();
}

std::vector<std::string> AudioMidiSetup::getOutputDeviceNames() const
{
    auto* type = deviceManager_->getCurrentDeviceTypeObject();
    return type ? texts(type->getDeviceNames(false)) : std::vector<std::string>{};
}

std::string AudioMidiSetup::getDeviceName() const
{
    if (!deviceManager_->getCurrentDeviceTypeObject())
        return {};
    return text(deviceManager_->getAudioDeviceSetup().outputDeviceName);
}

double AudioMidiSetup::getSampleRate() const
{
    if (!deviceManager_->getCurrentDeviceTypeObject())
        return 0.0;
    return deviceManager_->getAudioDeviceSetup().sampleRate;
}

int AudioMidiSetup::getBufferSize() const
{
    if (!deviceManager_->getCurrentDeviceTypeObject())
        return 0;
    return deviceManager_->getAudioDeviceSetup().bufferSize;
}

std::vector<double> AudioMidiSetup::getSampleRates() const
{
    std::vector<double> rates;
    if (auto* device = deviceManager_->getCurrentAudioDevice())
        for (double rate : device->getAvailableSampleRates())
            rates.push_back(rate);
    return rates;
}

std::vector<int> AudioMidiSetup::getBufferSizes() const
{
    std::vector<int> sizes;
    if (auto* device = deviceManager_->getCurrentAudioDevice())
        for (int size : device->getAvailableBufferSizes())
            sizes.push_back(size);
    return sizes;
}

std::vector<std::string> AudioMidiSetup::getOutputChannelPairNames() const
{
    std::vector<std::string> names;
    if (auto* device = deviceManager_->getCurrentAudioDevice()) {
        // Integer division leaves an odd last channel unlisted; the labels count from 1, so 4
        // channels give "1/2" and "3/4".
        const int pairs = device->getOutputChannelNames().size() / 2;
        for (int k = 0; k < pairs; ++k)
            names.push_back(std::to_string(2 * k + 1) + "/" + std::to_string(2 * k + 2));
    }
    return names;
}

int AudioMidiSetup::getOutputPairIndex() const
{
    auto* device = deviceManager_->getCurrentAudioDevice();
    if (!device)
        return 0;
    const juce::BigInteger active = device->getActiveOutputChannels();
    // With no active channel highest is -1, the loop does not run and the answer is -1; active
    // channels 2 and 3 give pair 1. Only the first channel of each pair is checked here.
    const int highest = active.getHighestBit();
    for (int k = 0; 2 * k <= highest; ++k)
        if (active[2 * k])
            return k;
    return -1;
}

bool AudioMidiSetup::isOutputPairActive(int pair) const
{
    auto* device = deviceManager_->getCurrentAudioDevice();
    if (!device || pair < 0)
        return false;
    const juce::BigInteger active = device->getActiveOutputChannels();
    // Both channels must be on for the pair to count as active.
    return active[2 * pair] && active[2 * pair + 1];
}

std::vector<std::string> AudioMidiSetup::getMidiInputNames() const
{
    std::vector<std::string> names;
    for (const auto& device : juce::MidiInput::getAvailableDevices())
        names.push_back(text(device.name));
    return names;
}

bool AudioMidiSetup::isMidiInputEnabled(const std::string& name) const
{
    // An input that is not connected is looked up under its plain name.
    return deviceManager_->isMidiInputDeviceEnabled(midiIdentifier(name));
}

bool AudioMidiSetup::hasControlPanel() const
{
    auto* device = deviceManager_->getCurrentAudioDevice();
    return device && device->hasControlPanel();
}

void AudioMidiSetup::showControlPanel()
{
    if (auto* device = deviceManager_->getCurrentAudioDevice())
        if (device->hasControlPanel())
            device->showControlPanel();
}

} // namespace orv
