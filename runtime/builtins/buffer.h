// Node.js Buffer operations over u8 byte views: comparing and searching,
// filling and copying, writing strings in an encoding, concatenation, byte
// lengths of strings, byte swapping, and the reads and writes of numbers at
// a byte offset. Offsets and values are checked as Node.js checks them, with
// its error codes and message texts; a failed check throws a catchable
// RangeError or TypeError and the operation returns a neutral value (0, -1,
// false or null) that the compiled code discards after seeing the pending
// exception. Numbers in messages are written by Number-to-string; received
// values by vdr_num_received.
//
// Encodings are canonical names (see runtime/builtins/enc.h); any other
// name reads as UTF-8. "count given" is the number of optional arguments
// the script passed, where the defaults depend on it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/builtins/num.h"
#include "runtime/core/arr.h"
#include "runtime/core/bytes.h"
#include "runtime/core/str.h"

extern "C" {

// Room of a Buffer message.
#define VDR_BUFFER_MSG_MAX 160

// Checks and their texts.
// True when value is an integer >= 0 and, unless max is negative, <= max;
// otherwise false with a RangeError (ERR_OUT_OF_RANGE) for the argument
// name pending. May throw: test the pending exception.
bool vdr_bytes_validate_off(const char* name, double value, double max);
// Writes the "Received" text of x into buf (VDR_F64_STR_MAX bytes): its
// Number-to-string form, digits grouped by "_" for an integer of magnitude
// above 2^32; returns the text's length.
int vdr_num_received(char* buf, double x);

// Comparing and searching; each borrows its views.
bool vdr_bytes_equals(const vdr_bytes* a, const vdr_bytes* b);
// source.compare(target, targetStart, targetEnd, sourceStart, sourceEnd)
// with count optional arguments given: -1, 0 or 1; 0 with the RangeError
// pending for a bad offset. May throw: test the pending exception.
double vdr_bytes_compare(const vdr_bytes* source, const vdr_bytes* target, double count, double target_start,
                         double target_end, double source_start, double source_end);
// The byte index of needle in view searching forward or backward from
// offset, stepping by unit (2 for UTF-16LE text, else 1); -1 when absent.
double vdr_bytes_index_of(const vdr_bytes* view, const vdr_bytes* needle, bool forward, double offset, double unit);
// The same for the single byte ToUint32(value) & 0xFF.
double vdr_bytes_index_of_num(const vdr_bytes* view, bool forward, double value, double offset);

// Filling, copying, swapping, writing. Each borrows its arguments.
// Fill with a view's bytes, a string's bytes in an encoding, or a number's
// low byte; return view as a new reference, or null with the error pending
// (a bad offset or end, or an empty view as the value). May throw: test the
// pending exception.
vdr_bytes* vdr_bytes_fill(vdr_bytes* view, const vdr_bytes* value, double count, double offset, double end);
vdr_bytes* vdr_bytes_fill_str(vdr_bytes* view, const vdr_str* value, const vdr_str* encoding, double count,
                              double offset, double end);
vdr_bytes* vdr_bytes_fill_num(vdr_bytes* view, double value, double count, double offset, double end);
// source.copy(target, targetStart, sourceStart, sourceEnd): the bytes
// copied; 0 with the RangeError pending for a bad offset. May throw: test
// the pending exception.
double vdr_bytes_copy_into(const vdr_bytes* source, vdr_bytes* target, double count, double target_start,
                           double source_start, double source_end);
// Reverses every group of size (2, 4 or 8) bytes in place; returns view as
// a new reference, or null with ERR_INVALID_BUFFER_SIZE pending when the
// length is not a multiple of size. May throw: test the pending exception.
vdr_bytes* vdr_bytes_swap(vdr_bytes* view, double size);
// view.write(s, offset, length, encoding): the bytes written; 0 with the
// RangeError pending for a bad offset or length. A string that does not fit
// is cut, in UTF-8 before the first character that does not fit whole. May
// throw: test the pending exception.
double vdr_bytes_write_str(vdr_bytes* view, const vdr_str* s, const vdr_str* encoding, bool length_given,
                           double offset, double length);

// Concatenation. Borrow list (an array of views); return a new reference.
vdr_bytes* vdr_bytes_concat(const vdr_arr* list);
// The views copied into length zero bytes, the last one cut; null with the
// RangeError pending for a bad length. May throw: test the pending
// exception.
vdr_bytes* vdr_bytes_concat_len(const vdr_arr* list, double length);

// Borrows s and encoding: the byte length of s in the encoding.
double vdr_bytes_byte_length_str(const vdr_str* s, const vdr_str* encoding);

// Numbers at a byte offset: the fixed-size types (VDR_DV_U8 to VDR_DV_F64)
// and integers of 1 to 6 bytes. Each borrows view; a bad offset, byteLength
// or value throws its RangeError, leaves the view unchanged and returns 0.
// May throw: test the pending exception.
double vdr_bytes_read_num(const vdr_bytes* view, uint32_t type, bool little_endian, double offset);
// Returns offset + the type's size.
double vdr_bytes_write_num(vdr_bytes* view, uint32_t type, bool little_endian, double value, double offset);
double vdr_bytes_read_var(const vdr_bytes* view, bool is_signed, bool little_endian, double offset,
                          double byte_length);
// Returns offset + byte_length.
double vdr_bytes_write_var(vdr_bytes* view, bool is_signed, bool little_endian, double value, double offset,
                           double byte_length);
// True when value fits a (signed) integer of n bytes and n bytes from offset
// fit the view; otherwise false with the RangeError pending.
bool vdr_bytes_check_int(const vdr_bytes* view, double n, bool is_signed, double value, double offset);
// Throws the bounds error of an access: "must be an integer" for a value
// that is not one, ERR_BUFFER_OUT_OF_BOUNDS for a negative limit, else
// ">= 0 and <= limit" for "offset" (name null) or ">= 1 and <= 6" for
// "byteLength".
void vdr_bytes_bounds_error(const char* name, double value, double limit);

}  // extern "C"
