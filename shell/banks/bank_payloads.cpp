/*
 * Turns bank requests and replies into delimited text and back. Writers and readers share the
 * separator constants, and the order of the fields is the whole format, so both sides must change
 * together. A request is four lines in fixed order. A reply is a status, a message and then the
 * bank's lines: the reader tells presets by their leading mark, takes the first line after the
 * message as the instrument, and the other lines as positionings. splitFields cuts every tabbed
 * line and guarantees the number of fields, which lets its callers index without checks.
 */
#include "shell/banks/bank_payloads.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>

namespace tarvo {

namespace {

constexpr char kLineFeed = '\n';
constexpr char kTab = '\t';
constexpr char kPresetMark = '\x01';
constexpr char kPairSeparator = '\x1F';

locale_t cLocale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

// Appends the value as printf's "%.17g" does in the "C" locale.
void appendValue(std::string& out, double value) {
  // Seventeen digits, a sign, a point and an exponent need about 24 characters, so 64 cannot
  // overflow and the error code is not looked at. Seventeen significant digits bring a finite
  // double back exactly.
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 17);
  out.append(text, result.ptr);
}

// One "name=value" piece of a preset line into `preset`, unless unusable.
void readPair(std::string_view piece, StagedPreset& preset) {
  const size_t equals = piece.find('=');
  // The first "=" divides the piece, so "a=b=1" has the value text "b=1", which is no number, and
  // is dropped.
  if (equals == std::string_view::npos || equals == 0) return;
  // strtod_l needs a terminating zero, which a view into the line does not have.
  const std::string valueText(piece.substr(equals + 1));
  char* stop = nullptr;
  const double value = strtod_l(valueText.c_str(), &stop, cLocale());
  if (stop == valueText.c_str() || !std::isfinite(value)) return;
  preset.params.emplace_back(std::string(piece.substr(0, equals)), value);
}

void readPresetLine(std::string_view rest, std::vector<StagedPreset>& presets) {
  // splitFields returns exactly four fields here, so indexes 0 to 3 are valid even for a short
  // line.
  std::vector<std::string> fields = splitFields(rest, 4);
  StagedPreset preset{std::move(fields[0]), std::move(fields[1]), std::move(fields[2]), {}};
  // This view points into fields[3], which is therefore not moved from and must stay alive through
  // the loop.
  std::string_view pairs = fields[3];
  for (;;) {
    const size_t cut = pairs.find(kPairSeparator);
    // Without a separator `cut` is npos and substr takes all that is left, so the last pair goes
    // through the same code as the others.
    const std::string_view piece = pairs.substr(0, cut);
    if (!piece.empty()) readPair(piece, preset);
    if (cut == std::string_view::npos) break;
    pairs.remove_prefix(cut + 1);
  }
  if (!preset.id.empty() && !preset.params.empty()) presets.push_back(std::move(preset));
}

StagedPositioning positioningOf(std::string_view line) {
  std::vector<std::string> fields = splitFields(line, 3);
  return StagedPositioning{std::move(fields[0]), std::move(fields[1]), std::move(fields[2])};
}

}  // namespace

std::string encodeRuntimeBankRequest(const RuntimeBankRequest& request) {
  std::string text = request.source;
  text += kLineFeed;
  text += request.path;
  text += kLineFeed;
  text += request.sha256;
  text += kLineFeed;
  text += request.instrument;
  return text;
}

RuntimeBankRequest readRuntimeBankRequest(std::string_view text) {
  std::string* fields[4];
  RuntimeBankRequest request;
  fields[0] = &request.source;
  fields[1] = &request.path;
  fields[2] = &request.sha256;
  fields[3] = &request.instrument;
  // The pointers stand in the order in which encodeRuntimeBankRequest writes the fields.
  for (std::string* field : fields) {
    const size_t cut = text.find(kLineFeed);
    field->assign(text.substr(0, cut));
    if (cut == std::string_view::npos) {
      // With the text emptied, the remaining fields are assigned empty strings.
      text = {};
    } else {
      text.remove_prefix(cut + 1);
    }
  }
  if (request.source.empty()) request.source = "user-folder";
  return request;
}

std::string encodeRuntimeBankReply(const char* status, std::string_view message, const StagedBank* bank) {
  std::string text = status != nullptr ? status : "missing";
  text += kLineFeed;
  text += message;
  if (bank != nullptr) appendRuntimeBankReplyLines(text, *bank);
  return text;
}

void appendRuntimeBankReplyLines(std::string& text, const StagedBank& bank) {
  // Writes no line feed. Each caller puts one before the line, so the text does not end with one.
  const auto appendLine = [&text](const std::string& a, const std::string& b, const std::string& c) {
    text += a;
    text += kTab;
    text += b;
    text += kTab;
    text += c;
  };
  text += kLineFeed;
  // Written even when its fields are empty, because the reader knows the instrument by its place
  // as the first line.
  appendLine(bank.instrumentId, bank.instrumentName, bank.instrumentList);
  for (const StagedPositioning& p : bank.positionings) {
    text += kLineFeed;
    appendLine(p.id, p.name, p.list);
  }
  for (const StagedPreset& preset : bank.presets) {
    text += kLineFeed;
    text += kPresetMark;
    appendLine(preset.id, preset.name, preset.instrument);
    text += kTab;
    for (size_t i = 0; i < preset.params.size(); ++i) {
      if (i != 0) text += kPairSeparator;
      text += preset.params[i].first;
      text += '=';
      appendValue(text, preset.params[i].second);
    }
  }
}

std::vector<std::string> splitFields(std::string_view text, size_t count) {
  std::vector<std::string> fields;
  if (count == 0) return fields;
  fields.reserve(count);
  // Stops one field short so that the last takes the rest, tabs included: "a", "b", "c", "d"
  // joined by tabs and read with count 3 give "a", "b" and "c", tab, "d". The resize below pads a
  // short line with empty fields.
  while (fields.size() + 1 < count) {
    const size_t tab = text.find(kTab);
    if (tab == std::string_view::npos) break;
    fields.emplace_back(text.substr(0, tab));
    text.remove_prefix(tab + 1);
  }
  fields.emplace_back(text);
  fields.resize(count);
  return fields;
}

RuntimeBankReply readRuntimeBankReply(std::string_view text) {
  RuntimeBankReply reply;
  size_t cut = text.find(kLineFeed);
  reply.status.assign(text.substr(0, cut));
  if (cut == std::string_view::npos) return reply;
  text.remove_prefix(cut + 1);
  cut = text.find(kLineFeed);
  reply.message.assign(text.substr(0, cut));
  if (cut == std::string_view::npos) return reply;
  text.remove_prefix(cut + 1);
  // Cleared after the first line of any kind. A reply whose first line is a preset thus leaves the
  // instrument empty, and the next unmarked line counts as a positioning.
  bool first = true;
  for (;;) {
    cut = text.find(kLineFeed);
    const std::string_view line = text.substr(0, cut);
    if (!line.empty() && line.front() == kPresetMark) {
      readPresetLine(line.substr(1), reply.presets);
    } else if (first) {
      reply.instrument = positioningOf(line);
    } else if (!line.empty()) {
      reply.positionings.push_back(positioningOf(line));
    }
    first = false;
    if (cut == std::string_view::npos) break;
    text.remove_prefix(cut + 1);
  }
  return reply;
}

}  // namespace tarvo
