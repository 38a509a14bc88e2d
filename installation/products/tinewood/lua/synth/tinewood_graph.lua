-- Tinewood's synth graph (draft).

local graph = {}

local VOICES = 32

function graph.createLuaSynth(lib)
  local ok, err = pcall(function()
  lib.add('keyboard', 'tinewood_pm_polyvkey', '0.16666667 0 ' .. VOICES)
  lib.attachPolyTimeSaver('keyboard')
  lib.setPolyphony(VOICES)
  lib.beginPolyTimeSaver()
  lib.addPoly('vibrato', 'pm_voltage_vibrato', '0')
  lib.connectMonoToPoly('keyboard', 1, 3, 'vibrato', 1)
  lib.connectMonoToPoly('keyboard', 2, 3, 'vibrato', 2)
  lib.addPoly('piano', 'electric_piano')
  lib.connectMonoToPoly('keyboard', 1, 3, 'piano', 1)
  lib.connect('vibrato', 1, 'piano', 2)
  lib.connectMonoToPoly('keyboard', 3, 3, 'piano', 3)
  lib.addPoly('envelope', 'pm_vadsr', '0.005 1 1 1.5 0')
  lib.connectMonoToPoly('keyboard', 1, 3, 'envelope', 1)
  lib.connectMonoToPoly('keyboard', 3, 3, 'envelope', 2)
  lib.addPoly('amp', 'pm_amp')
  lib.connect('piano', 1, 'amp', 1)
  lib.connectMonoToPoly('keyboard', 2, 3, 'amp', 2)
  lib.connect('envelope', 1, 'amp', 3)
  lib.endPolyTimeSaver()
  lib.polyTimeSaverCheck('amp', 1)
  lib.add('mix', 'polymixer', tostring(VOICES))
  lib.connectPolyToMono('amp', 1, 'mix', 1, 1)
  lib.add('output_gain', 'mono_gain')
  lib.connect('mix', 1, 'output_gain', 1)
  lib.add('tremolo', 'tinewood_tremolo')
  lib.connect('output_gain', 1, 'tremolo', 3)
  lib.add('out', 'stereo_audio_out')
  lib.connect('tremolo', 1, 'out', 1)
  lib.connect('tremolo', 2, 'out', 2)

  for name, value in pairs({
    mallet_force_vel_param = 4, mallet_stiffness_vel_param = 1, fork_tone_damping_param = 1.2,
    fork_tine_damping_param = 30, pick_up_amp_in_param = 0.25, fork_release_time_param = 1.5,
    noise_damper_strength_param = 0.3, 
  }) do
    lib.setInternalValue('piano', name, value)
  end
  for item in (os.getenv('TWX') or ''):gmatch('[^,]+') do
    local m, n, v = item:match('^(%w+)%.([%w_]+)=(.+)$')
    lib.setInternalValue(m, n, tonumber(v))
  end
  lib.setInternalValue('amp', 'level', 1)
  lib.setInternalValue('amp', 'pan_pot', 0)
  lib.setInternalValue('tremolo', 'depth', 0)
  end)
  if not ok then print('tinewood_graph: ' .. tostring(err)) end
end

return graph
