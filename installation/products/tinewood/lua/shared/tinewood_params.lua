-- Tinewood's parameters, in host order (the host's index i is entry i + 1; the id is the key of the
-- saved state, so ids never change once released). Descriptions are those of params.lua. The plain
-- value is what a player reads (seconds, Hz, cents, voices, a 1-based choice); `target` names the
-- module parameter of the graph (tinewood_graph.lua) that it drives, or lists those it drives
-- together, and `map` turns the plain value into that parameter's own units. `formatter` names the
-- system's value formatter that shows it, after `display` when the shown number differs from the
-- plain value.
--
-- The maps run on the audio thread (the parameter converter calls them there): arithmetic only.

-- The decay times are those of the voice at middle C, to -60 dB. A resonator of the voice loses
-- 0.6931472 x damping nepers per second while the key is held, and 52.80333 / release time while
-- the damper is down (the tone bar; the tine's are shorter still). 6.9077553 nepers make 60 dB.
local HELD_DECAY = 6.9077553 / 0.6931472
local RELEASE_DECAY = 6.9077553 / 52.80333

-- Hammer Hardness sets the hammer's stiffness (the corner of its force pulse, in Hz) and, with it, the
-- hammer's force, so that it changes a note's brightness and not its level (within about 4 dB over
-- the range): a harder hammer's shorter pulse gives the partials below its corner less. Against the
-- default hardness the force goes with the ratio's power 0.4 below it, where the corner nears the
-- fundamentals, and 0.65 above it, where the whole low spectrum thins out. HAMMER_FORCE is the voice's
-- force at the default hardness (the velocity and key tracking of tinewood_graph.lua multiply it).
local HAMMER_DEFAULT = 500
local HAMMER_FORCE = 11.08

local function hammerForce(hertz)
  local ratio = hertz / HAMMER_DEFAULT
  return HAMMER_FORCE * ratio ^ (ratio < 1 and 0.4 or 0.65)
end

-- Pickup Distance is the coil's distance to the tine as a share of the usual one. The pickup reads the
-- tine's offset divided by its distance parameter, and its field falls off steeply with the distance,
-- so the parameter goes with the square of the position: at the usual distance (2.5) the coil rests at
-- 0.4 of it, below the top of its field curve (0.685), where soft notes stay nearly pure and hard ones
-- growl; half the distance (0.625) puts the rest past the top, on the field's far flank, where the same
-- strike barks. The far coil that keeps the fundamental (tinewood_graph.lua) comes in with the cube of
-- the share: less of it when the coil is close, more when it is far.
local PICKUP_DISTANCE = 2.5
local FAR_OUTPUT = 0.111

-- Damper Noise is the share of the damper's knock. The strike force of the voicing (its velocity
-- tracking included) is about 3000 times the knock's own scale at a medium strike, so the knock is
-- scaled by as much to keep its level against the tone.
local DAMPER_NOISE = 3000

local function choiceIndex(plain)
  return plain - 1
end

return {
  { id = 'volume', name = 'Volume', shortName = 'Volume', group = 'Output',
    min = 0.001, max = 2, default = 1, curve = 'exponential', formatter = 'gain in decibels',
    target = { module = 'output_gain', parameter = 'Gain', direct = true } },

  { id = 'hammerHardness', name = 'Hammer Hardness', shortName = 'Hammer', group = 'Piano',
    min = 100, max = 2000, default = HAMMER_DEFAULT, curve = 'exponential', formatter = 'hertz',
    target = { { module = 'piano', parameter = 'mallet_stiffness_param', direct = true },
               { module = 'piano', parameter = 'mallet_force_param', direct = true,
                 map = hammerForce },
               { module = 'far', parameter = 'mallet_stiffness_param', direct = true },
               { module = 'far', parameter = 'mallet_force_param', direct = true,
                 map = hammerForce } } },
  { id = 'bell', name = 'Bell', shortName = 'Bell', group = 'Piano',
    min = 0.0625, max = 4, default = 1, curve = 'exponential', formatter = 'gain in decibels',
    target = { { module = 'piano', parameter = 'fork_tine_amp_param', direct = true },
               { module = 'far', parameter = 'fork_tine_amp_param', direct = true } } },
  { id = 'toneDecay', name = 'Tone Decay', shortName = 'ToneDcy', group = 'Piano',
    min = 1, max = 30, default = HELD_DECAY / 1.2, curve = 'exponential', formatter = 'seconds',
    target = { { module = 'piano', parameter = 'fork_tone_damping_param', direct = true,
               map = function(seconds) return HELD_DECAY / seconds end },
               { module = 'far', parameter = 'fork_tone_damping_param', direct = true,
               map = function(seconds) return HELD_DECAY / seconds end } } },
  { id = 'bellDecay', name = 'Bell Decay', shortName = 'BellDcy', group = 'Piano',
    min = 0.05, max = 3, default = HELD_DECAY / 30, curve = 'exponential', formatter = 'seconds',
    target = { { module = 'piano', parameter = 'fork_tine_damping_param', direct = true,
               map = function(seconds) return HELD_DECAY / seconds end },
               { module = 'far', parameter = 'fork_tine_damping_param', direct = true,
               map = function(seconds) return HELD_DECAY / seconds end } } },
  { id = 'release', name = 'Release', shortName = 'Release', group = 'Piano',
    min = 0.02, max = 2, default = 0.25, curve = 'exponential', formatter = 'seconds',
    target = { { module = 'piano', parameter = 'fork_release_time_param', direct = true,
               map = function(seconds) return seconds / RELEASE_DECAY end },
               { module = 'far', parameter = 'fork_release_time_param', direct = true,
               map = function(seconds) return seconds / RELEASE_DECAY end } } },
  { id = 'damperNoise', name = 'Damper Noise', shortName = 'DmpNoise', group = 'Piano',
    min = 0, max = 1, default = 0.3, formatter = 'percent',
    target = { { module = 'piano', parameter = 'noise_damper_strength_param', direct = true,
                 map = function(share) return DAMPER_NOISE * share end },
               { module = 'far', parameter = 'noise_damper_strength_param', direct = true,
                 map = function(share) return DAMPER_NOISE * share end } } },
  { id = 'pickupDistance', name = 'Pickup Distance', shortName = 'PuDist', group = 'Piano',
    min = 0.5, max = 2, default = 1, curve = 'exponential', formatter = 'percent',
    target = { { module = 'piano', parameter = 'pick_up_distance_param', direct = true,
                 map = function(share) return PICKUP_DISTANCE * share * share end },
               { module = 'far', parameter = 'pick_up_amp_out_param', direct = true,
                 map = function(share) return FAR_OUTPUT * share ^ 3 end } } },
  { id = 'pickupOffset', name = 'Pickup Offset', shortName = 'PuOffset', group = 'Piano',
    min = 0, max = 2, default = 1, formatter = 'generic linear',
    target = { module = 'piano', parameter = 'pick_up_symmetry_param', direct = true } },

  { id = 'polyphony', name = 'Polyphony', shortName = 'Voices', group = 'Keyboard',
    min = 2, max = 64, step = 1, default = 32, format = 'plain', decimals = 0, automatable = false,
    target = { module = 'keyboard', parameter = 'polyphony', direct = true,
               map = function(voices) return voices - 2 end } },
  { id = 'velocityCurve', name = 'Velocity Curve', shortName = 'VelCurve', group = 'Keyboard',
    min = 0, max = 2, default = 1, formatter = 'generic linear',
    target = { module = 'keyboard', parameter = 'velocity_curve', direct = true } },
  { id = 'fineTune', name = 'Fine Tune', shortName = 'FineTune', group = 'Keyboard',
    min = -50, max = 50, default = 0, formatter = 'cents',
    target = { module = 'keyboard', parameter = 'tuning_fine', direct = true,
               map = function(cents) return cents / 1200 end } },
  { id = 'transpose', name = 'Transpose', shortName = 'Transp', group = 'Keyboard',
    min = -12, max = 12, step = 1, default = 0, formatter = 'transpose',
    target = { module = 'keyboard', parameter = 'semitone_detune', direct = true } },
  -- The keyboard's bend range parameter has no name: id 25, in octaves.
  { id = 'bendRange', name = 'Bend Range', shortName = 'BendRng', group = 'Keyboard',
    min = 0, max = 12, step = 1, default = 2, formatter = 'semitones',
    target = { module = 'keyboard', parameter = 25, direct = true,
               map = function(semitones) return semitones / 12 end } },
  { id = 'wheelVibrato', name = 'Mod Wheel Vibrato', shortName = 'WheelVib', group = 'Keyboard',
    choices = { 'Off', 'On' }, default = 1,
    target = { module = 'vibrato', parameter = 'on_off', direct = true, map = choiceIndex } },

  { id = 'tremoloDepth', name = 'Tremolo Depth', shortName = 'TremDpth', group = 'Tremolo',
    min = 0, max = 1, default = 0.3, formatter = 'percent',
    target = { module = 'tremolo', parameter = 'depth', direct = true } },
  -- The tremolo counts its rate in cycles per minute.
  { id = 'tremoloRate', name = 'Tremolo Rate', shortName = 'TremRate', group = 'Tremolo',
    min = 0.2, max = 15, default = 4, curve = 'exponential', formatter = 'hertz',
    target = { module = 'tremolo', parameter = 'speed', direct = true,
               map = function(hertz) return hertz * 60 end } },
  { id = 'tremoloMode', name = 'Tremolo Mode', shortName = 'TremMode', group = 'Tremolo',
    choices = { 'Mono', 'Stereo' }, default = 2,
    target = { module = 'tremolo', parameter = 'mono_stereo', direct = true, map = choiceIndex } },
  { id = 'tremoloShape', name = 'Tremolo Shape', shortName = 'TremWave', group = 'Tremolo',
    choices = { 'Triangle', 'Square' }, default = 1,
    target = { module = 'tremolo', parameter = 'wave_type', direct = true, map = choiceIndex } },
}
