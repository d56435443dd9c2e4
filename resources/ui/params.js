// The eleven macros as the page shows them: path, label, group and the
// default normalised value. The paths and defaults must equal the plug-in's
// parameter table (a test compares them).
"use strict";
window.VELMORANTH_PARAMS = [
  { path: "drive.amount", label: "Drive", group: "Drive", defaultValue: 0.15 },
  { path: "drive.tone", label: "Tone", group: "Drive", defaultValue: 0.4 },
  { path: "echo.amount", label: "Echo", group: "Echo", defaultValue: 0.42 },
  { path: "echo.feedback", label: "Feedback", group: "Echo", defaultValue: 0.55 },
  { path: "spring.amount", label: "Spring", group: "Spring", defaultValue: 0.32 },
  { path: "spring.tone", label: "Tone", group: "Spring", defaultValue: 0.35 },
  { path: "pulse.depth", label: "Pulse", group: "Pulse", defaultValue: 0 },
  { path: "pulse.rate", label: "Rate", group: "Pulse", defaultValue: 0.3 },
  { path: "air.amount", label: "Air", group: "Air", defaultValue: 0.35 },
  { path: "air.width", label: "Width", group: "Air", defaultValue: 0.7 },
  { path: "master.level", label: "Output", group: "Master", defaultValue: 0.9 }
];
// Shown until the plug-in's hello brings the presets with their values.
window.VELMORANTH_PRESET_NAMES = [
  { id: "golden-hour", name: "Golden Hour" },
  { id: "dry-river", name: "Dry River" },
  { id: "palm-shadow", name: "Palm Shadow" },
  { id: "last-light", name: "Last Light" },
  { id: "dub-mirage", name: "Dub Mirage" },
  { id: "hotel-radio", name: "Hotel Radio" }
];
