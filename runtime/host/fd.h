// The descriptor half of the host library's synchronous fs functions, with
// Node.js's flag strings, argument checks, error texts and codes: open,
// close, positioned reads into and writes from byte views, writes of
// strings, and reads of a descriptor to its end. Descriptors are integers
// passed as numbers. Failures throw as in fs.h; a write to a closed pipe
// reports EPIPE instead of ending the process.
#pragma once

#include <cstdint>

#include "runtime/core/bytes.h"
#include "runtime/core/str.h"

extern "C" {

// Each borrows its strings and views. May throw: test the pending exception.
// open(2) with the flags of a Node flag string ("r", "w+", "ax", ...) and
// mode 0666; the descriptor, or 0 with the error pending.
double vdr_fs_open(const vdr_str* path, const vdr_str* flags);
double vdr_fs_close(double fd);
// The bytes read into view from offset; position -1 reads at the current
// offset.
double vdr_fs_read_sync(vdr_bytes* view, double fd, double offset, double length, double position);
// The bytes written from view's offset by one write call.
double vdr_fs_write_sync(const vdr_bytes* view, double fd, double offset, double length, double position);
double vdr_fs_write_str_sync(const vdr_str* text, double fd, double position);
// A position that is an integer from 0 to 2^53 - 1 writes there, any other
// at the current offset.
double vdr_fs_write_bytes(const uint8_t* bytes, uint64_t length, double fd, double position);
// Return a new reference: everything up to the end, as text or as a u8
// view; null with the error pending.
vdr_str* vdr_fs_read_fd(double fd);
vdr_bytes* vdr_fs_read_fd_bytes(double fd);

}  // extern "C"
