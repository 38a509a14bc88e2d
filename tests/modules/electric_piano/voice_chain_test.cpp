// The voice chain as a graph: a keyboard's gate, pitch and velocity per voice drive each voice
// (vibrato on the pitch, the voice model, a little filtered noise, the envelope and the amplifier
// with its pan), the voices meet in two polymixers and leave through stereo_audio_out into the
// host's buffers. The graph is built, wired and given buffers by the engine, then run in
// sub-blocks of at most 512 frames the way the graph host runs it.

#include "engine/buffer_pool.h"
#include "engine/dsp/poly_sine.h"
#include "engine/module.h"
#include "engine/ports.h"
#include "modules/electric_piano/electric_piano.h"
#include "modules/electric_piano/pm_amp.h"
#include "modules/electric_piano/pm_noise.h"
#include "modules/electric_piano/pm_vadsr.h"
#include "modules/electric_piano/pm_voltage_vibrato.h"
#include "modules/generic/audio_out.h"
#include "modules/generic/gain.h"
#include "modules/generic/plus.h"
#include "engine/record_module.h"
#include "parameters/parameter.h"
#include "tests/support/signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using test_support::rms;

constexpr int kVoices = 2;
constexpr int kRate = 44100;
constexpr int kEngineBlock = 512;

// --- A stand-in keyboard: a fixed score, one gate, pitch and velocity outlet group per voice ---

struct Note {
    int voice;
    int start;   // sample of the key going down
    int length;  // samples held
    float pitch; // octaves from middle C
    float velocity;
};

struct KeyboardState {
    const std::vector<Note>* score = nullptr;
    int now = 0;  // samples since the start
};

void keyboardProcess(module_record* record, int frames)
{
    auto& s = *module_state_as<KeyboardState>(record);
    for (int v = 0; v < kVoices; ++v) {
        float* gate = module_get_output_buffer(record, 3 * v + 1);
        float* pitch = module_get_output_buffer(record, 3 * v + 2);
        float* velocity = module_get_output_buffer(record, 3 * v + 3);
        for (int i = 0; i < frames; ++i) {
            const int t = s.now + i;
            gate[i] = 0.0f;
            for (const Note& n : *s.score) {
                if (n.voice != v || t < n.start)
                    continue;
                pitch[i] = n.pitch;  // the pitch and velocity stay after the key goes up
                velocity[i] = n.velocity;
                if (t < n.start + n.length)
                    gate[i] = 1.0f;
            }
        }
    }
    s.now += frames;
}

module_record* createKeyboard(const std::vector<Note>& score)
{
    module_record* record = module_new<KeyboardState>(0, 3 * kVoices, "test_keyboard", "keyboard");
    module_state_as<KeyboardState>(record)->score = &score;
    record->process = keyboardProcess;
    return record;
}

// --- A stand-in voice: a sine at the pitch ---

struct SineState {
    float phase = 0.0f;
};

void sineProcess(module_record* record, int frames)
{
    auto& s = *module_state_as<SineState>(record);
    const float* pitch = module_get_input_buffer(record, 2);
    float* out = module_get_output_buffer(record, 1);
    for (int i = 0; i < frames; ++i) {
        s.phase += 261.6256f * std::exp2(pitch[i]) / static_cast<float>(kRate);
        s.phase -= std::floor(s.phase);
        out[i] = poly_sine(s.phase);
    }
}

// Inlets as the electric piano voice's: 1 gate, 2 pitch, 3 velocity; outlet 1 the sound.
module_record* createSineVoice(const char*)
{
    module_record* record = module_new<SineState>(3, 1, "test_sine", "voice");
    record->process = sineProcess;
    return record;
}

// --- The graph ---

void setValue(module_record* m, const char* name, float value)
{
    parameter_node* node = module_find_parameter_by_name(m, name);
    ASSERT_NE(node, nullptr) << name;
    parameter_event e{};
    e.kind = kParameterEventValue;
    e.parameter_id = node->parameter->getId();
    e.value = value;
    m->apply_parameter_event(m, &e);
}

void setPanel(module_record* m, int id, int v)
{
    parameter_event e{};
    e.kind = kParameterEventMidiValue;
    e.parameter_id = id;
    e.midi_value = v;
    m->apply_parameter_event(m, &e);
}

void connect(module_record* a, int output, module_record* b, int input)
{
    ASSERT_EQ(connect_output_to_input(a, output, b, input), 1)
        << a->type_name << " " << output << " -> " << b->type_name << " " << input;
}

class VoiceGraph {
public:
    VoiceGraph(module_record* (*createVoice)(const char*), const std::vector<Note>& score)
    {
        root_ = create_module_from_line("0 0 graph");
        module_record* keyboard = add(createKeyboard(score));
        module_record* left = nullptr;
        module_record* right = nullptr;
        std::vector<module_record*> amps;
        for (int v = 0; v < kVoices; ++v) {
            module_record* vibrato = add(create_pm_voltage_vibrato("44100 1024 0 vibrato"));
            module_record* voice = add(createVoice("44100 1024 voice"));
            module_record* noise = add(create_pm_noise("44100 1024 noise"));
            module_record* noiseLevel = add(create_gain("44100 1024 0 noise_level"));
            module_record* sum = add(create_plus("44100 1024 2 voice_sum"));
            module_record* envelope = add(create_pm_vadsr("44100 1024 0.005 0.3 0.6 0.1 0 envelope"));
            module_record* amp = add(create_pm_amp("44100 1024 amp"));
            amps.push_back(amp);

            connect(keyboard, 3 * v + 1, vibrato, 1);
            connect(keyboard, 3 * v + 2, vibrato, 2);
            connect(keyboard, 3 * v + 1, voice, 1);
            connect(vibrato, 1, voice, 2);
            connect(keyboard, 3 * v + 3, voice, 3);
            connect(voice, 1, sum, 1);
            connect(noise, 1, noiseLevel, 1);
            connect(noiseLevel, 1, sum, 2);
            connect(sum, 1, amp, 1);
            connect(keyboard, 3 * v + 1, envelope, 1);
            connect(keyboard, 3 * v + 3, envelope, 2);
            connect(envelope, 1, amp, 3);

            setValue(vibrato, "amount", 0.01f);
            setValue(vibrato, "rate", 5.0f);
            setValue(noise, "on_off", 1.0f);
            setValue(noise, "cutoff", 3000.0f);
            setPanel(noiseLevel, 1, 4);  // a breath of noise: gain 0.002
            setValue(amp, "level", 0.5f);
            setValue(amp, "pan_pot", v == 0 ? 0.2f : 0.8f);
        }
        left = add(create_plus("44100 1024 2 polymixer_left"));
        right = add(create_plus("44100 1024 2 polymixer_right"));
        for (int v = 0; v < kVoices; ++v) {
            connect(amps[static_cast<std::size_t>(v)], 1, left, v + 1);
            connect(amps[static_cast<std::size_t>(v)], 2, right, v + 1);
        }
        out_ = add(create_stereo_audio_out("44100 1024 out"));
        connect(left, 1, out_, 1);
        connect(right, 1, out_, 2);

        pool_ = buffer_pool_new(kEngineBlock);
        bound_ = buffer_pool_bind_module_tree(pool_, root_) == 0;
    }

    ~VoiceGraph()
    {
        module_free_tree(root_);
        buffer_pool_free(pool_);
    }

    bool ready() const { return root_ && pool_ && bound_ && complete_; }

    // One host block: the output channels are handed over, then the modules run in list order in
    // sub-blocks of at most the engine block.
    void processHostBlock(float* leftOut, float* rightOut, int frames)
    {
        float* channels[] = {leftOut, rightOut};
        out_->dispatch(out_, 3, channels, 2);
        for (int done = 0; done < frames; done += kEngineBlock) {
            const int n = frames - done < kEngineBlock ? frames - done : kEngineBlock;
            for (module_record* m = root_->first_child; m; m = m->next_sibling) {
                if (m->processable && m->process)
                    m->process(m, n);
            }
        }
    }

private:
    module_record* add(module_record* m)
    {
        complete_ = complete_ && m;
        if (m)
            module_append_child(root_, m);
        return m;
    }

    module_record* root_ = nullptr;
    module_record* out_ = nullptr;
    buffer_pool* pool_ = nullptr;
    bool bound_ = false;
    bool complete_ = true;
};

struct Rendered {
    std::vector<float> left;
    std::vector<float> right;
};

// One second: a note on each voice, released after half a second; host blocks of 700 frames, so
// that every host block is two sub-blocks.
Rendered render(module_record* (*createVoice)(const char*))
{
    const std::vector<Note> score = {{0, 100, 22050, 0.0f, 0.8f}, {1, 4410, 17640, 7.0f / 12.0f, 0.6f}};
    VoiceGraph graph(createVoice, score);
    Rendered r;
    EXPECT_TRUE(graph.ready());
    if (!graph.ready())
        return r;
    constexpr int kHostBlock = 700;
    r.left.resize(kRate + kHostBlock);
    r.right.resize(kRate + kHostBlock);
    for (int at = 0; at + kHostBlock <= static_cast<int>(r.left.size()); at += kHostBlock)
        graph.processHostBlock(r.left.data() + at, r.right.data() + at, kHostBlock);
    r.left.resize(kRate);
    r.right.resize(kRate);
    return r;
}

void expectFiniteStereoNote(const Rendered& r, const char* voice)
{
    ASSERT_EQ(r.left.size(), static_cast<std::size_t>(kRate)) << voice;
    for (std::size_t i = 0; i < r.left.size(); ++i) {
        ASSERT_TRUE(std::isfinite(r.left[i]) && std::isfinite(r.right[i])) << voice << " sample " << i;
        ASSERT_LT(std::fabs(r.left[i]), 4.0f) << voice << " sample " << i;
        ASSERT_LT(std::fabs(r.right[i]), 4.0f) << voice << " sample " << i;
    }
    EXPECT_LT(rms(r.left, 0, 100), 1e-6) << voice << ": silence before the first key";
    const double heldLeft = rms(r.left, 8820, 17640);
    const double heldRight = rms(r.right, 8820, 17640);
    EXPECT_GT(heldLeft, 5e-4) << voice;
    EXPECT_GT(heldRight, 5e-4) << voice;
    EXPECT_NE(r.left, r.right) << voice << ": the voices are panned apart";
    EXPECT_LT(rms(r.left, 39690, 44100), 0.2 * heldLeft) << voice << ": the release has faded";
}

TEST(VoiceChain, StandInVoiceGivesFiniteStereoSound)
{
    expectFiniteStereoNote(render(createSineVoice), "sine");
}

TEST(VoiceChain, ElectricPianoVoiceGivesFiniteStereoSound)
{
    expectFiniteStereoNote(render(create_electric_piano), "electric piano");
}

} // namespace
