// Cost of each node of the kernel's node library: nanoseconds per sample of
// each tick over seconds of 48 kHz white noise, and for the recursive nodes
// also over silence after a burst of noise: right after the burst, and
// after a minute of silence, when the state has decayed into the smallest
// (subnormal) single-precision values or sits in a limit cycle there. Also
// nanoseconds per filter design.
//
// Usage: kernel_nodes [seconds per figure, default 2]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "kernel/nodes/biquad.h"
#include "kernel/nodes/compressor.h"
#include "kernel/nodes/reverb.h"
#include "kernel/nodes/saturated_delay.h"
#include "kernel/nodes/tremolo.h"
#include "kernel/nodes/vibrato.h"
#include "kernel/nodes/waveshaper.h"

namespace {

constexpr double kRate = 48000;

volatile double sink = 0;

std::vector<double> noise(size_t count, uint64_t seed) {
  std::vector<double> out(count);
  for (size_t i = 0; i < count; i++) {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    double unit = static_cast<double>(seed >> 11) * 0x1p-53;
    out[i] = static_cast<double>(static_cast<float>(unit * 2 - 1));
  }
  return out;
}

using Tick = std::function<double(double)>;

// Nanoseconds per sample of tick over the input, best of three runs.
double perSample(const Tick& tick, const std::vector<double>& input) {
  double best = 1e300;
  for (int run = 0; run < 3; run++) {
    double acc = 0;
    auto start = std::chrono::steady_clock::now();
    for (double x : input) {
      acc += tick(x);
    }
    auto stop = std::chrono::steady_clock::now();
    sink = acc;
    double ns = std::chrono::duration<double, std::nano>(stop - start).count() / static_cast<double>(input.size());
    if (ns < best) {
      best = ns;
    }
  }
  return best;
}

struct Node {
  const char* name;
  bool recursive;
  std::function<Tick()> make;  // a fresh node's tick
};

}  // namespace

int main(int argc, char** argv) {
  double seconds = argc > 1 ? std::atof(argv[1]) : 2;
  if (!(seconds >= 1)) {
    seconds = 1;
  }
  vd_init_m1();
  vd_init_m2();
  vd_init_m3();
  vd_init_m4();
  vd_init_m6();
  vd_init_m7();
  vd_init_m8();

  const size_t samples = static_cast<size_t>(seconds * kRate);
  const std::vector<double> input = noise(samples, 0x9E3779B97F4A7C15ull);
  const std::vector<double> burst = noise(static_cast<size_t>(kRate / 10), 0x2545F4914F6CDD1Dull);
  const std::vector<double> silence(samples, 0.0);

  auto biquad = [](double type, double hz, double q, double gainDb) {
    return [=]() -> Tick {
      BiquadNode* node = newBiquadNode(kRate);
      vd_f__x25_m10_configureBiquad(node, type, hz, q, gainDb);
      return [node](double x) { return vd_f__x25_m1_biquadNodeTick(node, x); };
    };
  };
  // The nodes are set as the product's default macros set them; they are
  // never released, the program ends after the figures.
  const std::vector<Node> nodes = {
      {"biquad peaking", true, biquad(vd_g_m1_BIQUAD_PEAKING, 1500, 2.5, 5.600000023841858)},
      {"biquad low shelf", true, biquad(vd_g_m1_BIQUAD_LOWSHELF, 200, 0.7071, 1.5999999642372131)},
      {"biquad high shelf", true, biquad(vd_g_m1_BIQUAD_HIGHSHELF, 2600, 0.7071, -4.39999994635582)},
      {"compressor", false,
       []() -> Tick {
         CompressorNode* node = vd_f__x25_m2_initCompressorNode(kRate);
         node->thresholdDb = -23.6;
         node->ratio = 6.4;
         node->kneeDb = 12;
         vd_f__x25_m2_setCompressorAttack(node, 0.004);
         vd_f__x25_m2_setCompressorRelease(node, 0.18);
         return [node](double x) { return vd_f__x25_m2_compressorNodeTick(node, x); };
       }},
      {"waveshaper", false,
       []() -> Tick {
         OversampledWaveshaperNode* node = vd_f__x25_m3_initOversampledWaveshaperNode(kRate);
         vd_f__x25_m3_setOversampledWaveshaperDrive(node, 0.15000000596046448);
         return [node](double x) { return vd_f__x25_m3_oversampledWaveshaperNodeTick(node, x); };
       }},
      {"tremolo", false,
       []() -> Tick {
         TremoloNode* node = newTremoloNode(kRate);
         vd_f__x25_m4_setTremoloRate(node, 3.8000000715255737);
         vd_f__x25_m4_setTremoloDepth(node, 0.5);
         return [node](double x) { return vd_f__x25_m4_tremoloNodeTick(node, x); };
       }},
      {"vibrato", false,
       []() -> Tick {
         VibratoNode* node = vd_f__x25_m6_initVibratoNode(kRate);
         node->rate = 4.200000047683716;
         node->baseDelay = 384;
         node->depth = 0.01342566742466314;
         return [node](double x) { return vd_f__x25_m6_vibratoNodeTick(node, x); };
       }},
      {"reverb", true,
       []() -> Tick {
         ReverbNode* node = vd_f__x25_m7_initReverbNode(kRate);
         node->feedback = 0.7904000282287598;
         node->damping = 0.3425000011920929;
         node->mix = 0.17599999606609346;
         return [node](double x) { return vd_f__x25_m7_reverbNodeTick(node, x); };
       }},
      {"echo", true,
       []() -> Tick {
         SaturatedFeedbackDelayNode* node = vd_f__x25_m8_initSaturatedFeedbackDelayNode(kRate, 2000);
         vd_f__x25_m8_setSaturatedDelayFeedback(node, 0.5270000088214875);
         vd_f__x25_m8_setSaturatedDelayMix(node, 0.20999999344348907);
         vd_f__x25_m8_setSaturatedDelayAge(node, 0.5800000071525573);
         node->delaySamples = 12989;
         return [node](double x) { return vd_f__x25_m8_saturatedFeedbackDelayNodeTick(node, x); };
       }},
  };

  std::printf("kernel node ticks, %.0f s of 48 kHz per figure, ns per sample (best of 3)\n", seconds);
  std::printf("%-20s %10s %12s %12s\n", "node", "noise", "tail", "late tail");
  for (const Node& node : nodes) {
    double onNoise = perSample(node.make(), input);
    if (node.recursive) {
      Tick tick = node.make();
      for (double x : burst) {
        sink = tick(x);
      }
      double onTail = perSample(tick, silence);
      for (int i = 0; i < 60 * 48000; i++) {
        sink = tick(0);
      }
      double onLateTail = perSample(tick, silence);
      std::printf("%-20s %10.2f %12.2f %12.2f\n", node.name, onNoise, onTail, onLateTail);
    } else {
      std::printf("%-20s %10.2f %12s %12s\n", node.name, onNoise, "-", "-");
    }
  }

  struct Design {
    const char* name;
    double type;
  };
  const Design designs[] = {
      {"low-pass", 0}, {"high-pass", 1}, {"band-pass", 2}, {"notch", 3},
      {"peaking", 4},  {"low shelf", 5}, {"high shelf", 6},
  };
  const int rounds = 200000;
  std::printf("\nfilter design (configureBiquad), ns per design (best of 3)\n");
  BiquadNode* node = newBiquadNode(kRate);
  for (const Design& design : designs) {
    double best = 1e300;
    for (int run = 0; run < 3; run++) {
      auto start = std::chrono::steady_clock::now();
      for (int i = 0; i < rounds; i++) {
        // The frequency moves so that every call computes afresh.
        vd_f__x25_m10_configureBiquad(node, design.type, 1000 + (i & 1023), 0.7071, 3.5);
      }
      auto stop = std::chrono::steady_clock::now();
      sink = node->b0;
      double ns = std::chrono::duration<double, std::nano>(stop - start).count() / rounds;
      if (ns < best) {
        best = ns;
      }
    }
    std::printf("%-20s %10.1f\n", design.name, best);
  }
  vd_rrelease_r0(node);
  return 0;
}
