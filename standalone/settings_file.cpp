/*
 * Converts the standalone settings between JSON text and StandaloneSettings and moves that text to
 * and from disk. Parsing checks the version, the audio group and the midi group in that order, and
 * stops at the first rejecting fault with a single message. Writing builds the same layout, with
 * keys ordered by the JSON library's object map. The file helpers read or write a whole file at
 * once and print their messages on standard output.
 */
#include "standalone/settings_file.h"

#include "platform/convert.h"
#include "platform/paths.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

namespace orv {

namespace {

using json = nlohmann::json;

constexpr const char* kVersion = "0.0.1";
constexpr const char* kPrefix = "Error in standalone settings : ";

const json* member(const json& object, const char* key)
{
    // A non-object has no members, so an audio value that is a list, for example, fails as "Wrong
    // audio settings." instead of throwing.
    if (!object.is_object())
        return nullptr;
    auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// Missing, null, or an empty object or array.
bool absent(const json* value)
{
    // An empty group counts as missing: a file with "audio": {} is told "No audio settings."
    return !value || value->is_null() || ((value->is_object() || value->is_array()) && value->empty());
}

SettingsReading rejected(const char* what)
{
    SettingsReading reading;
    reading.messages.push_back(std::string(kPrefix) + what);
    return reading;
}

} // namespace

SettingsReading parseStandaloneSettings(const std::string& text)
{
    // Strict: anything but white space after the value is an error; the parser skips a BOM itself.
    const json root = json::parse(text, nullptr, false);
    if (root.is_discarded())
        return rejected("Parsing error.");

    const json* version = member(root, "version");
    if (absent(version))
        return rejected("No version.");
    // Only this exact version string is accepted; a number or any other string gives "Wrong
    // settings version."
    if (!version->is_string() || version->get_ref<const std::string&>() != kVersion)
        return rejected("Wrong settings version.");

    const json* audio = member(root, "audio");
    if (absent(audio))
        return rejected("No audio settings.");
    const json* device = member(*audio, "audio_device");
    const json* output = member(*audio, "audio_output");
    const json* rate = member(*audio, "sampling_rate");
    const json* size = member(*audio, "buffer_size");
    for (const json* value : {device, output, rate, size})
        if (!value || value->is_null())
            return rejected("Wrong audio settings.");
    if (!device->is_string() || !output->is_string() || !rate->is_number() || !size->is_number())
        return rejected("Wrong audio setting value.");

    const json* midi = member(root, "midi");
    if (!midi || midi->is_null())
        return rejected("No midi settings.");
    // A lone value or a list where the inputs belong cannot be walked: the file is rejected as a whole.
    if (!midi->is_object() && !(midi->is_array() && midi->empty()))
        return rejected("Wrong midi settings.");

    SettingsReading reading;
    StandaloneSettings& settings = reading.settings;
    settings.deviceType = device->get<std::string>();
    settings.outputDevice = output->get<std::string>();
    settings.sampleRate = rate->get<double>();
    // The size is read as a double, so 512 and 512.0 are both accepted.
    settings.bufferSize = platform::saturatingCast<std::int32_t>(size->get<double>());
    const json* pair = member(*audio, "output_channel_index");
    if (pair && pair->is_number()) {
        const std::int32_t index = platform::saturatingCast<std::int32_t>(pair->get<double>());
        // The key is optional. -1 is stored as pair 0, and a missing or non-numeric value keeps
        // the default 0.
        settings.outputPairIndex = index == -1 ? 0 : index;
    }
    // From here on the file counts as loaded; a bad midi entry below only cuts the input list
    // short.
    reading.loaded = true;

    if (midi->is_object()) {
        for (const auto& [name, enabled] : midi->items()) {
            // For example, {"a": true, "b": 1, "c": false} keeps input a, stops at b with one
            // message and never reaches c; the audio settings still apply.
            if (!enabled.is_boolean()) {
                reading.messages.push_back(std::string(kPrefix) + "Wrong midi settings.");
                break;
            }
            settings.midiInputs.emplace_back(name, enabled.get<bool>());
        }
    }
    return reading;
}

std::string standaloneSettingsText(const StandaloneSettings& settings)
{
    json midi = json::object();
    for (const auto& [name, enabled] : settings.midiInputs)
        if (!midi.contains(name))
            midi[name] = enabled;
    json root = json::object();
    root["version"] = kVersion;
    root["audio"] = {
        {"audio_device", settings.deviceType},
        {"audio_output", settings.outputDevice},
        {"sampling_rate", settings.sampleRate},
        {"buffer_size", settings.bufferSize},
        {"output_channel_index", settings.outputPairIndex},
    };
    root["midi"] = std::move(midi);
    // Names come from device drivers: bytes that are not UTF-8 are replaced rather than failing.
    return root.dump(4, ' ', false, json::error_handler_t::replace) + "\n";
}

std::string getExecutableBaseName()
{
    std::error_code error;
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    // Without a readable /proc/self/exe link, a fixed name is used instead.
    if (error)
        return "Tinewood";
    // stem drops the directory and only the last extension.
    return executable.stem().string();
}

std::string getAppDataFolder()
{
    return platform::shellFolderPath(platform::ShellFolder::AppData) + "/Quillory/" + getExecutableBaseName();
}

std::string standaloneSettingsPath(const std::string& appDataFolder)
{
    return appDataFolder + "/Settings/Standalone Settings.json";
}

SettingsReading readStandaloneSettingsFile(const std::string& path, bool* rejectedFile)
{
    if (rejectedFile)
        *rejectedFile = false;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad())
        return {};
    SettingsReading reading = parseStandaloneSettings(content.str());
    for (const std::string& message : reading.messages)
        std::printf("%s\n", message.c_str());
    std::fflush(stdout);
    if (rejectedFile)
        *rejectedFile = !reading.loaded;
    return reading;
}

bool writeStandaloneSettingsFile(const std::string& path, const std::string& text, bool keepRejected)
{
    const std::filesystem::path file(path);
    std::error_code error;
    // A failure here is ignored; it shows up as the open below failing.
    std::filesystem::create_directories(file.parent_path(), error);
    if (keepRejected && std::filesystem::exists(file, error)) {
        const std::string kept = path + ".rejected";
        std::filesystem::rename(file, kept, error);
        if (error)
            return false; // rather keep the file as it is than write over it
        std::printf("Standalone settings : the rejected settings file was kept as \"%s\".\n", kept.c_str());
        std::fflush(stdout);
    }
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out)
        return false;
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    return static_cast<bool>(out);
}

} // namespace orv
