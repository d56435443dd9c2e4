// The processor's setState through a stream that hands out the state in
// pieces of random sizes: it takes or refuses the state exactly as it does
// from a stream that gives everything at once; a refused state changes
// nothing; a taken one saves as a state with every value in range, which
// restores to itself.
//
// Input: one byte n, then n bytes of piece sizes, then the state text.
#include <string>

#include "tests/fuzz/processor_support.h"

using namespace Steinberg;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::Input input(data, size);
  if (size == 0) return 0;
  const size_t n = std::min<size_t>(static_cast<uint8_t>(input.data()[0]), size - 1);
  const std::string pieces(input.data() + 1, n);
  const size_t textSize = size - 1 - n;
  // The state as its own exact-size heap copy.
  const fuzz::Input text(reinterpret_cast<const uint8_t*>(input.data() + 1 + n), textSize);

  fuzz::HostedProcessor piecewise;
  fuzz::HostedProcessor whole;
  const std::string before = piecewise.saved();

  IPtr<fuzz::PiecewiseStream> stream =
      IPtr<fuzz::PiecewiseStream>::adopt(new fuzz::PiecewiseStream(text.data(), text.size(), pieces));
  const tresult taken = piecewise.processor->setState(stream);
  IPtr<fuzz::MemoryStream> all = IPtr<fuzz::MemoryStream>::adopt(new fuzz::MemoryStream(text.data(), text.size()));
  FUZZ_CHECK(whole.processor->setState(all) == taken);
  FUZZ_CHECK(taken == kResultOk || taken == kResultFalse);

  const std::string after = piecewise.saved();
  FUZZ_CHECK(after == whole.saved());
  if (taken != kResultOk) {
    FUZZ_CHECK(after == before);
    return 0;
  }
  piecewise.checkSavedState();
  FUZZ_CHECK(piecewise.restore(after) == kResultOk);
  FUZZ_CHECK(piecewise.saved() == after);
  return 0;
}
