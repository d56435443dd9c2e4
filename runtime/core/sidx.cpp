#include "runtime/core/sidx.h"

#include <cstdlib>
#include <cstring>

extern "C" {

vdr_sidx_entry vdr_sidx_cursor_tab[4];
uint32_t vdr_sidx_cursor_clock;
vdr_sidx_entry vdr_sidx_sparse_tab[4];
uint32_t vdr_sidx_sparse_clock;
uint8_t vdr_sidx_cleanup_registered;

}  // extern "C"

namespace {

void clear_entry(vdr_sidx_entry* e) {
  std::free(e->points);
  std::memset(e, 0, sizeof *e);
}

template <typename Fn>
void for_each_entry(Fn fn) {
  for (vdr_sidx_entry& e : vdr_sidx_cursor_tab) fn(&e);
  for (vdr_sidx_entry& e : vdr_sidx_sparse_tab) fn(&e);
}

}  // namespace

extern "C" {

void vdr_sidx_purge(const vdr_str* s) {
  for_each_entry([s](vdr_sidx_entry* e) {
    if (e->owner == s) clear_entry(e);
  });
}

void vdr_sidx_note_append(const vdr_str* s, uint64_t old_len) {
  // The prefix is unchanged, so the cursor and the checkpoints stay valid;
  // only the length and what was scanned beyond the old end are stale.
  for_each_entry([s, old_len](vdr_sidx_entry* e) {
    if (e->owner != s) return;
    e->u16_len = -1;
    if (e->scanned > old_len) e->scanned = old_len;
  });
}

double vdr_sidx_reset_all(void) {
  for_each_entry(clear_entry);
  vdr_sidx_cursor_clock = 0;
  vdr_sidx_sparse_clock = 0;
  return 0.0;
}

}  // extern "C"
