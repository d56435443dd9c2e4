-- The headless Ardour sessions of ardour_session_test.sh, run by
-- ardour7-lua with the dummy audio backend at 48000 Hz.
--
--   ardour7-lua -- session.lua parameters WORK PLUGIN
--     creates a session with one stereo track: the test source, then PLUGIN.
--     Lists the plug-in's parameters and the factory presets it offers,
--     renders the track dry (before the plug-in is inserted), at the defaults and with
--     one parameter set, then sets more non-default values, renders once
--     more and saves the session.
--   ardour7-lua -- session.lua presets WORK PLUGIN
--     the same session, but a factory preset is chosen and rendered, then
--     edited, rendered once more and saved: what a user does most.
--   ardour7-lua -- session.lua reload WORK PLUGIN
--     loads the saved session again in a fresh process, lists the values and
--     renders the same range.
--
-- Each render is a 32-bit float WAV in WORK/renders/NAME/. Every finding is a
-- line on standard error beginning with a keyword ("param", "preset",
-- "value", "render", "step"); the shell script checks them.

local phase, work, plugin_name = arg[1], arg[2], arg[3]
local render_frames = 48000
local export_preset = "5b0f3c52-8a1e-4d8e-9a53-7d1f2c6e0a11"
local factory_presets = { "Golden Hour", "Dry River", "Palm Shadow", "Last Light", "Dub Mirage", "Hotel Radio" }

-- Unbuffered, so that a hang still shows the last step reached.
local function say (...)
	local words = {}
	for i = 1, select ("#", ...) do words[#words + 1] = tostring ((select (i, ...))) end
	io.stderr:write (table.concat (words, " ") .. "\n")
	io.stderr:flush ()
end

local function fail (message)
	say ("FAIL", message)
	os.exit (1)
end

local function render (name)
	say ("step", "render " .. name)
	local exporter = Session:simple_export ()
	exporter:set_folder (work .. "/renders/" .. name)
	exporter:set_name (name)
	exporter:set_range (0, render_frames)
	if not exporter:set_preset (export_preset) then fail ("the export preset is missing") end
	if not exporter:run_export () then fail ("the export of " .. name .. " failed") end
	say ("render", name)
end

-- The plug-in's control inputs, by their label, with their index for
-- set_processor_param.
local function controls (plugin)
	local list = {}
	for i = 0, plugin:parameter_count () - 1 do
		if plugin:parameter_is_control (i) and plugin:parameter_is_input (i) then
			list[#list + 1] = { index = #list, label = plugin:parameter_label (i) }
		end
	end
	return list
end

local function print_values (proc, list, tag)
	for _, c in ipairs (list) do
		say ("value", tag, c.index, c.label, string.format ("%.9g", ARDOUR.LuaAPI.get_processor_param (proc, c.index)))
	end
end

local function set_param (proc, list, index, value)
	say ("step", "set parameter " .. index .. " (" .. list[index + 1].label .. ") to " .. value)
	if not ARDOUR.LuaAPI.set_processor_param (proc, index, value) then
		fail ("Ardour refused to set parameter " .. index)
	end
end

local function find_plugin (track)
	for i = 0, 16 do
		local proc = track:nth_plugin (i)
		if proc:isnil () then break end
		if proc:display_name () == plugin_name then return proc end
	end
	return nil
end

local function start_engine ()
	ARDOUR.config ():set_hide_dummy_backend (false)
	if AudioEngine:set_backend ("None (Dummy)", "", "") == nil then fail ("no dummy audio backend") end
	ARDOUR.config ():set_plugin_path_vst3 (work .. "/vst3")
end

-- A new session with the test source and the plug-in on one stereo track;
-- lists what Ardour shows of the plug-in and renders it dry and at its
-- defaults.
local function build_session ()
	start_engine ()
	say ("step", "create the session")
	if not create_session (work .. "/session", "velmoranth", 48000) then fail ("cannot create a session") end
	local tracks = Session:new_audio_track (2, 2, nil, 1, "Velmoranth", ARDOUR.PresentationInfo.max_order,
		ARDOUR.TrackMode.Normal, true)
	local track = tracks:front ()
	local source = ARDOUR.LuaAPI.new_luaproc (Session, "Velmoranth Test Source")
	if source:isnil () then fail ("the test source script is missing") end
	track:add_processor_by_index (source, 0, nil, true)
	render ("dry")

	say ("step", "insert " .. plugin_name)
	local proc = ARDOUR.LuaAPI.new_plugin (Session, plugin_name, ARDOUR.PluginType.VST3, "")
	if proc:isnil () then fail ("Ardour could not instantiate " .. plugin_name) end
	if track:add_processor_by_index (proc, 1, nil, true) ~= 0 then fail ("Ardour could not insert " .. plugin_name) end
	local plugin = proc:to_insert ():plugin (0)
	local list = controls (plugin)
	for _, c in ipairs (list) do say ("param", c.index, c.label) end
	for _, name in ipairs (factory_presets) do
		local record = plugin:preset_by_label (name)
		if record then say ("preset", name, record.uri) end
	end
	if plugin:preset_by_label ("No Such Preset") then fail ("Ardour finds a preset that does not exist") end
	if #list < 3 then fail ("the plug-in shows fewer than three parameters") end

	render ("defaults")
	return proc, plugin, list
end

local function save_session (proc, list)
	render ("saved")
	print_values (proc, list, "saved")
	say ("step", "save the session")
	Session:save_state ("", false, false, false, false, false)
	close_session ()
	say ("step", "done")
end

if phase == "parameters" then
	local proc, _, list = build_session ()
	set_param (proc, list, 0, 0.8)
	render ("parameter")
	set_param (proc, list, 2, 0.25)
	set_param (proc, list, #list - 1, 0.6)
	save_session (proc, list)
elseif phase == "presets" then
	local proc, plugin, list = build_session ()
	say ("step", "load the preset " .. factory_presets[5])
	local record = plugin:preset_by_label (factory_presets[5])
	if not record then fail ("no preset " .. factory_presets[5]) end
	if not plugin:load_preset (record) then fail ("Ardour could not load the preset " .. factory_presets[5]) end
	say ("step", "preset loaded")
	print_values (proc, list, "preset")
	render ("preset")
	set_param (proc, list, 0, 0.7)
	set_param (proc, list, 2, 0.25)
	save_session (proc, list)
elseif phase == "reload" then
	start_engine ()
	say ("step", "load the session")
	if not load_session (work .. "/session", "velmoranth") then fail ("cannot load the saved session") end
	local track = Session:route_by_name ("Velmoranth")
	if track:isnil () then fail ("the track is gone after the reload") end
	local proc = find_plugin (track)
	if not proc then fail (plugin_name .. " is gone after the reload") end
	local list = controls (proc:to_insert ():plugin (0))
	print_values (proc, list, "reloaded")
	render ("reloaded")
	close_session ()
	say ("step", "done")
else
	fail ("usage: session.lua parameters|presets|reload WORK PLUGIN")
end
