// Byte views across the library boundary.
#include <gtest/gtest.h>

#include <csignal>

#include "runtime/core/bytes.h"
#include "runtime/core/exc.h"
#include "runtime/core/lib.h"
#include "tests/runtime/trap_sink.h"

namespace {

TEST(LibraryViews, BytesInCopiesTheHostsBytesIntoAFreshView) {
  const uint8_t host[3] = {7, 8, 9};
  vdr_bytes* v = vdr_library_bytes_in(host, 3, "vandric: internal error: no view\n");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->kind, VDR_BYTES_U8);
  EXPECT_EQ(v->len, 3u);
  EXPECT_NE(v->data, host);
  EXPECT_EQ(vdr_bytes_get(v, 2), 9);
  vdr_bytes_release(v);

  vdr_bytes* zeros = vdr_library_bytes_in(nullptr, 4, "vandric: internal error: no view\n");
  EXPECT_EQ(zeros->len, 4u);
  EXPECT_EQ(vdr_bytes_get(zeros, 3), 0);
  vdr_bytes_release(zeros);

  vdr_bytes* empty = vdr_library_bytes_in(nullptr, 0, "vandric: internal error: no view\n");
  EXPECT_EQ(empty->len, 0u);
  vdr_bytes_release(empty);
  EXPECT_FALSE(vdr_exc_pending());
}

TEST(LibraryViews, OutputsStayAliveUntilTheNextEntry) {
  vdr_library_arena_reset();
  vdr_bytes* bytes = vdr_bytes_new(VDR_BYTES_U8, 2);
  vdr_bytes_set(bytes, 1, 200);
  vdr_bytes* singles = vdr_bytes_new(VDR_BYTES_F32, 3);
  vdr_bytes_set(singles, 2, 0.1);
  vdr_bytes_retain_v(bytes);
  vdr_bytes_retain_v(singles);

  void* data = nullptr;
  uint64_t count = 0;
  vdr_library_bytes_out(bytes, &data, &count);
  EXPECT_EQ(data, bytes->data);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(static_cast<uint8_t*>(data)[1], 200);
  float* samples = nullptr;
  vdr_library_f32_out(singles, &samples, &count);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(samples[2], 0.1f);
  EXPECT_EQ(vdr_library_arena_n, 2u);
  EXPECT_EQ(bytes->rc, 2);

  // An entry that keeps the arena (the collect export) leaves them; the
  // next ordinary entry releases them.
  vdr_library_entry(0, "vdpr_test_collect");
  EXPECT_EQ(vdr_library_arena_n, 2u);
  vdr_library_entry(1, "vdpr_test_process");
  EXPECT_EQ(vdr_library_arena_n, 0u);
  EXPECT_EQ(bytes->rc, 1);
  EXPECT_EQ(singles->rc, 1);

  // The arena is also emptied by its reset and by the library reset; a view
  // whose only owner was the arena is freed there (the sanitizer build
  // checks that nothing leaks).
  vdr_library_f32_out(singles, &samples, &count);
  vdr_library_arena_reset();
  vdr_library_bytes_out(bytes, &data, &count);
  vdr_library_bytes_out(vdr_bytes_subarray(bytes, 1, 2), &data, &count);
  EXPECT_EQ(static_cast<uint8_t*>(data)[0], 200);
  vdr_library_reset();
  EXPECT_EQ(vdr_library_arena_n, 0u);
}

TEST(LibraryViewsDeathTest, ALengthWithoutAViewTrapsWithTheCallersMessage) {
  EXPECT_EXIT(
      {
        trap_test::install();
        vdr_library_entry(1, "vdpr_test_process");
        vdr_library_bytes_in(nullptr, 1ULL << 60, "vandric: internal error: input too large\n");
      },
      testing::KilledBySignal(SIGABRT),
      "sink\\[<01>vandric: internal error: input too large<0A><1F>VD4018<1F>vdpr_test_process\\]");
}

}  // namespace
