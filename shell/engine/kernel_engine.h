// The kernel engine: the piece of the processor shell that owns one DSP
// kernel instance and drives it.
//
// It checks the host's processing format, sizes every buffer the audio
// thread will use, initialises the kernel library once per process, converts
// any host rate to the kernel's fixed 48000 Hz and back through its rate
// adapter, queues the events of one host block and delivers each at its
// frame of the right 128-frame kernel chunk, shadows the eleven parameter
// values for the main thread, keeps the runtime and realtime diagnostics and
// publishes sampler pad overrides as immutable snapshots.
//
// Threads. Main thread: construction, destruction, setup, the parameter
// setters and getters, the variation, the bank hooks, the pad publication,
// the resets and the diagnostics (recordDiagnostic, drainRuntimeDiagnostics,
// the bank failure records). Audio thread: processBlock, the four queueing
// operations, flushParameterEvents and recordRealtimeDiagnostic. The host
// never runs setup and processBlock of one engine at the same time.
//
// Real-time code lives here: processBlock and the queueing operations
// allocate nothing and block on nothing but the kernel library lock (below);
// every buffer they use is sized in setup. The only exception is the
// optional trace file named by TARVO_KERNEL_TRACE, which setup opens.
//
// Shared with the main thread: the eleven parameter values (each one whole
// 64-bit atomic, relaxed), the `dirty` flag (set with release ordering after
// the values it covers, taken by the audio thread with one exchange), the
// realtime diagnostic ring (release/acquire indexes) and the pad snapshot
// pointers and generation (release/acquire).
//
// Shared with every other engine in the process: the kernel library, whose
// tables and runtime take no lock. Every sequence of library calls (the
// one-time initialisation, an instance's replacement in setup, its
// destruction, its reset, and each kernel chunk of a block with its event
// pushes and its copies in and out of the kernel's views) runs under one
// process-wide lock, so two instances rendering on two audio threads never
// enter the library at once. The lock never allocates; on the audio thread
// it is held for one chunk at a time, and setup holds it while it replaces
// the instance.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "shell/codec/pad_overrides.h"
#include "shell/codec/params.h"
#include "shell/diagnostics/runtime_diagnostics.h"
#include "shell/engine/event_queue.h"
#include "shell/engine/rate_adapter.h"

namespace tarvo {

struct StagedBank;

// What recalling the bank named by a restored state came to.
enum BankRecallOutcome : uint8_t {
  BankRecallNothing = 0,       // the state names no bank
  BankRecallNotContained = 2,  // the state names a bank this build does not contain
  BankRecallHashMismatch = 3,  // the named bank's manifest hash differs from the one built in
};

// One MIDI message for the host. Nothing in this product produces one.
struct EngineMidiOutputEvent {
  int32_t sampleOffset;
  uint8_t status;
  uint8_t data1;
  uint8_t data2;
  uint8_t bus;
};

class KernelEngine {
public:
  static constexpr double kKernelRate = 48000.0;
  static constexpr int32_t kKernelChunk = 128;     // frames per kernel call
  static constexpr int32_t kMaxBlockFrames = 16384;
  static constexpr int32_t kMidiOutputCapacity = 2048;
  static constexpr int32_t kVariationDefault = 16;
  static constexpr uint32_t kRandomSeed = 0x6D2B79F5u;

  KernelEngine();
  ~KernelEngine();
  KernelEngine(const KernelEngine&) = delete;
  KernelEngine& operator=(const KernelEngine&) = delete;

  // ---- Setup (main thread) ----

  // Checks the host format (rate finite within 1e-6 to 4e6 Hz, 1 to 16384
  // frames, adapter FIFOs within 1,048,576 frames), sizes the adapter,
  // initialises the kernel library once per process, and replaces the kernel
  // instance with a new one. True when the engine is ready; false with a
  // diagnostic (and, for a refused format or a failed instance, a line on
  // standard error).
  bool setup(double sampleRate, int32_t maxBlockFrames);

  // ---- Block rendering (audio thread) ----

  // Renders one host block of `frames` frames: queued events go to the
  // kernel at their frames, the audio through the kernel in chunks of at
  // most 128 frames (through the rate adapter unless the host runs at
  // 48000 Hz). A non-finite input sample enters the kernel as 0 and posts
  // "runtime.nonfinite-audio" once per block. The queue is empty afterwards
  // (the adapter keeps events that fall after the frames rendered so far).
  void processBlock(const float* const* inputs, int32_t inputChannels, float* const* outputs,
                    int32_t outputChannels, int32_t frames) noexcept;
  // The same; the second input set (a side chain) is ignored.
  void processBlock(const float* const* inputs, int32_t inputChannels, const float* const* sideInputs,
                    int32_t sideInputChannels, float* const* outputs, int32_t outputChannels,
                    int32_t frames) noexcept;

  // Queueing; each returns false (nothing queued) when the queue already
  // holds 2048 events or an argument is refused. Callers may ignore it.
  bool pushParamNormalized(uint32_t index, double normalized, int32_t sampleOffset) noexcept;
  bool pushNoteOn(int32_t pitch, double velocity, int32_t sampleOffset, uint32_t route,
                  uint32_t channel) noexcept;
  bool pushNoteOff(int32_t pitch, int32_t sampleOffset, uint32_t route, uint32_t channel) noexcept;
  bool pushController(uint32_t controller, uint32_t value, int32_t sampleOffset, uint32_t route,
                      uint32_t channel) noexcept;

  // Stores every queued parameter value into the shadow, sets `dirty` and
  // empties the queue.
  void flushParameterEvents() noexcept;

  // One parameter push to the kernel at a kernel frame of the next chunk;
  // `source` ("queue" or "republish") goes to the trace. Refused pushes set
  // `dirty` so the value is republished later. Audio thread, under the
  // kernel library lock (processBlock holds it).
  bool pushProductParameter(uint32_t index, uint32_t frame, const char* source, double value) noexcept;
  // Takes `dirty`; when it was set, pushes at frame 0 every parameter whose
  // flag is false and whose value differs from the one last pushed.
  void publishDirtyProductParameters(const bool flagged[TARVO_PARAM_COUNT]) noexcept;

  // ---- Parameter shadow and variation (main thread) ----

  void setParamValue(uint32_t index, double plainValue) noexcept;
  double paramValue(uint32_t index) const noexcept;       // 0 above index 10
  double paramNormalized(uint32_t index) const noexcept;  // 0 above index 10
  void setVariation(int32_t variation) noexcept;          // clamped to 0..19
  int32_t variation() const noexcept { return variation_; }

  // Defaults everywhere: values, variation, queue, adapter state, kernel
  // instance (reset), shadow of the last pushed values.
  void resetParams();
  void resetProductParameterShadow() noexcept;
  void resetRateAdapterState() noexcept;

  // ---- Sampler pads and banks (main thread) ----

  bool publishSamplerPadOverrides(const SamplerPadOverrides& pads);
  std::shared_ptr<const SamplerPadOverrides> samplerPadOverrides() const { return padOverrides_; }
  uint32_t samplerPadGeneration() const noexcept { return padGeneration_.load(std::memory_order_acquire); }
  const SamplerPadOverrides* publishedSamplerPadOverrides() const noexcept {
    return publishedPads_.load(std::memory_order_acquire);
  }
  size_t retiredSamplerPadSnapshots() const noexcept { return retiredPads_.size(); }

  // This engine holds no bank: always false.
  bool publishRuntimeBank(std::shared_ptr<const StagedBank> bank);
  // The published runtime bank; always null in this build.
  const std::shared_ptr<const StagedBank>& runtimeBank() const noexcept { return runtimeBank_; }
  // `bankId` is the id of the bank reference of a restored state (empty when
  // the state names none). A named bank is never contained in this build.
  BankRecallOutcome recallSampleBank(std::string_view bankId);
  double resolveSamplerVelocity(int32_t key, double velocity) noexcept;
  void refreshSamplerPadVelocitySensitivity(const SamplerPadOverrides* pads, const StagedBank* bank) noexcept;
  float velocitySensitivity(int32_t key) const noexcept {
    return key >= 0 && key < 128 ? velocitySensitivity_[key] : 1.0f;
  }
  bool requestSampleBankIndex(int32_t /*index*/) noexcept { return false; }
  void unloadSampleBankContent() noexcept {}
  void resolveSustainEvents() noexcept {}
  void appendEventsToHistory() noexcept {}

  // ---- Diagnostics ----

  // Main thread.
  void recordDiagnostic(uint32_t code, uint8_t severity, uint8_t phase, const char* message,
                        const char* detail);
  void recordBankRecallFailure(int outcome, const char* bankId);
  void recordRuntimeBankFailure(const char* outcomeName, const char* message, const char* source);
  // Moves every realtime code posted since the last drain into the runtime
  // ring.
  void drainRuntimeDiagnostics();
  // True when the audio thread has posted codes since the last drain, or
  // dropped some.
  bool realtimeDiagnosticsPending() const noexcept { return realtime_.pending(); }
  const tarvo_runtime_diagnostic_ring& runtimeDiagnostics() const noexcept { return diagnostics_; }
  // Audio thread.
  void recordRealtimeDiagnostic(uint32_t code, uint8_t severity, uint8_t phase) noexcept;

  // ---- Plain outputs and state ----

  static void clearOutputs(float* const* outputs, int32_t channels, int32_t frames) noexcept;
  static void renderChannel(const float* source, float* destination, int32_t frames) noexcept;
  void renderInstrumentBlock(float* const* outputs, int32_t channels, int32_t frames) noexcept {
    clearOutputs(outputs, channels, frames);
  }

  // Host frames by which the output trails the input: 0 at 48000 Hz,
  // otherwise the rate adapter's delay.
  int32_t latencyFrames() const noexcept;

  int32_t eventOutputCount() const noexcept { return 0; }
  int32_t eventInputCount() const noexcept { return 0; }
  uint32_t eventRouteForInput(int32_t /*bus*/) const noexcept { return 0; }
  uint32_t instanceToken() const noexcept { return handle_; }
  bool hasKernel() const noexcept { return true; }
  bool kernelTrapped() const noexcept;

  double sampleRate() const noexcept { return sampleRate_; }
  int32_t maxBlockFrames() const noexcept { return maxBlockFrames_; }
  bool ready() const noexcept { return ready_; }
  bool blockFailed() const noexcept { return blockFailed_; }
  bool outputSilent() const noexcept { return outputSilent_; }
  bool adapterLatchedOff() const noexcept { return adapterLatchedOff_; }
  bool needsRateConversion() const noexcept { return needsRateConversion_; }
  bool dirty() const noexcept { return dirty_.load(std::memory_order_acquire) != 0; }
  double lastPushed(uint32_t index) const noexcept {
    return index < TARVO_PARAM_COUNT ? lastPushed_[index] : 0.0;
  }
  const EventQueue& eventQueue() const noexcept { return queue_; }
  const RateAdapter& rateAdapter() const noexcept { return adapter_; }
  int32_t midiOutputCount() const noexcept { return midiOutputCount_; }
  const EngineMidiOutputEvent& midiOutput(int32_t i) const noexcept { return midiOutput_[i]; }

private:
  void renderDirect(const float* const* inputs, int32_t inputChannels, float* const* outputs,
                    int32_t outputChannels, int32_t frames) noexcept;
  bool renderThroughAdapter(const float* const* inputs, int32_t inputChannels, float* const* outputs,
                            int32_t outputChannels, int32_t frames) noexcept;
  void failBlock(float* const* outputs, int32_t outputChannels, int32_t frames, uint32_t code,
                 uint8_t severity) noexcept;
  void storeValue(uint32_t index, double value) noexcept {
    values_[index].store(value, std::memory_order_relaxed);
  }

  double sampleRate_ = kKernelRate;
  int32_t maxBlockFrames_ = 0;
  bool ready_ = false;
  bool blockFailed_ = false;
  bool outputSilent_ = false;
  bool adapterLatchedOff_ = false;
  bool needsRateConversion_ = false;
  tarvo_runtime_diagnostic_ring diagnostics_;
  RealtimeDiagnosticRing realtime_;
  RateAdapter adapter_;
  EventQueue queue_;
  EngineMidiOutputEvent midiOutput_[kMidiOutputCapacity] = {};
  int32_t midiOutputCount_ = 0;
  std::atomic<double> values_[TARVO_PARAM_COUNT];
  std::atomic<uint8_t> dirty_{1};
  int32_t variation_ = kVariationDefault;
  std::shared_ptr<const StagedBank> runtimeBank_;
  std::shared_ptr<const SamplerPadOverrides> padOverrides_;
  std::vector<std::shared_ptr<const SamplerPadOverrides>> retiredPads_;
  std::atomic<const SamplerPadOverrides*> publishedPads_{nullptr};
  std::atomic<const SamplerPadOverrides*> acknowledgedPads_{nullptr};
  std::atomic<uint32_t> padGeneration_{0};
  int32_t velocityModeParam_ = -1;
  int32_t fixedVelocityParam_ = -1;
  int32_t humaniseParam_ = -1;
  float velocitySensitivity_[128];
  std::atomic<uint32_t> randomState_{kRandomSeed};
  uint32_t handle_ = 0;
  double lastPushed_[TARVO_PARAM_COUNT] = {};
  float* inputView_ = nullptr;
  uint64_t inputViewCount_ = 0;
  float* outputView_ = nullptr;
  uint64_t outputViewCount_ = 0;
};

}  // namespace tarvo
