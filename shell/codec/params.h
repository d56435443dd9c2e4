// The product's eleven macro parameters and six factory presets.
//
// Both shells read these tables: the controller builds its parameters, its
// program list and its page messages from them, the kernel engine converts
// host values with them, and the state and CC-map codecs take the parameter
// paths from them. This is the one place where a dotted path becomes a
// parameter index and where a plain value becomes a normalised one and back.
// Read-only data and pure functions: safe on any thread, the audio thread
// included.
#pragma once

#include <cstdint>
#include <string_view>

// One row of TARVO_PARAMS.
struct tarvo_param_desc {
  uint32_t id;                // VST3 parameter id, equal to the row index
  const char* path;           // dotted parameter path ("drive.amount")
  const char* name;           // display title, also the short title
  const char* group;          // group label
  int32_t kind;               // TARVO_PARAM_KIND_*
  double min;                 // plain minimum
  double max;                 // plain maximum
  double step;                // plain quantisation step; 0 means none
  double defaultPlain;        // default as a plain value
  double defaultNormalized;   // default as a normalised value (0 to 1)
  const char* units;          // unit label
  int32_t labelCount;         // entries of a list parameter, 0 otherwise
  const char* const* labels;  // entry labels of a list parameter, or null
};

inline constexpr int32_t TARVO_PARAM_KIND_CONTINUOUS = 0;
inline constexpr int32_t TARVO_PARAM_KIND_LIST = 1;
inline constexpr int32_t TARVO_PARAM_KIND_TOGGLE = 2;

inline constexpr uint32_t TARVO_PARAM_COUNT = 11;

inline constexpr tarvo_param_desc TARVO_PARAMS[TARVO_PARAM_COUNT] = {
    {0, "drive.amount", "Drive", "Drive", TARVO_PARAM_KIND_CONTINUOUS, 0.0, 1.0, 0.0, 0.15, 0.15, "", 0, nullptr},
    {1, "drive.tone", "Tone", "Drive", TARVO_PARAM_KIND_CONTINUOUS, 0.0, 1.0, 0.0, 0.4, 0.4, "", 0, nullptr},
    {2, "echo.amount", "Echo", "Echo", TARVO_PARAM_KIND_CONTINUOUS, 0.0, 1.0, 0.0, 0.42, 0.42, "", 0, nullptr},
    {3, "echo.feedback", "Feedback", "Echo", TARVO_PARAM_KIND_CONTINUOUS, 0.0, 1.0, 0.0, 0.55, 0.55, "", 0, nullptr},
    {4, "spring.amount", "Spring", "Spring", TARVO_PARAM_KIND_CONTINUOUS, 0.0, 1.0, 0.0, 0.32, 0.32, "", 0, nullptr},
    {5, "spring.tone", "Tone", "Spring", TARVO_PARAM_KIND_CONTINUOUS, 0.0, 1.0, 0.0, 0.35, 0.35, "", 0, nullptr},
    {6, "pulse.depth", "Pulse", "Pulse", TARVO_PARAM_KIND_CONTINUOUS, 0.0, 1.0, 0.0, 0.0, 0.0, "", 0, nullptr},
    {7, "pulse.rate", "Rate", "Pulse", TARVO_PARAM_KIND_CONTINUOUS, 0.0, 1.0, 0.0, 0.3, 0.3, "", 0, nullptr},
    {8, "air.amount", "Air", "Air", TARVO_PARAM_KIND_CONTINUOUS, 0.0, 1.0, 0.0, 0.35, 0.35, "", 0, nullptr},
    {9, "air.width", "Width", "Air", TARVO_PARAM_KIND_CONTINUOUS, 0.0, 1.0, 0.0, 0.7, 0.7, "", 0, nullptr},
    {10, "master.level", "Output", "Master", TARVO_PARAM_KIND_CONTINUOUS, 0.0, 1.0, 0.0, 0.9, 0.9, "", 0, nullptr},
};

// One row of TARVO_FACTORY_PRESETS; the row index is the program index.
struct tarvo_factory_preset {
  const char* id;
  const char* name;
  const double* values;  // TARVO_PARAM_COUNT normalised values in id order
};

inline constexpr uint32_t TARVO_FACTORY_PRESET_COUNT = 6;

inline constexpr double tarvo_factory_preset_0_normalized_values[TARVO_PARAM_COUNT] = {
    0.15, 0.4, 0.6, 0.62, 0.34, 0.35, 0, 0.3, 0.45, 0.8, 0.9};
inline constexpr double tarvo_factory_preset_1_normalized_values[TARVO_PARAM_COUNT] = {
    0.24, 0.55, 0.1, 0.18, 0.2, 0.55, 0.6, 0.62, 0.12, 0.3, 0.9};
inline constexpr double tarvo_factory_preset_2_normalized_values[TARVO_PARAM_COUNT] = {
    0.08, 0.3, 0.38, 0.35, 0.62, 0.28, 0.4, 0.22, 0.5, 0.75, 0.88};
inline constexpr double tarvo_factory_preset_3_normalized_values[TARVO_PARAM_COUNT] = {
    0.1, 0.32, 0.45, 0.3, 0.85, 0.3, 0.3, 0.28, 0.7, 1, 0.86};
inline constexpr double tarvo_factory_preset_4_normalized_values[TARVO_PARAM_COUNT] = {
    0.18, 0.35, 0.72, 0.8, 0.42, 0.28, 0.15, 0.35, 0.55, 0.9, 0.82};
inline constexpr double tarvo_factory_preset_5_normalized_values[TARVO_PARAM_COUNT] = {
    0.45, 0.15, 0.3, 0.45, 0.2, 0.12, 0.25, 0.45, 0.2, 0.15, 0.9};

inline constexpr tarvo_factory_preset TARVO_FACTORY_PRESETS[TARVO_FACTORY_PRESET_COUNT] = {
    {"golden-hour", "Golden Hour", tarvo_factory_preset_0_normalized_values},
    {"dry-river", "Dry River", tarvo_factory_preset_1_normalized_values},
    {"palm-shadow", "Palm Shadow", tarvo_factory_preset_2_normalized_values},
    {"last-light", "Last Light", tarvo_factory_preset_3_normalized_values},
    {"dub-mirage", "Dub Mirage", tarvo_factory_preset_4_normalized_values},
    {"hotel-radio", "Hotel Radio", tarvo_factory_preset_5_normalized_values},
};

namespace tarvo {

// Normalised (0 to 1) to plain, by the row's kind: a list rounds to the
// nearest entry index, a toggle switches at 0.5, a continuous row clamps
// n to 0..1, scales to min..max and snaps to the step when it has one.
double paramToPlain(const tarvo_param_desc& row, double normalized);

// Plain to normalised, by the row's kind; always within 0..1.
double paramToNormalized(const tarvo_param_desc& row, double plain);

// Index of the row whose path equals `path` exactly, or -1.
int32_t paramIndexForPath(std::string_view path);

}  // namespace tarvo
