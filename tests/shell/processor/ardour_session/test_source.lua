ardour {
	["type"]    = "dsp",
	name        = "Velmoranth Test Source",
	category    = "Utility",
	license     = "MIT",
	author      = "Tarvo Music",
	description = [[A known stereo test signal for the headless session test: a 220 Hz sine on the left and a 330 Hz sine on the right, each a pure function of the timeline position, so that every render of the same range gets the same samples. Silent while the transport stands.]]
}

function dsp_ioconfig ()
	return { { audio_in = 2, audio_out = 2 } }
end

local rate = 48000

function dsp_init (sample_rate)
	rate = sample_rate
end

function dsp_run (ins, outs, n_samples)
	if not Session:transport_rolling () then
		for c = 1, #outs do ARDOUR.DSP.memset (outs[c], 0, n_samples) end
		return
	end
	local start = Session:transport_sample ()
	local left, right = {}, {}
	for s = 1, n_samples do
		local t = (start + s - 1) / rate
		left[s] = 0.3 * math.sin (2 * math.pi * 220 * t)
		right[s] = 0.2 * math.sin (2 * math.pi * 330 * t) + 0.05 * math.sin (2 * math.pi * 1234 * t)
	end
	outs[1]:set_table (left, n_samples)
	outs[2]:set_table (right, n_samples)
end
