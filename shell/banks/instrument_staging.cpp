/*
 * Turns an instrument document and the asset bytes already checked by the loader into the arena
 * and zones of a bank. Three passes run over the same list of zone objects: decode each named
 * asset once, append the mono samples to one arena and note each asset's offset, then build one
 * staged zone per object from those offsets. The results stay in locals until the last step moves
 * them into the bank, so a failure in between leaves no half-built zones there. The number helpers
 * turn missing or mistyped members into defaults and bring values into range before they become
 * integers.
 */
#include "shell/banks/instrument_staging.h"

#include <algorithm>
#include <cmath>

#include "shell/banks/bank_json.h"
#include "shell/banks/wav_decoder.h"

namespace tarvo {

namespace {

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// A member present and not null (a value of any other type counts).
bool present(const JsonValue& zone, const char* name) {
  const JsonValue* v = zone.find(name);
  return v != nullptr && v->type != JsonValue::Null;
}

// A number member: its value when it is a number, else `fallback`.
double number(const JsonValue& zone, const char* name, double fallback) {
  const JsonValue* v = zone.find(name);
  return v != nullptr && v->type == JsonValue::Number ? v->number : fallback;
}

bool boolean(const JsonValue& zone, const char* name, bool fallback) {
  const JsonValue* v = zone.find(name);
  return v != nullptr && v->type == JsonValue::Boolean ? v->boolean : fallback;
}

// Drops everything the loader has put in the bank so far, such as its id, presets and
// positionings, not just what staging adds.
void emptyBank(StagedBank& bank) {
  bank = StagedBank();
  bank.sampleRate = 48000.0;
}

// A decoded asset between the passes. `offset` means something only once `inArena` is set, which
// the arena pass does for every asset in the table before a zone reads it.
struct DecodedAsset {
  WavAudio audio;
  uint64_t offset = 0;
  bool inArena = false;
};

}  // namespace

uint32_t zoneNoteNumber(double v) {
  // Written as a negated comparison so that NaN, for which every comparison is false, also ends up
  // here.
  if (!(v > 0.0)) return 0;
  if (v > 127.0) return 127;
  return static_cast<uint32_t>(v + 0.5);
}

uint32_t zoneCount(double v) {
  if (!(v > 0.0)) return 0;
  // The range test has to come before the cast, because converting a double that does not fit in
  // 32 bits is undefined behaviour.
  if (v >= 4294967295.0) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(v);
}

RuntimeBankOutcome stageInstrumentDocument(const std::vector<uint8_t>& document, const VerifiedAssetTable& assets,
                                           uint64_t capacity, StagedBank& bank, std::string& error) {
  // Every failure leaves through here, which keeps the emptied bank, the message and the outcome
  // in step.
  const auto fail = [&](RuntimeBankOutcome outcome, std::string message) {
    emptyBank(bank);
    error = std::move(message);
    return outcome;
  };

  JsonValue doc;
  if (!parseJsonDocument(document.data(), document.size(), doc) || doc.type != JsonValue::Object)
    return fail(RuntimeBankMalformed, "instrument document is not a JSON object");
  const std::string format = doc.str("format");
  if (format != "tarvo-sampler-instrument/v1")
    return fail(RuntimeBankMalformed,
                "instrument document format is " + quoted(format) + ", expected tarvo-sampler-instrument/v1");
  const JsonValue* zonesValue = doc.find("zones");
  if (zonesValue == nullptr || zonesValue->type != JsonValue::Array || zonesValue->items.empty())
    return fail(RuntimeBankMalformed, "instrument document declares no zones");

  // Entries that are not objects are skipped, so the list can end up empty even though "zones" is
  // not; the check before the results are moved catches that. The pointers refer into `doc`, which
  // must stay alive and unchanged through all passes.
  std::vector<const JsonValue*> zones;
  for (const JsonValue& item : zonesValue->items)
    if (item.type == JsonValue::Object) zones.push_back(&item);

  // Decoding pass: each asset once, however many zones use it.
  std::map<std::string, DecodedAsset> decoded;
  for (const JsonValue* zone : zones) {
    const std::string assetId = zone->str("assetId");
    const auto asset = assets.find(assetId);
    if (assetId.empty() || asset == assets.end())
      return fail(RuntimeBankMalformed, "zone " + quoted(zone->str("id")) + " names asset " + quoted(assetId) +
                                            " which the assetTable does not declare");
    if (decoded.count(assetId) != 0) continue;
    DecodedAsset entry;
    std::string message;
    if (!decodeWav(asset->second.bytes.data(), asset->second.bytes.size(), entry.audio, message))
      return fail(RuntimeBankUnsupportedCodec, "asset " + quoted(assetId) + ": " + message);
    decoded.emplace(assetId, std::move(entry));
  }

  // Arena pass: assets in the order zones first name them. The limit is
  // tested before the samples are appended, with the length they would give.
  const uint64_t limit = capacity == 0 ? kArenaMaxSamples : std::min(capacity, kArenaMaxSamples);
  std::vector<float> arena;
  for (const JsonValue* zone : zones) {
    DecodedAsset& asset = decoded.at(zone->str("assetId"));
    if (asset.inArena) continue;
    // Summed in 64 bits, so the comparison with a limit near 2^32 cannot wrap.
    const uint64_t length = arena.size() + asset.audio.samples.size();
    if (length > limit)
      return fail(RuntimeBankTooLarge, "bank needs " + std::to_string(length) + " arena frames, the kernel published " +
                                           std::to_string(limit));
    asset.offset = arena.size();
    asset.inArena = true;
    arena.insert(arena.end(), asset.audio.samples.begin(), asset.audio.samples.end());
  }

  std::vector<StagedZone> staged;
  staged.reserve(zones.size());
  for (const JsonValue* zone : zones) {
    const DecodedAsset& asset = decoded.at(zone->str("assetId"));
    StagedZone z;
    z.id = zone->str("id");
    // Both casts are lossless: the arena limit is at most 2^32 - 1, and this asset has already
    // been counted against it.
    z.assetOffset = static_cast<uint32_t>(asset.offset);
    z.assetFrames = static_cast<uint32_t>(asset.audio.samples.size());
    z.sampleRate = asset.audio.sampleRate;

    // Frames cut from the front of the asset. A startFrame at or past the end is ignored, so at
    // least one frame stays.
    uint32_t trim = 0;
    if (present(*zone, "startFrame")) {
      const uint32_t s = zoneCount(number(*zone, "startFrame", 0.0));
      if (s < z.assetFrames) trim = s;
    }
    z.start = z.assetOffset + trim;
    z.frames = z.assetFrames - trim;
    if (present(*zone, "endFrame")) {
      // endFrame counts from the start of the asset, not from the trimmed start. With 1000 frames,
      // startFrame 100 and endFrame 600 the zone plays 500 frames; endFrame 5000 is cut to the 900
      // that remain, and endFrame 100 or less is ignored.
      const uint32_t e = zoneCount(number(*zone, "endFrame", 0.0));
      if (e > trim) z.frames = std::min(e - trim, z.frames);
    }

    z.lowKey = zoneNoteNumber(number(*zone, "lowKey", 0.0));
    z.highKey = zoneNoteNumber(number(*zone, "highKey", 127.0));
    z.rootKey = zoneNoteNumber(number(*zone, "rootKey", 60.0));
    z.keyTracking = boolean(*zone, "keyTracking", true);
    z.lowVelocity = zoneNoteNumber(number(*zone, "lowVelocity", 0.0));
    z.highVelocity = zoneNoteNumber(number(*zone, "highVelocity", 127.0));
    z.gain = number(*zone, "gain", 1.0);
    z.pan = number(*zone, "pan", 0.0);
    z.fineTuneCents = number(*zone, "fineTuneCents", 0.0);
    z.roundRobinGroup = zoneCount(number(*zone, "roundRobinGroup", 0.0));
    z.chokeGroup = zoneCount(number(*zone, "chokeGroup", 0.0));
    const std::string trigger = zone->str("trigger", "attack");
    // Any other text counts as attack.
    z.trigger = trigger == "release" ? 1 : trigger == "legato" ? 2 : 0;
    z.attackSeconds = number(*zone, "attackSeconds", 0.001);
    z.releaseSeconds = number(*zone, "releaseSeconds", 0.05);
    z.reverse = boolean(*zone, "reverse", false);
    z.filterCutoffHz = number(*zone, "filterCutoffHz", 0.0);
    z.filterResonance = number(*zone, "filterResonance", 0.0);

    if (zone->str("loopMode", "none") == "forward" && present(*zone, "loopStartFrame") &&
        present(*zone, "loopEndFrame")) {
      const uint32_t ls = zoneCount(number(*zone, "loopStartFrame", 0.0));
      const uint32_t le = zoneCount(number(*zone, "loopEndFrame", 0.0));
      // The declared points are kept as the document gives them, even when the loop is then
      // rejected and loopMode stays 0.
      z.declaredLoopStart = ls;
      z.declaredLoopEnd = le;
      // The first two tests also guarantee that le - trim does not wrap. With trim 100 and 500
      // frames, a loop from 200 to 600 is accepted and stored as 100 to 500, relative to the
      // zone's start.
      if (ls >= trim && le > ls && le - trim <= z.frames) {
        const uint32_t cf = zoneCount(number(*zone, "loopCrossfadeFrames", 0.0));
        z.loopMode = 1;
        z.loopStart = ls - trim;
        z.loopEnd = le - trim;
        z.declaredLoopCrossfade = cf;
        // A crossfade longer than the loop is dropped to 0 instead of shortened; the declared
        // value still shows what was asked for.
        z.loopCrossfade = z.loopEnd - z.loopStart >= cf ? cf : 0;
      }
    }
    staged.push_back(std::move(z));
  }

  if (staged.empty() || arena.empty()) return fail(RuntimeBankMalformed, "bank staged no zones or no samples");
  // The bank takes the rate of its first zone. Zones with other rates are not resampled here; each
  // keeps its own rate.
  bank.sampleRate = staged.front().sampleRate > 0.0 ? staged.front().sampleRate : 48000.0;
  bank.arena = std::move(arena);
  bank.zones = std::move(staged);
  return RuntimeBankOk;
}

}  // namespace tarvo
