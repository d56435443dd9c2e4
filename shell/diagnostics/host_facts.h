// Host facts: one fixed-size record of what the host set up (identity,
// processing setup, latency, tail, up to 8 buses), its JSON block, the
// JSON of a change between two records and the name of that change.
//
// The record is a wire format: the processor sends its raw 1312-byte image
// to the controller, so every offset below is pinned. Native byte order,
// texts zero-terminated and zero-filled, reserved bytes zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

namespace tarvo {

enum HostValidatorKind : uint8_t {
  ValidatorNone = 0,
  ValidatorPluginval = 1,
  ValidatorClapValidator = 2,
  ValidatorAuval = 3,
  ValidatorSteinberg = 4,
  ValidatorTarvoProbe = 5,
};

enum HostProcessMode : uint8_t {
  ProcessModeRealtime = 0,
  ProcessModeOffline = 1,
  ProcessModePrefetch = 2,
};

enum HostTailKind : uint8_t {
  TailUnreported = 0,
  TailSamples = 1,
  TailInfinite = 2,
};

// One bus slot, 68 bytes.
struct HostBusFact {
  char id[32] = {};
  uint8_t input = 0;  // 1 input, 0 output
  uint8_t reserved0[3] = {};
  int32_t channels = 0;
  uint8_t active = 0;
  char layout[24] = {};  // speaker arrangement name ("stereo", "mono"), or empty
  uint8_t reserved1[3] = {};
};

// Default-constructed: empty texts, no rate, lastBlockFrames -1, 32-bit
// samples, tail unreported, no buses, every other byte zero.
struct HostFacts {
  static constexpr uint32_t kMaxBuses = 8;

  // Adds the next bus; nothing happens when 8 are held. The id is cut to 31
  // bytes and the layout to 23; null texts give empty fields.
  void addBus(const char* id, bool input, int32_t channels, bool active, const char* layout);

  char hostName[128] = {};
  char hostVersion[64] = {};
  char hostPath[512] = {};
  uint8_t validatorHost = ValidatorNone;
  uint8_t reserved0[7] = {};
  double sampleRate = 0.0;  // Hz, 0 when not reported
  int32_t maxBlockFrames = 0;
  int32_t lastBlockFrames = -1;  // -1 none yet
  uint8_t processMode = ProcessModeRealtime;
  uint8_t reserved1[3] = {};
  int32_t sampleSize = 32;  // bits per sample, 32 or 64
  int32_t latencySamples = 0;
  uint8_t tailKind = TailUnreported;
  uint8_t reserved2[3] = {};
  int32_t tailSamples = 0;  // meaningful for TailSamples
  uint8_t reserved3[4] = {};
  double internalSampleRate = 0.0;  // the kernel's rate, 0 when not reported
  uint8_t bypassKnown = 0;
  uint8_t bypassed = 0;
  uint8_t reserved4[2] = {};
  HostBusFact buses[kMaxBuses] = {};
  uint32_t busCount = 0;  // 0 to 8
};

static_assert(std::is_standard_layout_v<HostFacts> && std::is_trivially_copyable_v<HostFacts>);
static_assert(sizeof(HostBusFact) == 68);
static_assert(offsetof(HostBusFact, id) == 0);
static_assert(offsetof(HostBusFact, input) == 32);
static_assert(offsetof(HostBusFact, reserved0) == 33);
static_assert(offsetof(HostBusFact, channels) == 36);
static_assert(offsetof(HostBusFact, active) == 40);
static_assert(offsetof(HostBusFact, layout) == 41);
static_assert(offsetof(HostBusFact, reserved1) == 65);
static_assert(sizeof(HostFacts) == 1312);
static_assert(offsetof(HostFacts, hostName) == 0);
static_assert(offsetof(HostFacts, hostVersion) == 128);
static_assert(offsetof(HostFacts, hostPath) == 192);
static_assert(offsetof(HostFacts, validatorHost) == 704);
static_assert(offsetof(HostFacts, reserved0) == 705);
static_assert(offsetof(HostFacts, sampleRate) == 712);
static_assert(offsetof(HostFacts, maxBlockFrames) == 720);
static_assert(offsetof(HostFacts, lastBlockFrames) == 724);
static_assert(offsetof(HostFacts, processMode) == 728);
static_assert(offsetof(HostFacts, reserved1) == 729);
static_assert(offsetof(HostFacts, sampleSize) == 732);
static_assert(offsetof(HostFacts, latencySamples) == 736);
static_assert(offsetof(HostFacts, tailKind) == 740);
static_assert(offsetof(HostFacts, reserved2) == 741);
static_assert(offsetof(HostFacts, tailSamples) == 744);
static_assert(offsetof(HostFacts, reserved3) == 748);
static_assert(offsetof(HostFacts, internalSampleRate) == 752);
static_assert(offsetof(HostFacts, bypassKnown) == 760);
static_assert(offsetof(HostFacts, bypassed) == 761);
static_assert(offsetof(HostFacts, reserved4) == 762);
static_assert(offsetof(HostFacts, buses) == 764);
static_assert(offsetof(HostFacts, busCount) == 1308);

// Copies a received raw record into `out`, bounded so that no writer reads
// past it: the bus count is cut to 8 and every text field (host name,
// version, path, each bus's id and layout) ends with a zero inside its
// field. False, leaving `out` alone, unless `size` is exactly the record's
// size.
bool adoptHostFacts(const void* bytes, uint64_t size, HostFacts& out);

// "pluginval", "clap-validator", "auval", "steinberg-validator",
// "tarvo-probe" for kinds 1 to 5; null for any other kind.
const char* hostValidatorName(uint8_t kind);

// Appends the host block: one JSON object describing `facts`.
void writeDiagnosticHostJson(std::string& out, const HostFacts& facts);

// Appends the JSON array of the held buses.
void appendBusesJson(std::string& out, const HostFacts& facts);

// Appends an object of the processing fields that differ between the two
// records, with their current values. Host identity is not compared.
// Returns false and appends nothing when nothing differs.
bool writeDiagnosticHostDeltaJson(std::string& out, const HostFacts& previous, const HostFacts& current);

// Name of the first change between the two records ("sampleRateChanged",
// "blockSizeChanged", ...), or null when none.
const char* diagnosticHostChangeKind(const HostFacts& previous, const HostFacts& current);

// Appends the "tarvo.hostChanged" page message. Returns false and appends
// nothing when no change object results.
bool writeDiagnosticHostChangedJson(std::string& out, const HostFacts& previous, const HostFacts& current,
                                    uint32_t seq, double timeMs);

}  // namespace tarvo
