-- The headless Ardour sessions of ardour_session_test.sh, run by
-- ardour7-lua with the dummy audio backend at 48000 Hz. Each call is one
-- Ardour process with at most one render: Ardour 7.3's headless export
-- crashes now and then once a process has exported a few times, with or
-- without any plug-in.
--
--   ardour7-lua -- session.lua build WORK PLUGIN
--     creates the session: one stereo track with the test source, rendered
--     dry; then inserts PLUGIN behind the source, lists its parameters and
--     the factory presets it offers, and saves.
--   ardour7-lua -- session.lua render WORK PLUGIN NAME [SETTING...] [save]
--     loads the session, applies each SETTING in order ("INDEX=VALUE" sets
--     Ardour's control INDEX, "preset=NAME" loads a factory preset), lists
--     the values, renders NAME and, with "save", saves the session.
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

local function start_engine ()
	ARDOUR.config ():set_hide_dummy_backend (false)
	if AudioEngine:set_backend ("None (Dummy)", "", "") == nil then fail ("no dummy audio backend") end
	ARDOUR.config ():set_plugin_path_vst3 (work .. "/vst3")
end

local function find_plugin (track)
	for i = 0, 16 do
		local proc = track:nth_plugin (i)
		if proc:isnil () then break end
		if proc:display_name () == plugin_name then return proc end
	end
	return nil
end

local function apply (proc, plugin, setting)
	local preset = setting:match ("^preset=(.+)$")
	if preset then
		say ("step", "load the preset " .. preset)
		local record = plugin:preset_by_label (preset)
		if not record then fail ("no preset " .. preset) end
		if not plugin:load_preset (record) then fail ("Ardour could not load the preset " .. preset) end
		say ("step", "preset loaded")
		return
	end
	local index, value = setting:match ("^(%d+)=([%d.]+)$")
	if not index then fail ("not a setting: " .. setting) end
	say ("step", "set parameter " .. index .. " to " .. value)
	if not ARDOUR.LuaAPI.set_processor_param (proc, tonumber (index), tonumber (value)) then
		fail ("Ardour refused to set parameter " .. index)
	end
end

if phase == "build" then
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
	for _, c in ipairs (controls (plugin)) do say ("param", c.index, c.label) end
	for _, name in ipairs (factory_presets) do
		local record = plugin:preset_by_label (name)
		if record then say ("preset", name, record.uri) end
	end
	if plugin:preset_by_label ("No Such Preset") then fail ("Ardour finds a preset that does not exist") end
	say ("step", "save the session")
	Session:save_state ("", false, false, false, false, false)
	close_session ()
	say ("step", "done")
elseif phase == "render" then
	local name = arg[4]
	start_engine ()
	say ("step", "load the session")
	if not load_session (work .. "/session", "velmoranth") then fail ("cannot load the session") end
	local track = Session:route_by_name ("Velmoranth")
	if track:isnil () then fail ("the track is gone from the session") end
	local proc = find_plugin (track)
	if not proc then fail (plugin_name .. " is gone from the session") end
	local plugin = proc:to_insert ():plugin (0)
	local save = false
	for i = 5, #arg do
		if arg[i] == "save" then save = true else apply (proc, plugin, arg[i]) end
	end
	print_values (proc, controls (plugin), name)
	render (name)
	if save then
		say ("step", "save the session")
		Session:save_state ("", false, false, false, false, false)
	end
	close_session ()
	say ("step", "done")
else
	fail ("usage: session.lua build|render WORK PLUGIN [NAME SETTING... [save]]")
end
