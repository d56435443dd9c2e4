// Reverb block forms. Each line is run over the whole block: the block is
// shorter than every line, so no sample written in the block is read back
// in it, and the four combs, the two allpasses and the mix can each take
// the block in turn. Within a comb or allpass the steps keep the tick's
// order and roundings, the comb outputs are summed in the tick's order,
// and a pair form only puts the two channels' identical steps in two lanes.
#include "kernel/graph/chain_blocks/lanes.h"

#include <cstddef>

using namespace chain_blocks;

namespace {

// A line's position as an element index, when the whole block's positions
// from it stay inside the line without meeting a sample written in the
// block: the position is an integer in [0, length) and the line holds at
// least count samples.
inline bool lineFits(const vdr_bytes* line, double index, int count, size_t* element) {
  return viewIndex(line, index, element) && line->len >= static_cast<uint64_t>(count);
}

// One damped comb at its position, as the reverb's comb step: the line's
// output goes into the store, and the scaled input plus the store times the
// feedback goes back into the line.
struct Comb {
  Comb(vdr_bytes* line, double* storeField, double* indexField, size_t at)
      : data(reinterpret_cast<float*>(line->data)), length(line->len), store(*storeField), position(at),
        storeOut(storeField), indexOut(indexField) {}
  double step(double in, double damping, double feedback) {
    double o = static_cast<double>(data[position]);
    store = roundToSingle(store * damping + (1 - damping) * o);
    data[position] = static_cast<float>(in + store * feedback);
    position = position + 1 == length ? 0 : position + 1;
    return o;
  }
  void save() {
    *storeOut = store;
    *indexOut = static_cast<double>(position);
  }
  float* data;
  size_t length;
  double store;
  size_t position;
  double* storeOut;
  double* indexOut;
};

// One allpass over the block, as the reverb's allpass step followed by the
// move to the next position.
inline void allpassBlock(vdr_bytes* line, double* index, size_t position, double* v, int count) {
  float* data = reinterpret_cast<float*>(line->data);
  size_t length = line->len;
  double feedback = vd_g_m7_REVERB_ALLPASS_FEEDBACK;
  for (int i = 0; i < count; i++) {
    double o = static_cast<double>(data[position]);
    data[position] = static_cast<float>(feedback * o + v[i]);
    v[i] = o - v[i];
    position = position + 1 == length ? 0 : position + 1;
  }
  *index = static_cast<double>(position);
}

}  // namespace

void reverbBlock(ReverbNode* node, double* samples, int count) {
  size_t c1, c2, c3, c4, a, b;
  if (count > kMaxFrames || !lineFits(node->comb1Buffer, node->comb1Index, count, &c1) ||
      !lineFits(node->comb2Buffer, node->comb2Index, count, &c2) ||
      !lineFits(node->comb3Buffer, node->comb3Index, count, &c3) ||
      !lineFits(node->comb4Buffer, node->comb4Index, count, &c4) ||
      !lineFits(node->allpassABuffer, node->allpassAIndex, count, &a) ||
      !lineFits(node->allpassBBuffer, node->allpassBIndex, count, &b)) {
    for (int i = 0; i < count; i++) {
      samples[i] = vd_f__x25_m7_reverbNodeTick(node, samples[i]);
    }
    return;
  }
  double in[kMaxFrames];
  double v[kMaxFrames];
  double inputGain = vd_g_m7_REVERB_INPUT_GAIN;
  for (int i = 0; i < count; i++) {
    in[i] = inputGain * samples[i];
  }
  // The four combs side by side; their outputs summed in the tick's order,
  // ((o1 + o2) + o3) + o4.
  double damping = node->damping;
  double feedback = node->feedback;
  double outputGain = vd_g_m7_REVERB_COMB_OUTPUT_GAIN;
  Comb comb1(node->comb1Buffer, &node->comb1Store, &node->comb1Index, c1);
  Comb comb2(node->comb2Buffer, &node->comb2Store, &node->comb2Index, c2);
  Comb comb3(node->comb3Buffer, &node->comb3Store, &node->comb3Index, c3);
  Comb comb4(node->comb4Buffer, &node->comb4Store, &node->comb4Index, c4);
  for (int i = 0; i < count; i++) {
    double o1 = comb1.step(in[i], damping, feedback);
    double o2 = comb2.step(in[i], damping, feedback);
    double o3 = comb3.step(in[i], damping, feedback);
    double o4 = comb4.step(in[i], damping, feedback);
    v[i] = (((o1 + o2) + o3) + o4) * outputGain;
  }
  comb1.save();
  comb2.save();
  comb3.save();
  comb4.save();
  allpassBlock(node->allpassABuffer, &node->allpassAIndex, a, v, count);
  allpassBlock(node->allpassBBuffer, &node->allpassBIndex, b, v, count);
  double mix = node->mix;
  for (int i = 0; i < count; i++) {
    samples[i] = v[i] * mix + (1 - mix) * samples[i];
  }
}

#if defined(VELMORANTH_BLOCK_LANES)

namespace {

// The reverb's lines of both channels with their checked positions: the
// four combs, then the two allpasses.
struct ReverbLines {
  vdr_bytes* buffers[6];
  double* indexes[6];
  size_t positions[6];
};

inline bool reverbFits(ReverbNode* node, int count, ReverbLines* lines) {
  vdr_bytes* buffers[6] = {node->comb1Buffer, node->comb2Buffer,     node->comb3Buffer,
                           node->comb4Buffer, node->allpassABuffer, node->allpassBBuffer};
  double* indexes[6] = {&node->comb1Index, &node->comb2Index,     &node->comb3Index,
                        &node->comb4Index, &node->allpassAIndex, &node->allpassBIndex};
  for (int k = 0; k < 6; k++) {
    lines->buffers[k] = buffers[k];
    lines->indexes[k] = indexes[k];
    if (!lineFits(buffers[k], *indexes[k], count, &lines->positions[k])) {
      return false;
    }
  }
  return true;
}

// One line of each channel as a pair: the element at each one's position
// is read and written per lane, the arithmetic on them is packed. The
// block is taken in runs in which no position wraps, so that within a run
// the positions just move on.
struct LinePair {
  LinePair(const ReverbLines& l, const ReverbLines& r, int k)
      : left(reinterpret_cast<float*>(l.buffers[k]->data)), right(reinterpret_cast<float*>(r.buffers[k]->data)),
        leftEnd(left + l.buffers[k]->len), rightEnd(right + r.buffers[k]->len), leftAt(left + l.positions[k]),
        rightAt(right + r.positions[k]) {}
  // How many steps both positions can take before one reaches its end.
  int run(int limit) const {
    ptrdiff_t steps = limit;
    steps = leftEnd - leftAt < steps ? leftEnd - leftAt : steps;
    steps = rightEnd - rightAt < steps ? rightEnd - rightAt : steps;
    return static_cast<int>(steps);
  }
  Lanes read(int step) const {
    return lanes(static_cast<double>(leftAt[step]), static_cast<double>(rightAt[step]));
  }
  // Stores both lanes rounded to single precision.
  void write(int step, Lanes value) {
    __m128 single = _mm_cvtpd_ps(value);
    _mm_store_ss(leftAt + step, single);
    _mm_store_ss(rightAt + step, _mm_shuffle_ps(single, single, 1));
  }
  // The positions after a run of steps, wrapped to the start at the end.
  void move(int steps) {
    leftAt += steps;
    rightAt += steps;
    leftAt = leftAt == leftEnd ? left : leftAt;
    rightAt = rightAt == rightEnd ? right : rightAt;
  }
  void save(const ReverbLines& l, const ReverbLines& r, int k) const {
    *l.indexes[k] = static_cast<double>(leftAt - left);
    *r.indexes[k] = static_cast<double>(rightAt - right);
  }
  float* left;
  float* right;
  float* leftEnd;
  float* rightEnd;
  float* leftAt;
  float* rightAt;
};

}  // namespace

#if defined(VELMORANTH_BLOCK_AVX)

namespace {

// One allpass of one channel over the block, four frames at a time where
// no wrap falls among them: four elements read, four written, as four of
// the reverb's allpass steps. The line is at least as long as the block,
// so no element written in the block is read in it.
__attribute__((target("avx"))) void allpassQuad(vdr_bytes* line, double* index, size_t position, double* v,
                                                int count) {
  float* data = reinterpret_cast<float*>(line->data);
  const size_t length = line->len;
  const double feedback = vd_g_m7_REVERB_ALLPASS_FEEDBACK;
  const __m256d packedFeedback = _mm256_set1_pd(feedback);
  for (int i = 0; i < count;) {
    size_t room = length - position;
    int run = room < static_cast<size_t>(count - i) ? static_cast<int>(room) : count - i;
    int k = 0;
    for (; k + 4 <= run; k += 4) {
      __m256d o = _mm256_cvtps_pd(_mm_loadu_ps(data + position + k));
      __m256d x = _mm256_loadu_pd(v + i + k);
      _mm_storeu_ps(data + position + k, _mm256_cvtpd_ps(_mm256_add_pd(_mm256_mul_pd(packedFeedback, o), x)));
      _mm256_storeu_pd(v + i + k, _mm256_sub_pd(o, x));
    }
    for (; k < run; k++) {
      double o = static_cast<double>(data[position + k]);
      data[position + k] = static_cast<float>(feedback * o + v[i + k]);
      v[i + k] = o - v[i + k];
    }
    i += run;
    position = position + static_cast<size_t>(run) == length ? 0 : position + static_cast<size_t>(run);
  }
  *index = static_cast<double>(position);
}

// The reverb's two allpasses and its mix for one channel, four frames at a
// time, after the combs have left their summed outputs in v.
__attribute__((target("avx"))) void reverbQuadTail(ReverbNode* node, const ReverbLines* lines, double* v,
                                                   double* samples, int count) {
  allpassQuad(lines->buffers[4], lines->indexes[4], lines->positions[4], v, count);
  allpassQuad(lines->buffers[5], lines->indexes[5], lines->positions[5], v, count);
  const double mix = node->mix;
  const __m256d packedMix = _mm256_set1_pd(mix);
  const __m256d dry = _mm256_set1_pd(1 - mix);
  int i = 0;
  for (; i + 4 <= count; i += 4) {
    __m256d x = _mm256_loadu_pd(samples + i);
    _mm256_storeu_pd(samples + i,
                     _mm256_add_pd(_mm256_mul_pd(_mm256_loadu_pd(v + i), packedMix), _mm256_mul_pd(dry, x)));
  }
  for (; i < count; i++) {
    samples[i] = v[i] * mix + (1 - mix) * samples[i];
  }
}

}  // namespace

#endif

// The reverb block for both channels at once: comb k of the left channel
// and comb k of the right one share a register, as do the allpasses, each
// lane doing the steps of reverbBlock in its order.
void reverbPairBlock(ReverbNode* left, ReverbNode* right, double* leftSamples, double* rightSamples, int count) {
  ReverbLines l, r;
  if (count > kMaxFrames || !reverbFits(left, count, &l) || !reverbFits(right, count, &r)) {
    reverbBlock(left, leftSamples, count);
    reverbBlock(right, rightSamples, count);
    return;
  }
  double leftV[kMaxFrames], rightV[kMaxFrames];
  const Lanes inputGain = _mm_set1_pd(vd_g_m7_REVERB_INPUT_GAIN);
  const Lanes outputGain = _mm_set1_pd(vd_g_m7_REVERB_COMB_OUTPUT_GAIN);
  const Lanes damping = lanes(left->damping, right->damping);
  const Lanes undamped = _mm_sub_pd(_mm_set1_pd(1), damping);
  const Lanes feedback = lanes(left->feedback, right->feedback);
  LinePair comb1(l, r, 0), comb2(l, r, 1), comb3(l, r, 2), comb4(l, r, 3);
  Lanes store1 = lanes(left->comb1Store, right->comb1Store);
  Lanes store2 = lanes(left->comb2Store, right->comb2Store);
  Lanes store3 = lanes(left->comb3Store, right->comb3Store);
  Lanes store4 = lanes(left->comb4Store, right->comb4Store);
  auto comb = [&](LinePair& line, Lanes& store, int step, Lanes in) {
    Lanes o = line.read(step);
    store = roundLanesToSingle(_mm_add_pd(_mm_mul_pd(store, damping), _mm_mul_pd(undamped, o)));
    line.write(step, _mm_add_pd(in, _mm_mul_pd(store, feedback)));
    return o;
  };
  // Four steps at once: the elements of each comb's lines at the next four
  // positions come in as two loads and go out as two stores, the four
  // combs' steps interleaved as in the single steps. Each position is read
  // and then written once in the block, so reading the four first sees what
  // the four steps would read.
  LinePair* combs[4] = {&comb1, &comb2, &comb3, &comb4};
  Lanes* stores[4] = {&store1, &store2, &store3, &store4};
  for (int i = 0; i < count;) {
    int run = comb4.run(comb3.run(comb2.run(comb1.run(count - i))));
    int step = 0;
    for (; step + 4 <= run; step += 4, i += 4) {
      Lanes o[4][4];
      for (int c = 0; c < 4; c++) {
        __m128 l = _mm_loadu_ps(combs[c]->leftAt + step), r = _mm_loadu_ps(combs[c]->rightAt + step);
        __m128 firstTwo = _mm_unpacklo_ps(l, r), lastTwo = _mm_unpackhi_ps(l, r);
        o[c][0] = _mm_cvtps_pd(firstTwo);
        o[c][1] = _mm_cvtps_pd(_mm_movehl_ps(firstTwo, firstTwo));
        o[c][2] = _mm_cvtps_pd(lastTwo);
        o[c][3] = _mm_cvtps_pd(_mm_movehl_ps(lastTwo, lastTwo));
      }
      __m128 written[4][4];
      for (int k = 0; k < 4; k++) {
        Lanes in = _mm_mul_pd(inputGain, loadPair(leftSamples, rightSamples, i + k));
        for (int c = 0; c < 4; c++) {
          Lanes& store = *stores[c];
          store = roundLanesToSingle(_mm_add_pd(_mm_mul_pd(store, damping), _mm_mul_pd(undamped, o[c][k])));
          written[c][k] = _mm_cvtpd_ps(_mm_add_pd(in, _mm_mul_pd(store, feedback)));
        }
        storePair(leftV, rightV, i + k,
                  _mm_mul_pd(_mm_add_pd(_mm_add_pd(_mm_add_pd(o[0][k], o[1][k]), o[2][k]), o[3][k]), outputGain));
      }
      for (int c = 0; c < 4; c++) {
        __m128 first = _mm_unpacklo_ps(written[c][0], written[c][1]);
        __m128 last = _mm_unpacklo_ps(written[c][2], written[c][3]);
        _mm_storeu_ps(combs[c]->leftAt + step, _mm_movelh_ps(first, last));
        _mm_storeu_ps(combs[c]->rightAt + step, _mm_movehl_ps(last, first));
      }
    }
    for (; step < run; step++, i++) {
      Lanes in = _mm_mul_pd(inputGain, loadPair(leftSamples, rightSamples, i));
      Lanes o1 = comb(comb1, store1, step, in);
      Lanes o2 = comb(comb2, store2, step, in);
      Lanes o3 = comb(comb3, store3, step, in);
      Lanes o4 = comb(comb4, store4, step, in);
      storePair(leftV, rightV, i, _mm_mul_pd(_mm_add_pd(_mm_add_pd(_mm_add_pd(o1, o2), o3), o4), outputGain));
    }
    comb1.move(run);
    comb2.move(run);
    comb3.move(run);
    comb4.move(run);
  }
  left->comb1Store = lowLane(store1);
  right->comb1Store = highLane(store1);
  left->comb2Store = lowLane(store2);
  right->comb2Store = highLane(store2);
  left->comb3Store = lowLane(store3);
  right->comb3Store = highLane(store3);
  left->comb4Store = lowLane(store4);
  right->comb4Store = highLane(store4);
  comb1.save(l, r, 0);
  comb2.save(l, r, 1);
  comb3.save(l, r, 2);
  comb4.save(l, r, 3);
#if defined(VELMORANTH_BLOCK_AVX)
  if (chainBlocksUseAvx()) {
    reverbQuadTail(left, &l, leftV, leftSamples, count);
    reverbQuadTail(right, &r, rightV, rightSamples, count);
    return;
  }
#endif
  const Lanes allpassFeedback = _mm_set1_pd(vd_g_m7_REVERB_ALLPASS_FEEDBACK);
  for (int k = 4; k < 6; k++) {
    LinePair allpass(l, r, k);
    for (int i = 0; i < count;) {
      int run = allpass.run(count - i);
      for (int step = 0; step < run; step++, i++) {
        Lanes o = allpass.read(step);
        Lanes x = loadPair(leftV, rightV, i);
        allpass.write(step, _mm_add_pd(_mm_mul_pd(allpassFeedback, o), x));
        storePair(leftV, rightV, i, _mm_sub_pd(o, x));
      }
      allpass.move(run);
    }
    allpass.save(l, r, k);
  }
  const Lanes mix = lanes(left->mix, right->mix);
  const Lanes dry = _mm_sub_pd(_mm_set1_pd(1), mix);
  for (int i = 0; i < count; i++) {
    Lanes x = loadPair(leftSamples, rightSamples, i);
    Lanes y = _mm_add_pd(_mm_mul_pd(loadPair(leftV, rightV, i), mix), _mm_mul_pd(dry, x));
    storePair(leftSamples, rightSamples, i, y);
  }
}

#else

void reverbPairBlock(ReverbNode* left, ReverbNode* right, double* leftSamples, double* rightSamples, int count) {
  reverbBlock(left, leftSamples, count);
  reverbBlock(right, rightSamples, count);
}

#endif
