-- Tinewood's synth graph: the electric piano. createLuaSynth receives the synth-building functions
-- and builds, in this order (modules run in the order they are added):
--
--   keyboard (tinewood_pm_polyvkey): MIDI -> gate, pitch and velocity level of each voice
--   per voice: vibrato (pm_voltage_vibrato, mod wheel) -> piano and far (electric_piano, one tine
--              read by two coils) -> pickups (plus, their sum)
--              envelope (pm_vadsr) -> amp (pm_amp): the voice's level and a final release
--   mix (polymixer) -> output_gain (mono_gain, the volume) -> tremolo (tinewood_tremolo, mono in,
--   stereo out) -> out (stereo_audio_out)
--
-- The voices form one CPU time-saver group: the keyboard wakes a voice when it starts a note, and a
-- voice whose amplifier output stays below the silence threshold falls asleep until its next note.
-- The host-facing parameters (tinewood_params.lua) reach these modules by name after every build;
-- the values set here are the voicing underneath them.

local util = require 'util'

local graph = {}

-- Voices built. The keyboard plays as many of them as the Polyphony parameter asks (at most these);
-- each voice costs the keyboard 3 x 65536 floats of unison delay (768 KiB).
local VOICES = 64

-- Pitch-bend range (octaves) until the Bend Range parameter is applied; MIDI channel 0 follows the
-- channel of the synth's MIDI input.
local BEND_RANGE = 2 / 12
local MIDI_CHANNEL = 0

-- A voice sleeps after 0.1 s in which the time saver's level follower stays below 1e-7 (-140 dB)
-- at its amplifier. The follower reads a 2 kHz tone 15 dB low, and the volume and the tremolo add at
-- most 12 dB, so a tail is cut well below -100 dBFS.
local SLEEP_DELAY = 0.1
local SLEEP_THRESHOLD = 1e-7

-- The voice's voicing (electric_piano parameters; those the host controls are set again from the
-- parameters right after the build). Tracking is in octaves: per octave of pitch (_key) and over the
-- voice's velocity range, 0.5 to 1 (_vel). The model holds a tracked amplitude's octaves (key and
-- velocity together) to +-16, so the tracking here stays inside that at every key and velocity and
-- the strike's size comes with the force itself (Hammer Hardness, tinewood_params.lua).
--
-- Each voice reads its tine with two coils: `piano`, the growling one, and `far`, a coil so far from
-- the tine that it reads its swing nearly linearly. Both modules run the same hammer, tine and tone
-- bar; only their pickups and their hammers' tracking differ.
--
-- Hammer. The force pulse excites the partials below its corner (the stiffness, in Hz) in proportion
-- to force / stiffness, and those above it less and less. The stiffness follows the key one octave
-- per octave, so each key's partials sit at the same place against the corner: the tine bell (7.35
-- times the fundamental) a little above it at a medium strike, more of it at a hard one (stiffness
-- +1 octave over the velocity range). The main coil's force grows 12.8 octaves over the velocity
-- range (about 27 dB of the tine's swing from velocity 30 to 127) and 0.8 octave per octave up the
-- keyboard: the swing then falls only 0.2 octave per octave from the bass, so that A0 swings little
-- more than F1 and its growl still grows, and dies, with the strike; the output falls 0.6 octave per
-- octave instead, which keeps the level about even across the keyboard.
--
-- Main pickup. The coil model (model 1) reads the tine's speed times the field's gradient at the
-- tine's offset: the gradient peaks a little off centre and falls away on both sides, so a swing
-- across the peak turns the tone into the 2nd harmonic and a row of higher ones, the growl of the
-- instrument, while a small swing stays nearly pure. The coil rests at 0.4 of its distance from the
-- tine (Pickup Offset over Pickup Distance); its input gain sets how far the swing reaches: at F1 and
-- velocity 127 the 2nd harmonic stands 6 dB over the fundamental and the 3rd to the 7th within 10 dB
-- of the strongest, as on a real instrument, while at velocity 30 the 2nd harmonic stays more than
-- 20 dB under the fundamental. The growl is a product of the swing with itself, so it dies at least
-- twice as fast as the tone.
--
-- Past the top of the field's curve a harder strike folds the main coil's fundamental back. The far
-- coil (FAR below) keeps the fundamental rising: it sits at the top of its own gradient, where the
-- swing reads straight, and its force follows the velocity more steeply (16 octaves over the range,
-- the most the model keeps at every key, with no key tracking; its output follows the key +0.5 octave
-- per octave instead, so that it weighs less in the deepest bass, where the growl must still grow).
-- Its input gain puts its swing where the main coil's would be, at F1 and velocity 127, without
-- leaving the straight part of its field. Its output (the Pickup Distance parameter sets it) adds the
-- fundamental that lifts every key at every velocity step, well under the main coil's at F1.
--
-- The output gains put one note at velocity 127 at about -14 dBFS at most and four-note chords at
-- 127 below the output's soft clip (0.7, -3 dBFS) with more than 4 dB to spare, the tremolo's swing
-- included; a phrase at velocities 70 to 100 peaks near -18 dBFS.
--
-- The strike's knock (the noise resonance) grows by the square root of the period toward the bass
-- rather than with the period, so that bass keys do not peak on it.
--
-- Sustain: the tone bar loses 1.2 x 0.69 nepers per second at middle C (T60 8.3 s), and the model
-- shortens that by the square root of 2 per octave: about 21 s at E1 and 2.2 s at C8.
local VOICING = {
  mallet_force_vel_param = 12.8,
  mallet_force_key_param = 0.8,
  mallet_stiffness_param = 500,
  mallet_stiffness_vel_param = 1,
  mallet_stiffness_key_param = 1,
  fork_tone_damping_param = 1.2,
  fork_tine_damping_param = 30,
  fork_release_time_param = 1.5,
  fork_noise_damp_freq_param = 0.5,
  noise_damper_strength_param = 900,
  pick_up_model_param = 1,
  pick_up_amp_in_param = 0.00008,
  pick_up_amp_out_param = 0.098,
  pick_up_amp_out_kbd_param = -0.6,
}

-- The far coil: the voicing above with these values over it (see there).
local FAR = {
  mallet_force_vel_param = 16,
  mallet_force_key_param = 0,
  pick_up_symmetry_param = 68.5,
  pick_up_distance_param = 100,
  pick_up_amp_in_param = 0.0000021,
  pick_up_amp_out_param = 0.111,
  pick_up_amp_out_kbd_param = 0.5,
}

-- Mod-wheel vibrato, off until the host switches it on: 5 Hz, a whole wheel swings +-1/24 octave.
local VIBRATO = {
  on_off = 0,
  rate = 5,
  modwheel_depth = 1 / 24,
}

-- Envelope (pm_vadsr init line): attack, decay, sustain, release (seconds and level), no
-- pass-through. The piano's own dampers shape the release; this one only guarantees silence.
local ENVELOPE = '0.005 1 1 4 0'

local function setAll(lib, module, values)
  for name, value in pairs(values) do
    lib.setInternalValue(module, name, value)
  end
end

function graph.createLuaSynth(lib)
  -- Init text: bend range (octaves), MIDI channel, voices.
  local keyboardInit = util.formatNumber('%.8f', BEND_RANGE) .. ' ' .. MIDI_CHANNEL .. ' ' .. VOICES
  lib.add('keyboard', 'tinewood_pm_polyvkey', keyboardInit)
  lib.attachPolyTimeSaver('keyboard')

  -- Keyboard outlets of voice v (from 0): 3v + 1 gate, 3v + 2 pitch, 3v + 3 velocity level.
  lib.setPolyphony(VOICES)
  lib.beginPolyTimeSaver()
  lib.addPoly('vibrato', 'pm_voltage_vibrato', '0')  -- MIDI channel 0: the synth's MIDI input
  lib.connectMonoToPoly('keyboard', 1, 3, 'vibrato', 1)
  lib.connectMonoToPoly('keyboard', 2, 3, 'vibrato', 2)
  lib.addPoly('piano', 'electric_piano')
  lib.connectMonoToPoly('keyboard', 1, 3, 'piano', 1)
  lib.connect('vibrato', 1, 'piano', 2)
  lib.connectMonoToPoly('keyboard', 3, 3, 'piano', 3)
  lib.addPoly('far', 'electric_piano')
  lib.connectMonoToPoly('keyboard', 1, 3, 'far', 1)
  lib.connect('vibrato', 1, 'far', 2)
  lib.connectMonoToPoly('keyboard', 3, 3, 'far', 3)
  lib.addPoly('pickups', 'plus', '2')
  lib.connect('piano', 1, 'pickups', 1)
  lib.connect('far', 1, 'pickups', 2)
  lib.addPoly('envelope', 'pm_vadsr', ENVELOPE)
  lib.connectMonoToPoly('keyboard', 1, 3, 'envelope', 1)
  lib.addPoly('amp', 'pm_amp')
  lib.connect('pickups', 1, 'amp', 1)
  lib.connect('envelope', 1, 'amp', 3)
  lib.endPolyTimeSaver()
  lib.polyTimeSaverCheck('amp', 1)
  lib.setPolyTimeSaverDelay(SLEEP_DELAY)
  lib.setPolyTimeSaverThreshold(SLEEP_THRESHOLD)

  lib.add('mix', 'polymixer', tostring(VOICES))  -- one inlet per voice
  lib.connectPolyToMono('amp', 1, 'mix', 1, 1)
  lib.add('output_gain', 'mono_gain')
  lib.connect('mix', 1, 'output_gain', 1)
  -- Inlets: clock, reset, audio; free running, so the first two stay free.
  lib.add('tremolo', 'tinewood_tremolo')
  lib.connect('output_gain', 1, 'tremolo', 3)
  lib.add('out', 'stereo_audio_out')
  lib.connect('tremolo', 1, 'out', 1)
  lib.connect('tremolo', 2, 'out', 2)

  setAll(lib, 'piano', VOICING)
  setAll(lib, 'far', VOICING)
  setAll(lib, 'far', FAR)
  setAll(lib, 'vibrato', VIBRATO)
  -- Full level, all of it on the amplifier's first outlet (pan 0), which the mixer takes.
  setAll(lib, 'amp', { level = 1, pan_pot = 0 })
end

return graph
