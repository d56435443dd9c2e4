// Transport facts: one snapshot of the host's transport (play state, tempo,
// time signature, positions, loop points and which of them the host
// reports), the single-producer ring the processor keeps for snapshots taken
// on the audio thread, and the "tarvo.transport" page message.
//
// The record is a wire format: it travels raw, 88 bytes, in
// "tarvo.diag.transport", so every offset below is pinned. Native byte
// order; the flags are bytes, read as "not zero" (has loop: exactly 1), so
// any byte image is a valid record.
//
// Real-time: DiagnosticTransportRing::push runs on the audio thread, without
// allocation or lock; drainLatest runs on the main thread. The write count
// is published with release and read with acquire; the producer advances
// the read count itself when the ring is full. Nothing in this product
// pushes a snapshot yet.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

namespace tarvo {

enum TransportSource : uint8_t {
  TransportSourceNone = 0,
  TransportSourceHost = 1,
  TransportSourceInternal = 2,
};

struct TransportFact {
  uint64_t atFrame = 0;  // the host frame the snapshot belongs to
  uint8_t source = TransportSourceNone;
  uint8_t playing = 0;
  uint8_t recording = 0;
  uint8_t looping = 0;
  uint8_t hasTempo = 0;
  uint8_t hasTimeSignature = 0;
  uint8_t hasPosition = 0;
  uint8_t hasLoop = 0;  // loop points are valid
  uint8_t canSetTempo = 0;
  uint8_t reserved[7] = {};
  double tempo = 120.0;  // beats per minute
  int32_t numerator = 4;
  int32_t denominator = 4;
  double ppqPosition = 0.0;
  double barPositionPpq = 0.0;
  double loopStartPpq = 0.0;
  double loopEndPpq = 0.0;
  double sampleRate = 0.0;
  int64_t projectTimeSamples = 0;

  // True when the setup differs: source, the play flags, the capability
  // flags, tempo, signature, loop points or sample rate. Positions and the
  // at-frame are left out, so a running transport counts as unchanged. A
  // NaN never equals anything.
  bool differsFrom(const TransportFact& other) const;
};

static_assert(std::is_standard_layout_v<TransportFact> && std::is_trivially_copyable_v<TransportFact>);
static_assert(sizeof(TransportFact) == 88);
static_assert(offsetof(TransportFact, source) == 8);
static_assert(offsetof(TransportFact, canSetTempo) == 16);
static_assert(offsetof(TransportFact, reserved) == 17);
static_assert(offsetof(TransportFact, tempo) == 24);
static_assert(offsetof(TransportFact, numerator) == 32);
static_assert(offsetof(TransportFact, denominator) == 36);
static_assert(offsetof(TransportFact, ppqPosition) == 40);
static_assert(offsetof(TransportFact, barPositionPpq) == 48);
static_assert(offsetof(TransportFact, loopStartPpq) == 56);
static_assert(offsetof(TransportFact, loopEndPpq) == 64);
static_assert(offsetof(TransportFact, sampleRate) == 72);
static_assert(offsetof(TransportFact, projectTimeSamples) == 80);

// Copies a received raw record into `out`. False, leaving `out` alone,
// unless `size` is exactly the record's size.
bool adoptTransportFact(const void* bytes, uint64_t size, TransportFact& out);

class DiagnosticTransportRing {
public:
  static constexpr uint32_t kCapacity = 32;

  // Producer (audio thread). When 32 snapshots wait, the oldest is dropped.
  void push(const TransportFact& fact);
  // Consumer (main thread). Copies the newest snapshot into `out` and marks
  // every waiting one read; false when none waits.
  bool drainLatest(TransportFact& out);

  uint32_t droppedCount() const { return dropped_.load(std::memory_order_relaxed); }

private:
  TransportFact slots_[kCapacity];
  std::atomic<uint32_t> writeCount_{0};
  std::atomic<uint32_t> readCount_{0};
  std::atomic<uint32_t> dropped_{0};
};

// Appends the "tarvo.transport" page message for `fact`.
void writeDiagnosticTransportJson(std::string& out, const TransportFact& fact);

}  // namespace tarvo
