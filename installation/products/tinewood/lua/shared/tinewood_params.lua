-- Tinewood's parameters, in host order (the host's index i is entry i + 1). The descriptions are
-- those of params.lua; `target` names the module parameter of the graph a parameter drives
-- (multi_parameter_converter.lua): module and parameter names, `direct` for a plain value set as it
-- is, else the value is scaled onto the module parameter's 0..127 panel range.

return {
  { id = 'volume', name = 'Volume', shortName = 'Volume', group = 'Output',
    min = 0, max = 1, default = 0.7, format = 'percent',
    target = { module = 'output_gain', parameter = 'Gain', direct = true } },
  { id = 'tone', name = 'Tone', shortName = 'Tone', group = 'Voice',
    min = 0, max = 1, default = 0.5, format = 'percent' },
  { id = 'decay', name = 'Decay Time', shortName = 'Decay', group = 'Voice',
    min = 0.05, max = 10, default = 1.5, curve = 'exponential', format = 'seconds' },
  { id = 'tremoloRate', name = 'Tremolo Rate', shortName = 'TremRate', group = 'Tremolo',
    min = 0.1, max = 20, default = 4, curve = 'exponential', format = 'hz' },
  { id = 'tremoloDepth', name = 'Tremolo Depth', shortName = 'TremDpth', group = 'Tremolo',
    min = 0, max = 1, default = 0, format = 'percent' },
  { id = 'model', name = 'Piano Model', shortName = 'Model', group = 'Voice',
    choices = { 'Suitcase', 'Stage', 'Dyno' }, default = 1 },
  { id = 'stereoTremolo', name = 'Stereo Tremolo', shortName = 'Stereo', group = 'Tremolo',
    choices = { 'Off', 'On' }, default = 2 },
  { id = 'polyphony', name = 'Polyphony', shortName = 'Voices', group = 'Engine',
    min = 1, max = 64, step = 1, default = 32, format = 'plain', decimals = 0, automatable = false },
}
