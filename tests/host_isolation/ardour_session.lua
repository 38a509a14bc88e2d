-- Drives a headless Ardour session (ardour7-lua, Dummy backend) with Tinewood on a MIDI track.
--   ardour7-lua ardour_session.lua record FOLDER NAME PARAMETER VALUE
--     creates the session, plays A4 into Tinewood while an audio track records its output, sets
--     the plug-in's parameter number PARAMETER to VALUE, saves and closes the session;
--   ardour7-lua ardour_session.lua reload FOLDER NAME PARAMETER
--     loads the saved session and reports the parameter's value.
-- Results are printed as lines "TW_RESULT key value"; failures as "TW_FAIL reason" (exit is 0 either
-- way: the interpreter's exit status does not follow the script).

local mode, folder, name, parameter, value = arg[1], arg[2], arg[3], tonumber(arg[4]), tonumber(arg[5])

local function result(key, text) print("TW_RESULT " .. key .. " " .. tostring(text)) end
local function fail(reason) print("TW_FAIL " .. reason); close_session(); quit() end

local function waitFor(condition, seconds)
  for _ = 1, seconds * 100 do
    if condition() then return true end
    ARDOUR.LuaAPI.usleep(10000)
  end
  return condition()
end

local backend = AudioEngine:set_backend("None (Dummy)", "", "")
if backend:isnil() then print("TW_FAIL no Dummy backend"); quit() end
backend:set_device_name("Silence")
backend:set_sample_rate(48000)
backend:set_buffer_size(256)

local function instrumentOf(route)
  local processor = route:the_instrument()
  if processor:isnil() then fail("the track has no instrument") end
  return processor
end

-- One MIDI message straight into the track's input, as a keyboard would send it.
local parser = ARDOUR.RawMidiParser()
local function send(track, bytes)
  for _, byte in ipairs(bytes) do
    if parser:process_byte(byte) then
      track:write_immediate_event(Evoral.EventType.MIDI_EVENT, parser:buffer_size(), parser:midi_buffer())
    end
  end
end

if mode == "record" then
  if not create_session(folder, name, 48000) then print("TW_FAIL cannot create the session"); quit() end
  Session:cfg():set_native_file_header_format(ARDOUR.HeaderFormat.WAVE)
  Session:cfg():set_native_file_data_format(ARDOUR.SampleFormat.Float)

  local info = ARDOUR.LuaAPI.new_plugin_info("Tinewood", ARDOUR.PluginType.LXVST)
  if info:isnil() then fail("Ardour does not know Tinewood") end
  local midi = ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1)
  local stereo = ARDOUR.ChanCount(ARDOUR.DataType("audio"), 2)
  local pianos = Session:new_midi_track(midi, stereo, true, info, nil, nil, 1, "Piano",
                                        ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false)
  if pianos:size() ~= 1 then fail("no MIDI track") end
  local piano = pianos:front()
  local instrument = instrumentOf(piano)
  result("plugin", instrument:to_insert():plugin(0):name())

  -- The take records what the piano plays.
  local takes = Session:new_audio_track(2, 2, nil, 1, "Take", ARDOUR.PresentationInfo.max_order,
                                        ARDOUR.TrackMode.Normal, false, false)
  local take = takes:front()
  take:input():disconnect_all(nil)
  for channel = 0, 1 do
    take:input():audio(channel):connect(piano:output():audio(channel):name())
  end
  take:rec_enable_control():set_value(1, PBD.GroupControlDisposition.NoGroup)
  Session:maybe_enable_record(false)
  Session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
  if not waitFor(function() return Session:actively_recording() end, 10) then fail("the take does not record") end

  local track = piano:to_track():to_midi_track()
  ARDOUR.LuaAPI.usleep(300000)
  send(track, {0x90, 69, 100})
  ARDOUR.LuaAPI.usleep(1200000)
  send(track, {0x80, 69, 0})
  ARDOUR.LuaAPI.usleep(300000)
  Session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
  if not waitFor(function() return Session:transport_stopped() end, 10) then fail("the transport does not stop") end

  if not ARDOUR.LuaAPI.set_processor_param(instrument, parameter, value) then fail("cannot set the parameter") end
  result("set", ARDOUR.LuaAPI.get_processor_param(instrument, parameter))
  Session:save_state("", false, false, false, false, false)
  result("saved", Session:path())
elseif mode == "reload" then
  if not load_session(folder, name) then print("TW_FAIL cannot load the session"); quit() end
  local piano = Session:route_by_name("Piano")
  if piano:isnil() then fail("the session lost its MIDI track") end
  local instrument = instrumentOf(piano)
  result("plugin", instrument:to_insert():plugin(0):name())
  result("restored", ARDOUR.LuaAPI.get_processor_param(instrument, parameter))
else
  print("TW_FAIL unknown mode " .. tostring(mode))
  quit()
end
close_session()
result("done", mode)
