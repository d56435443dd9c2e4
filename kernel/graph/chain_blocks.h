// Block forms of the two node ticks that dominate the product's cost, for
// the graph's block rendering. Each runs count samples (at most 128)
// through a node in place and leaves the node exactly as count calls of its
// tick would: same operations in the same order, same roundings, so every
// output and state bit is the same. What changes is only how much of the
// work the processor can overlap: the biquad form keeps the two channels'
// state words in registers side by side, and the waveshaper form runs the
// FIRs of four frames at once over a straight copy of its ring.
//
// A node whose views or position are not as its constructor made them (the
// tick's checked path, which traps on a bad index) is handed to the tick
// itself, sample by sample.
#pragma once

#include "kernel/nodes/biquad.h"
#include "kernel/nodes/waveshaper.h"

// The left and right samples through two biquads, one per channel.
void biquadPairBlock(BiquadNode* left, BiquadNode* right, double* leftSamples, double* rightSamples, int count);

// The samples through one waveshaper.
void waveshaperBlock(OversampledWaveshaperNode* node, double* samples, int count);
