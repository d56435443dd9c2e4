#include "shell/controller/cc_map_router.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <new>

#include "shell/codec/json_write.h"

namespace tarvo {

namespace {

constexpr int32_t kCcMax = 127;

// Clamped to 0..1; a NaN gives 0, so no NaN leaves the router.
double clamp01(double v) {
  if (!(v > 0.0)) return 0.0;
  return v > 1.0 ? 1.0 : v;
}

int32_t clampCc(int32_t v) { return v < 0 ? 0 : (v > kCcMax ? kCcMax : v); }

double shapeByCurve(uint8_t curve, double t) {
  switch (curve) {
    case CcCurveExp:
      return t * t;
    case CcCurveLog:
      return std::sqrt(t);
    case CcCurveSCurve:
      return t * t * (3.0 - 2.0 * t);
    default:
      return t;
  }
}

double rangeLow(const CcBinding& b, const tarvo_param_desc& row) { return b.hasMin ? b.min : row.min; }
double rangeHigh(const CcBinding& b, const tarvo_param_desc& row) { return b.hasMax ? b.max : row.max; }

// A plain value normalised by the row's kind. Unlike the table's own plain
// to normalised conversion, a toggle switches at 0.5 of its clamped plain
// value.
double normalizeByKind(const tarvo_param_desc& row, double plain) {
  if (row.kind == TARVO_PARAM_KIND_LIST) {
    if (row.labelCount <= 1) return 0.0;
    const double last = static_cast<double>(row.labelCount - 1);
    return clamp01(plain / last);
  }
  if (row.kind == TARVO_PARAM_KIND_TOGGLE) {
    const double clamped = std::clamp(plain, row.min, row.max);  // NaN stays NaN and compares false
    return clamped >= 0.5 ? 1.0 : 0.0;
  }
  if (row.max == row.min) return 0.0;
  return clamp01((plain - row.min) / (row.max - row.min));
}

// The CC value 0..127 whose output lies nearest to `target` (0..1), the
// lowest one on ties.
int32_t nearestCc(const CcBinding& b, const tarvo_param_desc& row, double target) {
  int32_t best = 0;
  double bestDistance = std::numeric_limits<double>::infinity();
  for (int32_t c = 0; c <= kCcMax; ++c) {
    const double distance = std::fabs(ccApplyNormalized(b, row, c) - target);
    if (distance < bestDistance) {
      best = c;
      bestDistance = distance;
    }
  }
  return best;
}

bool strictlyBetween(int32_t x, int32_t a, int32_t b) { return (a < x && x < b) || (b < x && x < a); }

}  // namespace

void CcRouterState::reset(const CcMap* newMap) {
  *this = CcRouterState{};
  map = newMap;
}

double ccApplyNormalized(const CcBinding& binding, const tarvo_param_desc& row, int32_t ccValue) {
  const double t = static_cast<double>(clampCc(ccValue)) / 127.0;
  const double shaped = shapeByCurve(binding.curve, t);
  const double lo = rangeLow(binding, row);
  const double hi = rangeHigh(binding, row);
  return normalizeByKind(row, lo + shaped * (hi - lo));
}

uint32_t ccResolve(const CcMap& map, int32_t cc, int32_t channel, int32_t value, CcRouterState* state,
                   CcCurrentValueFn currentValue, void* context, CcResolution* out, uint32_t maxOut) {
  if (out == nullptr || maxOut == 0) return 0;
  if (state != nullptr && state->map != &map) state->reset(&map);

  const int32_t v = clampCc(value);
  // Relative steps; the conditions look at the raw value.
  const int32_t signedBitStep = value > 64 ? v - 64 : -v;
  const int32_t binaryOffsetStep = v - 64;
  const int32_t twosComplementStep = value < 64 ? v : v - 128;

  const uint32_t count = std::min(map.count, CcMap::kMaxBindings);
  uint32_t written = 0;
  for (uint32_t i = 0; i < count && written < maxOut; ++i) {
    const CcBinding& b = map.bindings[i];
    if (!b.enabled || b.cc != cc || (b.channel != 0 && b.channel != channel)) continue;
    if (b.param < 0 || b.param >= static_cast<int32_t>(TARVO_PARAM_COUNT)) continue;
    const tarvo_param_desc& row = TARVO_PARAMS[b.param];

    int32_t prev = 0;
    bool hasPrev = false;
    if (state != nullptr) {
      prev = state->lastRaw[i];
      hasPrev = state->hasLast[i] != 0;
      state->lastRaw[i] = static_cast<uint8_t>(v);
      state->hasLast[i] = 1;
    }

    double cur = 0.0;
    bool hasCur = false;
    if (currentValue != nullptr) {
      // A callback that answers NaN knows no current value.
      const double reported = currentValue(context, static_cast<uint32_t>(b.param));
      hasCur = !std::isnan(reported);
      if (hasCur) cur = clamp01(reported);
    } else if (state != nullptr) {
      cur = state->lastOutput[i];
      hasCur = state->hasOutput[i] != 0;
    }

    double output = 0.0;
    bool produced = false;
    switch (b.valueMode) {
      case CcValueAbsolute:
        if (b.takeover == CcTakeoverPickup && state != nullptr && hasCur) {
          if (state->pickedUp[i] != 0) {
            output = ccApplyNormalized(b, row, v);
            produced = true;
          } else {
            const int32_t target = nearestCc(b, row, cur);
            if (v == target || (hasPrev && strictlyBetween(target, prev, v))) {
              state->pickedUp[i] = 1;
              output = ccApplyNormalized(b, row, v);
              produced = true;
            }
          }
        } else if (b.takeover == CcTakeoverScaled && hasCur) {
          if (!hasPrev) break;
          const int32_t target = nearestCc(b, row, cur);
          const int32_t delta = v - prev;
          const int32_t range = v > prev ? kCcMax - prev : prev;
          if (delta == 0 || range == 0) break;
          const int32_t remaining = delta > 0 ? kCcMax - target : target;
          const double position =
              clamp01((static_cast<double>(remaining) / range * delta + target) / 127.0);
          output = ccApplyNormalized(b, row, static_cast<int32_t>(std::round(position * 127.0)));
          produced = true;
        } else {
          output = ccApplyNormalized(b, row, v);
          produced = true;
          // A pickup binding that sets its parameter itself, for want of a
          // current value, holds it from then on: without this its own
          // output would become the value to pick up, and every move away
          // from it would be dropped.
          if (b.takeover == CcTakeoverPickup && state != nullptr) state->pickedUp[i] = 1;
        }
        break;
      case CcValueRelativeSignedBit:
      case CcValueRelativeBinaryOffset:
      case CcValueRelativeTwosComplement: {
        const int32_t step = b.valueMode == CcValueRelativeSignedBit     ? signedBitStep
                             : b.valueMode == CcValueRelativeBinaryOffset ? binaryOffsetStep
                                                                          : twosComplementStep;
        if (step == 0) break;
        if (b.valueMode != CcValueRelativeBinaryOffset && (v == 0 || v == 64)) break;
        const int32_t base = nearestCc(b, row, hasCur ? cur : 0.0);
        output = ccApplyNormalized(b, row, clampCc(base + step));
        produced = true;
        break;
      }
      case CcValueToggle: {
        // Only a rising edge through the middle counts.
        if (value < 64 || (hasPrev && prev > 63)) break;
        const double off = normalizeByKind(row, rangeLow(b, row));
        const double on = normalizeByKind(row, rangeHigh(b, row));
        output = (hasCur && std::fabs(cur - on) < std::fabs(cur - off)) ? off : on;
        produced = true;
        break;
      }
      default:
        break;
    }
    if (!produced) continue;

    out[written].param = static_cast<uint32_t>(b.param);
    out[written].value = output;
    ++written;
    if (state != nullptr) {
      state->lastOutput[i] = output;
      state->hasOutput[i] = 1;
    }
  }
  return written;
}

// Why the reader never sees a freed map. The reader's load of current_ and
// its epoch advance, and the writer's exchange of current_ and its epoch
// load at retirement, are all sequentially consistent, so they fall in one
// total order. Say the writer swaps map M out and then reads the epoch k.
// The reader's advance to k + 1 comes after that read in the order, hence
// after the swap, so every load the reader starts after that advance finds
// a newer map: M can only be held by a read that finishes with the advance
// to k + 1 at the latest. The writer frees M once it has seen k + 2, one
// read more than needed, and its acquire load of the epoch orders the free
// after the reader's last use. With acquire and release alone the reader's
// load could still find M after its advance while the writer read the old
// epoch; the total order closes that window.
CcMapStore::~CcMapStore() {
  for (const Retired& r : retired_) delete r.map;
  CcMap* cur = current_.load(std::memory_order_acquire);
  if (cur != &initial_) delete cur;
}

bool CcMapStore::publish(const CcMap& map) {
  CcMap* copy = new (std::nothrow) CcMap(map);
  if (copy == nullptr) return false;
  // Room for the retirement first, so that nothing can fail after the swap.
  if (retired_.size() == retired_.capacity()) {
    try {
      retired_.reserve(std::max<size_t>(8, retired_.capacity() * 2));
    } catch (...) {
      delete copy;
      return false;
    }
  }
  CcMap* old = current_.exchange(copy, std::memory_order_seq_cst);
  if (old != &initial_) retired_.push_back(Retired{old, readerEpoch_.load(std::memory_order_seq_cst)});
  collect();
  changed_.store(true, std::memory_order_release);
  return true;
}

void CcMapStore::collect() {
  const uint64_t epoch = readerEpoch_.load(std::memory_order_acquire);
  size_t kept = 0;
  for (const Retired& r : retired_) {
    // The epoch only grows, so epoch >= r.epoch.
    if (epoch - r.epoch < 2) {
      retired_[kept++] = r;
    } else {
      delete r.map;
    }
  }
  retired_.resize(kept);
}

bool CcActivityFeed::dueAgain(int64_t now, int64_t lastSent) {
  if (lastSent == kNeverSent) return true;
  int64_t elapsed = 0;
  if (__builtin_sub_overflow(now, lastSent, &elapsed)) return now > lastSent;
  return elapsed > kMinIntervalMs;
}

CcActivityFeed::CcActivityFeed() { std::fill(std::begin(lastSentMs_), std::end(lastSentMs_), kNeverSent); }

int64_t CcActivityFeed::nowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The slot and flag stores here, and the flag store and the re-check in
// drain, are sequentially consistent: with release and acquire alone, drain
// could clear the flag over a record made meanwhile and miss that record's
// slot in its re-check, leaving a pending controller with the flag down.
void CcActivityFeed::record(int32_t cc, int32_t channel, int32_t value) {
  if (cc < 0 || cc >= static_cast<int32_t>(kControllers)) return;
  const uint32_t packed =
      kPending | ((static_cast<uint32_t>(channel) & 0xFFu) << 8) | (static_cast<uint32_t>(value) & 0x7Fu);
  slots_[cc].store(packed, std::memory_order_seq_cst);
  anyPending_.store(true, std::memory_order_seq_cst);
}

uint32_t CcActivityFeed::drain(int64_t now, CcActivityRecord* out, uint32_t maxOut) {
  if (out == nullptr || maxOut == 0) return 0;
  bool more = false;
  uint32_t written = 0;
  for (uint32_t cc = 0; cc < kControllers; ++cc) {
    if ((slots_[cc].load(std::memory_order_relaxed) & kPending) == 0) continue;
    if (written == maxOut) {
      more = true;
      continue;
    }
    if (!dueAgain(now, lastSentMs_[cc])) {
      more = true;
      continue;
    }
    const uint32_t taken = slots_[cc].exchange(0, std::memory_order_acquire);
    if ((taken & kPending) == 0) continue;
    out[written].cc = static_cast<uint8_t>(cc);
    out[written].channel = static_cast<uint8_t>((taken >> 8) & 0xFFu);
    out[written].value = static_cast<uint8_t>(taken & 0x7Fu);
    ++written;
    lastSentMs_[cc] = now;
  }
  anyPending_.store(more, std::memory_order_seq_cst);
  if (!more) {
    for (const std::atomic<uint32_t>& slot : slots_) {
      if ((slot.load(std::memory_order_seq_cst) & kPending) != 0) {
        anyPending_.store(true, std::memory_order_seq_cst);
        break;
      }
    }
  }
  return written;
}

void writeMidiCcJson(std::string& out, const CcActivityRecord& record) {
  out += "{\"type\":\"tarvo.midiCc\",\"cc\":";
  jsonAppendNumber(out, record.cc);
  out += ",\"channel\":";
  jsonAppendNumber(out, record.channel);
  out += ",\"value\":";
  jsonAppendNumber(out, record.value);
  out += '}';
}

}  // namespace tarvo
