// The kernel engine. Real-time code lives here: processBlock and everything
// it calls run on the audio thread and allocate nothing (the buffers are
// sized in setup); the only lock they take is the lock of the engine's copy
// of the kernel library, around the library calls of each chunk. setup,
// resetParams and the destructor run on the main thread and take the same
// lock around their library calls. See kernel_engine.h for the memory orders of what the
// two threads share.
#include "shell/engine/kernel_engine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "shell/engine/kernel_library.h"

namespace tarvo {
namespace {

// The whole table is copied over lastPushed_, which is indexed by parameter number, so it needs
// exactly one entry per parameter.
static_assert(std::size(kKernelParameterDefaults) == TARVO_PARAM_COUNT);

// Trace block counter, shared by every engine; it only moves while the trace
// file is open.
std::atomic<uint64_t> g_traceBlock{0};

// Kernel results come back as doubles: a status is a small whole number,
// anything else (never expected) counts as a refusal.
int kernelStatus(double status) noexcept {
  // The range is tested before the cast, since casting an out-of-range double to int is undefined.
  // NaN fails both comparisons and gives 255, as -1 and 256 do.
  return status >= 0.0 && status <= 255.0 ? static_cast<int>(status) : 255;
}

uint32_t kernelHandle(double handle) noexcept {
  // 0 stands for "no instance" throughout the engine. The negated test also catches NaN; 3.0 gives
  // handle 3, while 0, 3.5 and anything above 32 bits give 0.
  if (!(handle >= 1.0 && handle <= 4294967295.0) || handle != std::floor(handle)) return 0;
  return static_cast<uint32_t>(handle);
}

double defaultValue(uint32_t index) noexcept { return TARVO_PARAMS[index].defaultPlain; }

// Zeroes frames [from, from + count) of every non-null output channel.
void zeroOutputs(float* const* outputs, int32_t channels, int32_t from, int32_t count) noexcept {
  if (outputs == nullptr || channels < 1 || count < 1) return;
  for (int32_t c = 0; c < channels; ++c) {
    if (outputs[c] != nullptr) std::memset(outputs[c] + from, 0, static_cast<size_t>(count) * sizeof(float));
  }
}

// Null channels are skipped and a null array counts as silent. Negative zero compares equal to
// zero; a NaN does not, so it counts as sound.
bool allZero(float* const* outputs, int32_t channels, int32_t frames) noexcept {
  if (outputs == nullptr) return true;
  for (int32_t c = 0; c < channels; ++c) {
    const float* out = outputs[c];
    if (out == nullptr) continue;
    for (int32_t i = 0; i < frames; ++i) {
      if (out[i] != 0.0f) return false;
    }
  }
  return true;
}

}  // namespace

KernelEngine::KernelEngine() {
  // Relaxed order is enough here, as no other thread can hold the engine while it is being
  // constructed.
  for (uint32_t i = 0; i < TARVO_PARAM_COUNT; ++i) values_[i].store(defaultValue(i), std::memory_order_relaxed);
  std::fill(std::begin(velocitySensitivity_), std::end(velocitySensitivity_), 1.0f);
}

KernelEngine::~KernelEngine() { releaseInstance(); }

// Destroys the kernel instance under the library's lock, then gives the library copy back once the
// lock is dropped. Clearing the handle and the pointer lets setup and the destructor call this at
// any time, also when there is no instance.
void KernelEngine::releaseInstance() {
  if (library_ == nullptr) return;
  if (handle_ != 0) {
    std::lock_guard<std::mutex> lock(library_->exclusion());
    library_->destroy(handle_);
    handle_ = 0;
  }
  library_->release();
  library_ = nullptr;
}

// Creates an instance in the given library copy. library_ is set only on success; after a failure
// releaseInstance would not find the copy, so the caller must release it itself.
bool KernelEngine::createInstance(KernelLibrary& library, std::FILE* trace) {
  library.initialiseOnce(&panicSink);
  std::lock_guard<std::mutex> lock(library.exclusion());
  handle_ = kernelHandle(library.create(kKernelChunk, kKernelChannels, kKernelChannels, kKernelRate));
  if (trace != nullptr) {
    std::fprintf(trace, "S this=%p rate=%.17g kernelRate=%.17g handle=%u\n", static_cast<void*>(this), sampleRate_,
                 kKernelRate, handle_);
    std::fflush(trace);
  }
  if (handle_ == 0) return false;
  library_ = &library;
  // The shadow starts from the kernel's default table, not from the defaults in TARVO_PARAMS. The
  // next publish compares the two and sends the parameters that differ.
  std::copy(std::begin(kKernelParameterDefaults), std::end(kKernelParameterDefaults), lastPushed_);
  library.inputView(handle_, &inputView_, &inputViewCount_);
  library.outputView(handle_, &outputView_, &outputViewCount_);
  // Hand the view records back to the library here, on the main thread,
  // rather than in the first block's first library call.
  library.collect();
  return true;
}

// ---- Setup ----

bool KernelEngine::setup(double sampleRate, int32_t maxBlockFrames) {
  // Cleared first, so every early return below leaves an engine that answers blocks with silence
  // and a diagnostic.
  ready_ = false;
  blockFailed_ = false;
  outputSilent_ = true;

  uint64_t numerator = 0;
  uint64_t denominator = 0;
  // The rate must have an exact fraction, because the adapter is set up with a numerator and a
  // denominator.
  if (!RateAdapter::exactRate(sampleRate, numerator, denominator) || maxBlockFrames < 1 ||
      maxBlockFrames > kMaxBlockFrames) {
    recordDiagnostic(DiagnosticInvalidConfiguration, SeverityError, PhaseConfigure,
                     "host processing configuration is invalid", nullptr);
    std::fprintf(stderr, "tarvo-plugin-shell: rejected host format (sampleRate=%.9g, maxBlockFrames=%d)\n",
                 sampleRate, maxBlockFrames);
    if (maxBlockFrames > kMaxBlockFrames) {
      std::fprintf(stderr,
                   "tarvo-plugin-shell: maxBlockFrames exceeds the %d-frame ceiling; render long fixtures as a "
                   "LOOP of <=%d-frame blocks rather than declaring the whole fixture as one block\n",
                   kMaxBlockFrames, kMaxBlockFrames);
    }
    return false;
  }

  adapter_.setRate(numerator, denominator);
  // Taken from the fraction and not from the argument, so the comparison with kKernelRate and the
  // adapter work from the same rate.
  sampleRate_ = static_cast<double>(numerator) / static_cast<double>(denominator);
  maxBlockFrames_ = maxBlockFrames;

  const uint64_t capacity = RateAdapter::capacityFor(numerator, denominator, maxBlockFrames);
  // Tested before configure, so a FIFO above the limit is never requested.
  if (capacity > RateAdapter::kMaxCapacity) {
    recordDiagnostic(DiagnosticInvalidConfiguration, SeverityError, PhaseConfigure,
                     "host rate requires unsupported SRC FIFO capacity", nullptr);
    return false;
  }

  adapter_.configure(capacity);
  adapterLatchedOff_ = false;
  needsRateConversion_ = sampleRate_ != kKernelRate;
  // Events queued under the previous setup are dropped, as their offsets and absolute frames
  // belong to the old rate and position.
  queue_.clear();
  midiOutputCount_ = 0;
  // Makes the first block compare every parameter with the shadow, which createInstance sets anew.
  dirty_.store(1, std::memory_order_release);
  randomState_.store(kRandomSeed, std::memory_order_relaxed);

  // The trace file is opened here, never on the audio thread.
  std::FILE* trace = kernelTraceOpen();

  // The previous instance goes first; the new one lives in the copy of the
  // library with the fewest live instances, or failing that in any copy
  // with a free slot.
  releaseInstance();
  // The old views belonged to the instance just destroyed. With them cleared, the ready_ test
  // below cannot pass on stale pointers.
  inputView_ = nullptr;
  inputViewCount_ = 0;
  outputView_ = nullptr;
  outputViewCount_ = 0;
  KernelLibrary& chosen = KernelLibrary::acquire();
  if (!createInstance(chosen, trace)) {
    // The failed attempt left library_ null, so the copy is given back here.
    chosen.release();
    // Tries the other copies in index order and stops at the first that yields a handle. Each copy
    // that fails is released before the next is acquired.
    for (int k = 0; k < KernelLibrary::kCopies && handle_ == 0; ++k) {
      if (k == chosen.index()) continue;
      KernelLibrary& other = KernelLibrary::acquire(k);
      if (!createInstance(other, trace)) other.release();
    }
  }
  if (handle_ == 0) {
    recordDiagnostic(DiagnosticKernelCreateFailed, SeverityFatal, PhaseConfigure,
                     "product kernel instance creation failed", nullptr);
  }

  // The render paths use each view as two runs of kKernelChunk samples, the second channel after
  // the first. Both views must therefore exist and be long enough before a block may touch them.
  ready_ = handle_ != 0 && inputView_ != nullptr && outputView_ != nullptr && inputViewCount_ >= 256 &&
           outputViewCount_ >= 256;
  if (ready_) return true;
  recordDiagnostic(DiagnosticEngineUnavailable, SeverityFatal, PhaseConfigure,
                   "kernel runtime is unavailable after setup", nullptr);
  std::fprintf(stderr, "tarvo-plugin-shell: kernel setup failed at %.9g Hz\n", sampleRate_);
  return false;
}

int32_t KernelEngine::latencyFrames() const noexcept {
  // Direct rendering copies each chunk to the same frames it was read from and adds no delay; the
  // rate adapter is the source of latency.
  if (!needsRateConversion_ || sampleRate_ == kKernelRate) return 0;
  return RateAdapter::latencyFrames(sampleRate_);
}

// The namespace must be named: a bare kernelTrapped() would find this member and call itself
// without end.
bool KernelEngine::kernelTrapped() const noexcept { return tarvo::kernelTrapped(); }

int KernelEngine::kernelCopy() const noexcept { return library_ != nullptr ? library_->index() : -1; }

// ---- Queueing ----

bool KernelEngine::pushParamNormalized(uint32_t index, double normalized, int32_t sampleOffset) noexcept {
  if (index >= TARVO_PARAM_COUNT) return false;
  // The value is converted to plain units on queueing. paramValue keeps returning the old value
  // until the event is delivered or flushed.
  return queue_.pushParameter(index, paramToPlain(TARVO_PARAMS[index], normalized), sampleOffset);
}

bool KernelEngine::pushNoteOn(int32_t pitch, double velocity, int32_t sampleOffset, uint32_t route,
                              uint32_t channel) noexcept {
  return queue_.pushNoteOn(pitch, velocity, sampleOffset, route, channel);
}

bool KernelEngine::pushNoteOff(int32_t pitch, int32_t sampleOffset, uint32_t route, uint32_t channel) noexcept {
  return queue_.pushNoteOff(pitch, sampleOffset, route, channel);
}

bool KernelEngine::pushController(uint32_t controller, uint32_t value, int32_t sampleOffset, uint32_t route,
                                  uint32_t channel) noexcept {
  return queue_.pushController(controller, value, sampleOffset, route, channel);
}

// Applies queued parameter changes without rendering. Events are taken in queue order, so of two
// changes to one parameter, 0.2 and then 0.7, the value 0.7 stays. The raised flag makes the next
// block send the result to the kernel; queued notes and controllers are dropped.
void KernelEngine::flushParameterEvents() noexcept {
  for (int32_t i = 0; i < queue_.count(); ++i) {
    const EngineEvent& e = queue_[i];
    if (e.kind == EngineEventParameter && e.index < TARVO_PARAM_COUNT) storeValue(e.index, e.value);
  }
  dirty_.store(1, std::memory_order_release);
  queue_.clear();
}

// ---- Parameter shadow ----

bool KernelEngine::pushProductParameter(uint32_t index, uint32_t frame, const char* source,
                                        double value) noexcept {
  // Kind 1 is a parameter event, and frame counts from the start of the chunk about to be
  // processed. The caller must hold the library's lock, as both render paths do.
  const double result = library_->pushEvent(handle_, 1, frame, index, value);
  if (std::FILE* trace = kernelTraceFile()) {
    std::fprintf(trace, "E this=%p blk=%llu frame=%u kind=1 a=%u value=%.17g src=%s status=%g\n",
                 static_cast<void*>(this),
                 static_cast<unsigned long long>(g_traceBlock.load(std::memory_order_relaxed)), frame, index,
                 value, source, result);
  }
  if (kernelStatus(result) == 0) {
    // Only an accepted value enters the shadow, so lastPushed_ stays equal to what the kernel was
    // last given.
    if (index < TARVO_PARAM_COUNT) lastPushed_[index] = value;
    return true;
  }
  // After a refusal the shadow still differs from the value, and the raised flag makes a later
  // publish look at it again.
  dirty_.store(1, std::memory_order_release);
  return false;
}

// Sends the kernel the values that changed outside the event queue. It runs at the head of each
// chunk, under the library's lock, and places the changes at frame 0. Flagged parameters are
// passed over because a queued event for the start of the block carries their newer value.
void KernelEngine::publishDirtyProductParameters(const bool flagged[TARVO_PARAM_COUNT]) noexcept {
  // The flag is taken down before the values are read. A setParamValue that lands during the loop
  // raises it again and is picked up by the next chunk; clearing it afterwards would lose that
  // change. The acquire half makes values stored before the flag visible here.
  if (dirty_.exchange(0, std::memory_order_acq_rel) == 0) return;
  for (uint32_t i = 0; i < TARVO_PARAM_COUNT; ++i) {
    if (flagged[i]) continue;
    const double value = values_[i].load(std::memory_order_relaxed);
    // With 0.5 in the shadow and 0.8 in values_, 0.8 is pushed; equal values cost no library call.
    if (value != lastPushed_[i]) pushProductParameter(i, 0, "republish", value);
  }
}

void KernelEngine::setParamValue(uint32_t index, double plainValue) noexcept {
  if (index >= TARVO_PARAM_COUNT) return;
  // The value is stored before the flag is released, so a block that sees the flag also sees the
  // value.
  storeValue(index, plainValue);
  dirty_.store(1, std::memory_order_release);
}

double KernelEngine::paramValue(uint32_t index) const noexcept {
  return index < TARVO_PARAM_COUNT ? values_[index].load(std::memory_order_relaxed) : 0.0;
}

double KernelEngine::paramNormalized(uint32_t index) const noexcept {
  return index < TARVO_PARAM_COUNT ? paramToNormalized(TARVO_PARAMS[index], paramValue(index)) : 0.0;
}

// Out-of-range numbers go to the nearest end: 25 becomes 19 and -3 becomes 0.
void KernelEngine::setVariation(int32_t variation) noexcept { variation_ = std::clamp(variation, 0, 19); }

void KernelEngine::resetProductParameterShadow() noexcept {
  std::copy(std::begin(kKernelParameterDefaults), std::end(kKernelParameterDefaults), lastPushed_);
}

void KernelEngine::resetRateAdapterState() noexcept {
  // Lifting the latch lets the next block try rate conversion again after an earlier failure.
  adapterLatchedOff_ = false;
  adapter_.resetState();
}

// Returns parameters, variation, queue, adapter and random state to their starting values and
// keeps the kernel instance. No block may run meanwhile: the queue and the adapter are changed
// without a lock.
void KernelEngine::resetParams() {
  for (uint32_t i = 0; i < TARVO_PARAM_COUNT; ++i) storeValue(i, defaultValue(i));
  variation_ = kVariationDefault;
  queue_.clear();
  midiOutputCount_ = 0;
  resetRateAdapterState();
  dirty_.store(1, std::memory_order_release);
  randomState_.store(kRandomSeed, std::memory_order_relaxed);
  if (handle_ != 0) {
    std::lock_guard<std::mutex> lock(library_->exclusion());
    library_->reset(handle_);
  }
  // Follows the kernel's own reset, so the shadow again matches the instance. dirty_ is already
  // raised, and the next block sends the product defaults that differ from the kernel's.
  resetProductParameterShadow();
}

// ---- Sampler pads and banks ----

bool KernelEngine::publishSamplerPadOverrides(const SamplerPadOverrides& pads) {
  // The whole set is checked before anything changes: one entry with an empty or overlong id, or
  // with a zero mask, refuses all of it and leaves the published set in place.
  if (pads.pads.size() > SamplerPadOverrides::kMaxPads) return false;
  for (const SamplerPadOverride& pad : pads.pads) {
    if (pad.id.empty() || pad.id.size() > SamplerPadOverrides::kMaxIdBytes || pad.mask == 0) return false;
  }
  // The engine publishes its own constant copy, so later changes to the caller's set do not reach
  // it.
  auto copy = std::make_shared<const SamplerPadOverrides>(pads);
  if (padOverrides_) retiredPads_.push_back(padOverrides_);
  padOverrides_ = copy;
  publishedPads_.store(copy.get(), std::memory_order_release);
  refreshSamplerPadVelocitySensitivity(copy.get(), runtimeBank_.get());
  const SamplerPadOverrides* acknowledged = acknowledgedPads_.load(std::memory_order_acquire);
  std::erase_if(retiredPads_, [acknowledged](const std::shared_ptr<const SamplerPadOverrides>& p) {
    return p.get() != acknowledged;
  });
  const uint32_t generation = padGeneration_.load(std::memory_order_relaxed);
  // The generation rises after the pointer is stored, so a reader that acquires the new number
  // also finds the new set. From 0xFFFFFFFF it goes to 1, never back to 0.
  padGeneration_.store(generation == 0xFFFFFFFFu ? 1u : generation + 1u, std::memory_order_release);
  return true;
}

// Refuses every bank and changes nothing.
bool KernelEngine::publishRuntimeBank(std::shared_ptr<const StagedBank> /*bank*/) { return false; }

// An empty id asks for nothing and records nothing. Any other id is recorded as a failure; it is
// copied first because a string_view need not end in a NUL.
BankRecallOutcome KernelEngine::recallSampleBank(std::string_view bankId) {
  if (bankId.empty()) return BankRecallNothing;
  const std::string id(bankId);
  recordBankRecallFailure(BankRecallNotContained, id.c_str());
  return BankRecallNotContained;
}

void KernelEngine::refreshSamplerPadVelocitySensitivity(const SamplerPadOverrides* pads,
                                                        const StagedBank* bank) noexcept {
  std::fill(std::begin(velocitySensitivity_), std::end(velocitySensitivity_), 1.0f);
  // Per-key sensitivities come from single-key zones of a staged bank; this
  // engine never holds one, so every key keeps 1.
  if (pads == nullptr || bank == nullptr) return;
}

// Turns a played velocity into the one to use, in fixed order: fixed-velocity mode, the key's
// sensitivity, then random variation. If any of the three parameter indexes is negative, the
// velocity is returned untouched, without even the range limits.
double KernelEngine::resolveSamplerVelocity(int32_t key, double velocity) noexcept {
  if (velocityModeParam_ < 0 || fixedVelocityParam_ < 0 || humaniseParam_ < 0) return velocity;
  const auto param = [this](int32_t index) { return paramValue(static_cast<uint32_t>(index)); };
  double v = std::isfinite(velocity) ? std::clamp(velocity, 0.0, 1.0) : 0.0;
  // Rounds the parameter to the nearest whole number, so 0.6 selects the fixed velocity and 0.4
  // does not. The fixed value is held within 0.01..1, and a non-finite one becomes 0.01.
  if (std::floor(param(velocityModeParam_) + 0.5) == 1.0) {
    const double fixed = param(fixedVelocityParam_);
    v = std::isfinite(fixed) && fixed >= 0.01 ? std::min(fixed, 1.0) : 0.01;
  }
  double s = 1.0;
  if (key >= 0 && key < 128) {
    const double k = velocitySensitivity_[key];
    s = !std::isfinite(k) || k < 0.0 ? 0.0 : std::min(k, 1.0);
  }
  // Sensitivity blends between full velocity and the played one: at s = 0.5 a velocity of 0.4
  // becomes 0.5 + 0.2 = 0.7, and at s = 0 every velocity becomes 1.
  if (s != 1.0) v = (1.0 - s) + v * s;
  double h = param(humaniseParam_);
  h = !std::isfinite(h) || h < 0.0 ? 0.0 : std::min(h, 0.25);
  if (h > 0.0) {
    // The atomic add gives each call its own state without a lock, and the steps below scramble
    // that state. Since setup and resetParams restore the seed, the same sequence of calls yields
    // the same variation again.
    uint32_t x = randomState_.fetch_add(0x9E3779B9u, std::memory_order_relaxed);
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    // x >> 8 keeps 24 bits, and the XOR touches the low 8 of them, so dividing by 16777216 (2 to
    // the 24th) gives r from 0 up to but not including 1.
    const double r = static_cast<double>((x >> 8) ^ (x >> 24)) / 16777216.0;
    // At h = 0.25 the factor runs from 0.75 at r = 0 through 1 at r = 0.5 to just under 1.25.
    v = v * (1.0 + h * (2.0 * r - 1.0));
  }
  // The lower limit keeps a result from becoming 0, even for a played velocity of 0.
  return std::clamp(v, 0.01, 1.0);
}

// ---- Diagnostics ----

void KernelEngine::recordDiagnostic(uint32_t code, uint8_t severity, uint8_t phase, const char* message,
                                    const char* detail) {
  appendRuntimeDiagnostic(diagnostics_, code, severity, phase, message, detail);
}

void KernelEngine::recordBankRecallFailure(int outcome, const char* bankId) {
  tarvo::recordBankRecallFailure(diagnostics_, outcome, bankId);
}

void KernelEngine::recordRuntimeBankFailure(const char* outcomeName, const char* message, const char* source) {
  tarvo::recordRuntimeBankFailure(diagnostics_, outcomeName, message, source);
}

// Audio-thread code posts to realtime_ and leaves diagnostics_ alone; this call carries the posted
// entries over to the list that the main thread's records go to.
void KernelEngine::drainRuntimeDiagnostics() { realtime_.drainInto(diagnostics_); }

void KernelEngine::recordRealtimeDiagnostic(uint32_t code, uint8_t severity, uint8_t phase) noexcept {
  realtime_.post(code, severity, phase);
}

// ---- Plain outputs ----

void KernelEngine::clearOutputs(float* const* outputs, int32_t channels, int32_t frames) noexcept {
  zeroOutputs(outputs, channels, 0, frames);
}

void KernelEngine::renderChannel(const float* source, float* destination, int32_t frames) noexcept {
  if (source == nullptr || destination == nullptr || frames < 1 || source == destination) return;
  // memmove allows the two buffers to overlap, as when a host renders in place.
  std::memmove(destination, source, static_cast<size_t>(frames) * sizeof(float));
}

// ---- Block rendering ----

void KernelEngine::processBlock(const float* const* inputs, int32_t inputChannels, const float* const*,
                                int32_t, float* const* outputs, int32_t outputChannels, int32_t frames) noexcept {
  // The second set of inputs is ignored; its parameters are unnamed and nothing of it is passed
  // on.
  processBlock(inputs, inputChannels, outputs, outputChannels, frames);
}

// The common end of a block that cannot be rendered: silence in every channel, an empty queue and
// a posted diagnostic. outputSilent_ is true because the buffers have just been zeroed.
void KernelEngine::failBlock(float* const* outputs, int32_t outputChannels, int32_t frames, uint32_t code,
                             uint8_t severity) noexcept {
  if (frames > 0) zeroOutputs(outputs, outputChannels, 0, frames);
  queue_.clear();
  blockFailed_ = true;
  outputSilent_ = true;
  realtime_.post(code, severity, PhaseProcess);
}

void KernelEngine::processBlock(const float* const* inputs, int32_t inputChannels, float* const* outputs,
                                int32_t outputChannels, int32_t frames) noexcept {
  // Stays true from a failed setup until a later one succeeds.
  if (!ready_) {
    failBlock(outputs, outputChannels, frames, DiagnosticProcessFailed, SeverityFatal);
    return;
  }
  blockFailed_ = false;
  outputSilent_ = false;

  if (frames <= 0) {
    queue_.sortBySampleOffset();
    for (int32_t i = 0; i < queue_.count(); ++i) {
      const EngineEvent& e = queue_[i];
      if (e.kind == EngineEventParameter && e.index < TARVO_PARAM_COUNT) storeValue(e.index, e.value);
    }
    queue_.clear();
    return;
  }

  // A block longer than declared is refused, because the adapter's capacity was computed from
  // maxBlockFrames_. Null outputs may reach failBlock, as zeroOutputs checks for them.
  if (outputChannels < 1 || outputs == nullptr || frames > maxBlockFrames_ || handle_ == 0 ||
      inputView_ == nullptr || outputView_ == nullptr) {
    failBlock(outputs, outputChannels, frames, DiagnosticProcessFailed, SeverityError);
    return;
  }

  if (needsRateConversion_ && sampleRate_ != kKernelRate) {
    // After one failed conversion every block is silent until setup or resetRateAdapterState lifts
    // the latch.
    if (adapterLatchedOff_) {
      failBlock(outputs, outputChannels, frames, DiagnosticRateAdapterInitFailed, SeverityError);
      return;
    }
    if (!renderThroughAdapter(inputs, inputChannels, outputs, outputChannels, frames)) {
      // The failure may have stopped conversion halfway, with input taken and no output made, so
      // the adapter's positions are started afresh.
      adapter_.resetState();
      adapterLatchedOff_ = true;
      failBlock(outputs, outputChannels, frames, DiagnosticRateAdapterInitFailed, SeverityError);
    }
    return;
  }

  renderDirect(inputs, inputChannels, outputs, outputChannels, frames);
}

// Renders at the kernel's own rate, chunk by chunk: send changed parameters, send the chunk's
// events, copy the input into the kernel's view, process, copy the output back. The order matters,
// because process() must find the events and input of its chunk already in place.
void KernelEngine::renderDirect(const float* const* inputs, int32_t inputChannels, float* const* outputs,
                                int32_t outputChannels, int32_t frames) noexcept {
  queue_.sortBySampleOffset();
  // Marks parameters with an event at frame 0, where a republished value would only be replaced at
  // once. An event at frame 64 does not count: the frames before it still need the republished
  // value.
  bool flagged[TARVO_PARAM_COUNT] = {};
  for (int32_t i = 0; i < queue_.count(); ++i) {
    const EngineEvent& e = queue_[i];
    if (e.kind == EngineEventParameter && e.sampleOffset == 0 && e.index < TARVO_PARAM_COUNT) flagged[e.index] = true;
  }

  const float* in0 = inputs != nullptr && inputChannels >= 1 ? inputs[0] : nullptr;
  // A single input channel feeds both kernel channels.
  const float* in1 = inputs != nullptr && inputChannels >= 1 ? (inputChannels > 1 ? inputs[1] : inputs[0]) : nullptr;
  float* out0 = outputs[0];
  float* out1 = outputChannels >= 2 ? outputs[1] : nullptr;
  bool nonFinite = false;
  // Sorted events before the block's start or at or after its end are never
  // delivered; `next` walks the queue once over the whole block.
  int32_t next = 0;
  std::FILE* const trace = kernelTraceFile();

  for (int32_t off = 0; off < frames; off += kKernelChunk) {
    const int32_t chunk = std::min(frames - off, kKernelChunk);
    // One chunk at a time, so an engine on another audio thread waits for
    // at most one chunk, never for a whole long block.
    std::lock_guard<std::mutex> lock(library_->exclusion());
    if (trace != nullptr) {
      // The counter rises once per block, at its first chunk. fetch_add returns the old number,
      // hence the + 1; later chunks read the number back.
      const uint64_t block = off == 0 ? g_traceBlock.fetch_add(1, std::memory_order_relaxed) + 1
                                      : g_traceBlock.load(std::memory_order_relaxed);
      std::fprintf(trace, "B this=%p blk=%llu off=%d chunk=%d frames=%d events=%d\n", static_cast<void*>(this),
                   static_cast<unsigned long long>(block), off, chunk, frames, queue_.count());
    }
    // Comes before the queued events, so a queued change at the same frame arrives later and wins.
    // Running it for every chunk lets a change made during a long block take effect at the next
    // chunk.
    publishDirtyProductParameters(flagged);

    while (next < queue_.count() && queue_[next].sampleOffset < off) ++next;
    for (; next < queue_.count() && queue_[next].sampleOffset < off + chunk; ++next) {
      const EngineEvent& e = queue_[next];
      // The kernel counts frames from the chunk's start: if off were 256, an event at offset 300
      // would go to frame 44.
      const uint32_t frame = static_cast<uint32_t>(e.sampleOffset - off);
      if (e.kind == EngineEventParameter) {
        if (e.index < TARVO_PARAM_COUNT) {
          // Stored on delivery, so paramValue follows the events actually reached. This does not
          // raise dirty_, since the value goes to the kernel on the next line.
          storeValue(e.index, e.value);
          pushProductParameter(e.index, frame, "queue", e.value);
        }
        continue;
      }
      // kernelStatus reads -1 as a refusal. An event of a kind not sent below keeps kind 0, and
      // the check after the trace uses that to avoid reporting it as rejected.
      double status = -1.0;
      int kind = 0;
      if (e.kind == EngineEventNoteOn) {
        kind = 2;
        status = library_->pushEvent(handle_, 2, frame, static_cast<uint32_t>(e.pitch),
                                                               e.value);
      } else if (e.kind == EngineEventNoteOff) {
        kind = 3;
        status = library_->pushEvent(handle_, 3, frame, static_cast<uint32_t>(e.pitch),
                                                               0.0);
      }
      if (trace != nullptr) {
        std::fprintf(trace, "E this=%p blk=%llu frame=%u kind=%d a=%u value=%.17g src=queue status=%g\n",
                     static_cast<void*>(this),
                     static_cast<unsigned long long>(g_traceBlock.load(std::memory_order_relaxed)), frame, kind,
                     static_cast<uint32_t>(e.pitch), e.value, status);
      }
      if (kind != 0 && kernelStatus(status) != 0) realtime_.post(DiagnosticEventRejected, SeverityError, PhaseProcess);
    }
    if (trace != nullptr) std::fflush(trace);

    const uint64_t n = static_cast<uint64_t>(chunk);
    // Gathers the result over both channels and all chunks, so that a block posts at most one
    // warning, after the loop.
    nonFinite |= copyFiniteSamples(inputView_, in0 != nullptr ? in0 + off : nullptr, n);
    nonFinite |= copyFiniteSamples(inputView_ + kKernelChunk, in1 != nullptr ? in1 + off : nullptr, n);

    const double status = library_->process(handle_, static_cast<uint32_t>(chunk));
    if (kernelStatus(status) == 0) {
      const size_t bytes = static_cast<size_t>(chunk) * sizeof(float);
      if (out0 != nullptr) std::memcpy(out0 + off, outputView_, bytes);
      if (out1 != nullptr) std::memcpy(out1 + off, outputView_ + kKernelChunk, bytes);
      // The kernel gives two channels; any further output channel repeats the first.
      for (int32_t c = 2; c < outputChannels; ++c) {
        if (outputs[c] != nullptr) std::memcpy(outputs[c] + off, outputView_, bytes);
      }
    } else {
      // A failed chunk is silenced on its own and the loop goes on, so one failure does not mute
      // the rest of the block.
      blockFailed_ = true;
      realtime_.post(DiagnosticProcessFailed, SeverityError, PhaseProcess);
      zeroOutputs(outputs, outputChannels, off, chunk);
    }
  }
  if (nonFinite) realtime_.post(DiagnosticNonfiniteAudio, SeverityWarning, PhaseProcess);
  queue_.clear();
  outputSilent_ = allZero(outputs, outputChannels, frames);
}

// Renders at a host rate other than the kernel's: convert the input, run the kernel on the frames
// that gives, convert its output back. A false result makes processBlock silence the block and
// latch the adapter off.
bool KernelEngine::renderThroughAdapter(const float* const* inputs, int32_t inputChannels, float* const* outputs,
                                        int32_t outputChannels, int32_t frames) noexcept {
  // Done before convertInput takes this block's input, while hostInputPos() still marks the
  // block's first frame.
  queue_.scheduleAndSortByAbsFrame(adapter_.hostInputPos());

  uint64_t produced = 0;
  bool nonFinite = false;
  // produced is the number of kernel frames to run now; it need not match the host's frame count,
  // and with 0 the kernel loop is skipped.
  const bool taken = adapter_.convertInput(inputs, inputChannels, frames, produced, nonFinite);
  if (nonFinite) realtime_.post(DiagnosticNonfiniteAudio, SeverityWarning, PhaseProcess);
  if (!taken) return false;

  // Parameters with an event at the block's first kernel frame are not
  // republished: their queued value is newer.
  const uint64_t firstFrame = adapter_.kernelOutputPos();
  bool flagged[TARVO_PARAM_COUNT] = {};
  for (int32_t i = 0; i < queue_.count(); ++i) {
    const EngineEvent& e = queue_[i];
    if (e.kind != EngineEventParameter || e.index >= TARVO_PARAM_COUNT) continue;
    // An event that maps to a frame already rendered counts as being at the first one: with
    // firstFrame 1000, a mapped frame of 990 becomes 1000.
    if (std::max(adapter_.kernelFrameForHostFrame(e.absFrame), firstFrame) == firstFrame) flagged[e.index] = true;
  }

  bool failed = false;
  int32_t delivered = 0;
  std::FILE* const trace = kernelTraceFile();
  {
    const float* converted0 = adapter_.kernelInput(0);
    const float* converted1 = adapter_.kernelInput(1);
    for (uint64_t c = 0; c < produced; c += kKernelChunk) {
      std::lock_guard<std::mutex> lock(library_->exclusion());
      const uint32_t chunk = static_cast<uint32_t>(std::min<uint64_t>(produced - c, kKernelChunk));
      // Read anew for each chunk, because appending or skipping kernel output below moves the
      // position on.
      const uint64_t first = adapter_.kernelOutputPos();
      std::memcpy(inputView_, converted0 + c, chunk * sizeof(float));
      std::memcpy(inputView_ + kKernelChunk, converted1 + c, chunk * sizeof(float));
      publishDirtyProductParameters(flagged);

      // The queue is sorted by host frame, so the events delivered so far
      // are always its first `delivered` records.
      for (; delivered < queue_.count(); ++delivered) {
        const EngineEvent& e = queue_[delivered];
        // Late events move up to the chunk's first frame. With first = 1000 and chunk = 64, a
        // mapped frame of 1040 is sent at frame 40, while 1064 or more ends the loop and waits.
        // Stopping at the first such event relies on the queue's order.
        const uint64_t g = std::max(adapter_.kernelFrameForHostFrame(e.absFrame), first);
        if (g >= first + chunk) break;
        const uint32_t frame = static_cast<uint32_t>(g - first);
        if (e.kind == EngineEventParameter) {
          if (e.index < TARVO_PARAM_COUNT) {
            storeValue(e.index, e.value);
            pushProductParameter(e.index, frame, "queue", e.value);
          }
        } else if (e.kind == EngineEventNoteOn) {
          library_->pushEvent(handle_, 2, frame, static_cast<uint32_t>(e.pitch), e.value);
        } else if (e.kind == EngineEventNoteOff) {
          library_->pushEvent(handle_, 3, frame, static_cast<uint32_t>(e.pitch), 0.0);
        }
      }
      if (trace != nullptr) std::fflush(trace);

      const double status = library_->process(handle_, chunk);
      if (kernelStatus(status) == 0) {
        if (!adapter_.appendKernelOutput(outputView_, outputView_ + kKernelChunk, chunk)) return false;
      } else {
        failed = true;
        // The failed frames still count as rendered, which keeps the position right for the
        // remaining chunks. The block as a whole then fails after the loop.
        adapter_.skipKernelOutput(chunk);
      }
    }
  }
  if (failed) return false;

  const bool nonSilent = adapter_.convertOutput(outputs, outputChannels, frames);
  // Events beyond the kernel frames run so far stay queued with their absolute frames and are
  // delivered in a later block. This is why the queue is not cleared here as it is in
  // renderDirect.
  queue_.dropFront(delivered);
  outputSilent_ = !nonSilent;
  return true;
}

}  // namespace tarvo
