/*
 * Implements typed arrays and DataViews as counted views over zeroed blocks of bytes. Creation
 * ends in new_root, which allocates a block, or in new_child, which points into an existing one
 * and keeps its root alive; a write through one view is thus seen by the others on that root.
 * Typed element access goes through checked_index and then load or store, while DataView access
 * goes through dataview_offset and moves single bytes in the requested order. Bad lengths and
 * offsets leave a pending RangeError, so callers must test for it, whereas bad element indexes
 * trap.
 */
#include "runtime/core/bytes.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/builtins/num.h"
#include "runtime/core/arr.h"
#include "runtime/core/error.h"
#include "runtime/core/exc.h"
#include "runtime/core/lib.h"

namespace {

// The root whose block a view's data lies in.
const vdr_bytes* root_of(const vdr_bytes* view) { return view->parent ? view->parent : view; }

// Throws a RangeError whose message is format filled with one number in
// Number-to-String form.
void throw_range_number(const char* format, double x) {
  char num[VDR_F64_STR_MAX];
  vdr_f64_to_str(num, x);
  char message[128];
  // snprintf returns the length of the full text even when it cuts it short, so n is the true
  // message length only while format and number together stay under 128 characters.
  int n = std::snprintf(message, sizeof message, format, num);
  vdr_throw_error_msg(VDR_ERR_RANGE, message, n < 0 ? 0 : (uint64_t)n);
}

void throw_range(const char* message) { vdr_throw_error_msg(VDR_ERR_RANGE, message, std::strlen(message)); }

vdr_bytes* alloc_view(void) {
  // The memory is uninitialised, so each caller must set all five fields.
  vdr_bytes* v = static_cast<vdr_bytes*>(std::malloc(sizeof(vdr_bytes)));
  if (!v) vdr_arr_oom();
  return v;
}

// A root of len elements (len at most 2^53 - 1), all zero.
vdr_bytes* new_root(uint32_t kind, uint64_t len) {
  uint64_t size = vdr_bytes_elem_size(kind);
  // At least one element is requested, so a null result can only mean failure and even an empty
  // root has a block to point at.
  uint8_t* data = static_cast<uint8_t*>(std::calloc(len ? len : 1, size));
  if (!data) vdr_arr_oom();
  vdr_bytes* v = alloc_view();
  v->rc = 1;
  v->len = len;
  v->kind = kind;
  v->data = data;
  v->parent = nullptr;
  return v;
}

// A view of len elements at data inside the root of of.
vdr_bytes* new_child(const vdr_bytes* of, uint32_t kind, uint8_t* data, uint64_t len) {
  // The parent is the root, not the view passed in. A subarray of a subarray therefore holds the
  // root directly, and the middle view can be freed first.
  vdr_bytes* root = const_cast<vdr_bytes*>(root_of(of));
  vdr_bytes_retain_v(root);
  vdr_bytes* v = alloc_view();
  v->rc = 1;
  v->len = len;
  v->kind = kind;
  v->data = data;
  v->parent = root;
  return v;
}

// NaN is 0; then truncated toward zero.
double to_integer(double x) { return std::isnan(x) ? 0 : std::trunc(x); }

// The relative range rule: truncated, negative counts from the end, limited
// to [0, len].
uint64_t relative(double x, uint64_t len) {
  // With len 5, -2 gives 3, while -9 gives -4 and is raised to 0. Infinities need no case of their
  // own: the negative one ends at 0 and the positive one at len.
  double v = to_integer(x);
  if (v < 0) {
    v += (double)len;
    return v < 0 ? 0 : (uint64_t)v;
  }
  return v > (double)len ? len : (uint64_t)v;
}

uint64_t checked_index(const vdr_bytes* view, double index) {
  // Written as a negated range test so that NaN, for which every comparison is false, fails it
  // too. An index of 1.5 fails the trunc comparison; -0 passes as element 0.
  if (!(index >= 0 && index < (double)view->len && index == std::trunc(index))) {
    char num[VDR_F64_STR_MAX];
    vdr_f64_to_str(num, index);
    vdr_trap_fmt("vandric: RangeError: typed array index %s out of bounds (length %zu)\n", num,
                 (size_t)view->len);
  }
  return (uint64_t)index;
}

double load(uint32_t kind, const uint8_t* p) {
  switch (kind) {
    case VDR_BYTES_U8:
      return *p;
    case VDR_BYTES_U32: {
      uint32_t u;
      // memcpy reads the value without assuming that p is aligned for it.
      std::memcpy(&u, p, 4);
      return u;
    }
    case VDR_BYTES_F32: {
      float f;
      std::memcpy(&f, p, 4);
      return f;
    }
    case VDR_BYTES_I32: {
      int32_t i;
      std::memcpy(&i, p, 4);
      return i;
    }
    default: {
      double d;
      std::memcpy(&d, p, 8);
      return d;
    }
  }
}

void store(uint32_t kind, uint8_t* p, double x) {
  switch (kind) {
    // Keeps the low 8 bits of the ToUint32 result: 300 stores 44 and -1 stores 255.
    case VDR_BYTES_U8:
      *p = (uint8_t)vdr_to_uint32(x);
      break;
    case VDR_BYTES_U32:
    case VDR_BYTES_I32: {
      // Both signs share one path because the bits are the same: -1 stores 0xFFFFFFFF, which load
      // returns as 4294967295 for U32 and as -1 for I32.
      uint32_t u = vdr_to_uint32(x);
      std::memcpy(p, &u, 4);
      break;
    }
    case VDR_BYTES_F32: {
      float f = (float)x;
      std::memcpy(p, &f, 4);
      break;
    }
    default:
      std::memcpy(p, &x, 8);
      break;
  }
}

// The 64-bit integer stored for a number by the 64-bit DataView types: the
// value truncated toward zero and reduced modulo 2^64, as BigInt.asUintN(64)
// reduces the integer the script's BigInt would hold; NaN and the
// infinities store 0, as they do for the 32-bit types. The runtime has no
// BigInt values, so the compiled code hands these types a number.
uint64_t int64_bits(double x) {
  if (!std::isfinite(x)) return 0;
  const double t = std::trunc(x);
  constexpr double k63 = 9223372036854775808.0;  // 2^63
  // The direct cast is only defined inside the int64 range, so larger magnitudes take the fmod
  // path. The value -1.5 arrives here as -1 and sets all 64 bits.
  if (t > -k63 && t < k63) return (uint64_t)(int64_t)t;
  // Beyond 2^63 every double is a multiple of 2^11, and the remainder
  // modulo 2^64 is exact and below 2^64 - 2^11.
  const uint64_t m = (uint64_t)std::fmod(std::fabs(t), 18446744073709551616.0);
  // Unsigned negation wraps modulo 2^64: for -2^63, m is 2^63 and 0 - m is 2^63 again, the bit
  // pattern of the smallest int64.
  return t < 0 ? 0 - m : m;
}

// Byte sizes of the DataView access types.
uint64_t dataview_size(uint32_t type) {
  // Indexed by access type, so the entries must follow the order of the VDR_DV_ values; types past
  // the end of the table span 8 bytes.
  static const uint8_t sizes[] = {1, 1, 2, 2, 4, 4, 4};
  return type < sizeof sizes ? sizes[type] : 8;
}

// The byte offset of a DataView access, or -1 (with the RangeError pending)
// when size bytes from it do not fit in the view.
int64_t dataview_offset(const vdr_bytes* view, uint32_t type, double offset) {
  double o = to_integer(offset);
  // Computed as a double so that a view shorter than the access gives a negative room instead of
  // wrapping: 3 bytes minus a 4-byte type is -1, which no offset satisfies. In an 8-byte view that
  // type fits at offset 4 but not at 5.
  double room = vdr_bytes_byte_len(view) - (double)dataview_size(type);
  if (!(o >= 0 && o <= VDR_BYTES_MAX_LEN && o <= room)) {
    throw_range("Offset is outside the bounds of the DataView");
    return -1;
  }
  return (int64_t)o;
}

}  // namespace

extern "C" {

// Creation and lifetime.

vdr_bytes* vdr_bytes_new(uint32_t kind, double length) {
  // Truncation comes before the range test, so -0.5 makes an empty array, while -1.7 is rejected
  // and reported as -1.
  double n = to_integer(length);
  if (n < 0 || n > VDR_BYTES_MAX_LEN) {
    throw_range_number("Invalid typed array length: %s", n);
    return nullptr;
  }
  return new_root(kind, (uint64_t)n);
}

vdr_bytes* vdr_bytes_from_data(const uint8_t* data, uint64_t len) {
  if (!data && len) vdr_trap("vandric: native callback passed a NULL span with nonzero length\n");
  vdr_bytes* v = new_root(VDR_BYTES_U8, len);
  // A zero length may come with a null data pointer, which memcpy must not be given.
  if (len) std::memcpy(v->data, data, len);
  return v;
}

vdr_bytes* vdr_bytes_copy(const vdr_bytes* view) {
  vdr_bytes* v = new_root(view->kind, view->len);
  if (view->len) std::memcpy(v->data, view->data, view->len * vdr_bytes_elem_size(view->kind));
  return v;
}

vdr_bytes* vdr_bytes_from_arr(uint32_t kind, const vdr_arr* array) {
  vdr_bytes* v = new_root(kind, array->len);
  uint64_t size = vdr_bytes_elem_size(kind);
  // Each slot is read as f64 without a check, so the array must hold numbers.
  for (uint64_t i = 0; i < array->len; i++) store(kind, v->data + i * size, array->data[i].f64);
  return v;
}

void* vdr_bytes_retain_v(void* view) {
  vdr_bytes* v = static_cast<vdr_bytes*>(view);
  if (v->rc != VDR_RC_IMMORTAL) v->rc++;
  return v;
}

void vdr_bytes_release(vdr_bytes* view) {
  if (!view || view->rc == VDR_RC_IMMORTAL) return;
  if (--view->rc > 0) return;
  // Only a root owns its block; a child gives back its reference to the root instead. The
  // recursion goes one level deep at most, as a parent has no parent. If a script drops an array
  // but keeps a subarray of it, the block survives until the subarray is released.
  if (view->parent) {
    vdr_bytes_release(view->parent);
  } else {
    std::free(view->data);
  }
  std::free(view);
}

void vdr_bytes_release_v(void* view) { vdr_bytes_release(static_cast<vdr_bytes*>(view)); }

// Queries.

uint64_t vdr_bytes_elem_size(uint32_t kind) {
  switch (kind) {
    case VDR_BYTES_U8:
      return 1;
    case VDR_BYTES_F64:
      return 8;
    default:
      return 4;
  }
}

double vdr_bytes_len(const vdr_bytes* view) { return (double)view->len; }

double vdr_bytes_byte_len(const vdr_bytes* view) {
  return (double)(view->len * vdr_bytes_elem_size(view->kind));
}

double vdr_bytes_byte_offset(const vdr_bytes* view) {
  // One subtraction is enough because the parent is always a root.
  return view->parent ? (double)(view->data - view->parent->data) : 0;
}

bool vdr_bytes_same_buffer(const vdr_bytes* a, const vdr_bytes* b) { return root_of(a) == root_of(b); }

// Elements.

double vdr_bytes_get(const vdr_bytes* view, double index) {
  uint64_t i = checked_index(view, index);
  return load(view->kind, view->data + i * vdr_bytes_elem_size(view->kind));
}

void vdr_bytes_set(vdr_bytes* view, double index, double value) {
  uint64_t i = checked_index(view, index);
  store(view->kind, view->data + i * vdr_bytes_elem_size(view->kind), value);
}

void vdr_bytes_copy_contents(vdr_bytes* target, const vdr_bytes* source) {
  // Equal kind and length make one byte count valid for both blocks. The copy is a memmove because
  // the two views may overlap in one root.
  if (target->kind != source->kind || target->len != source->len)
    vdr_trap("vandric: typed array snapshot shape changed\n");
  if (source->len) std::memmove(target->data, source->data, source->len * vdr_bytes_elem_size(source->kind));
}

vdr_bytes* vdr_bytes_slice(const vdr_bytes* view, double start, double end) {
  uint64_t s = relative(start, view->len);
  uint64_t e = relative(end, view->len);
  // Guards the unsigned subtraction when the end lies before the start. For 10 elements, start 2
  // and end -1 give s = 2, e = 9 and n = 7.
  uint64_t n = e > s ? e - s : 0;
  vdr_bytes* v = new_root(view->kind, n);
  uint64_t size = vdr_bytes_elem_size(view->kind);
  if (n) std::memcpy(v->data, view->data + s * size, n * size);
  return v;
}

vdr_bytes* vdr_bytes_subarray(vdr_bytes* view, double start, double end) {
  uint64_t s = relative(start, view->len);
  uint64_t e = relative(end, view->len);
  uint64_t n = e > s ? e - s : 0;
  // The start counts from this view's first element, although the new view's parent is the root.
  // An empty range still holds a reference to the root.
  return new_child(view, view->kind, view->data + s * vdr_bytes_elem_size(view->kind), n);
}

vdr_bytes* vdr_bytes_fill_elem(vdr_bytes* view, double value, double start, double end) {
  if (!std::isnan(end)) {
    uint64_t s = relative(start, view->len);
    uint64_t e = relative(end, view->len);
    uint64_t size = vdr_bytes_elem_size(view->kind);
    for (uint64_t i = s; i < e; i++) store(view->kind, view->data + i * size, value);
  }
  // The caller receives a second reference to the same view and must release it as well as its
  // own.
  return static_cast<vdr_bytes*>(vdr_bytes_retain_v(view));
}

void vdr_bytes_set_from(vdr_bytes* target, const vdr_bytes* source, double offset) {
  double o = to_integer(offset);
  // The subtraction is done in doubles: a source of 6 elements and a target of 4 give -2, so every
  // offset is refused, where unsigned lengths would wrap to a huge limit.
  if (!(o >= 0 && o <= (double)target->len - (double)source->len)) {
    throw_range("offset is out of bounds");
    return;
  }
  uint64_t at = (uint64_t)o;
  uint64_t tsize = vdr_bytes_elem_size(target->kind);
  if (source->kind == target->kind) {
    if (source->len) std::memmove(target->data + at * tsize, source->data, source->len * tsize);
    return;
  }
  // Views of different kinds convert element by element; when both share a
  // root the source is read whole first, so overlap cannot feed converted
  // elements back into it.
  uint64_t ssize = vdr_bytes_elem_size(source->kind);
  // A double holds the values of all five kinds exactly, so the detour through this buffer loses
  // nothing.
  double* values = static_cast<double*>(std::malloc((source->len ? source->len : 1) * sizeof(double)));
  if (!values) vdr_arr_oom();
  for (uint64_t i = 0; i < source->len; i++) values[i] = load(source->kind, source->data + i * ssize);
  for (uint64_t i = 0; i < source->len; i++) store(target->kind, target->data + (at + i) * tsize, values[i]);
  std::free(values);
}

// DataView.

vdr_bytes* vdr_dataview_new(vdr_bytes* buffer, bool has_length, double offset, double length) {
  // The offset counts from the start of the root's block, not from buffer's own data: given a
  // subarray that begins at byte 8, offset 4 still means byte 4 of the root.
  const vdr_bytes* root = root_of(buffer);
  double size = vdr_bytes_byte_len(root);
  double o = to_integer(offset);
  if (o < 0 || o > VDR_BYTES_MAX_LEN || o > size) {
    throw_range_number("Start offset %s is outside the bounds of the buffer", o);
    return nullptr;
  }
  double n = size - o;
  if (has_length) {
    n = to_integer(length);
    // For a 16-byte root and offset 4, no length gives 12 bytes, a length of 12 fits exactly, and
    // 13 is refused since 4 + 13 exceeds 16. An offset equal to the size is valid and gives an
    // empty view.
    if (n < 0 || n > VDR_BYTES_MAX_LEN || o + n > size) {
      throw_range_number("Invalid DataView length %s", n);
      return nullptr;
    }
  }
  return new_child(root, VDR_BYTES_U8, root->data + (uint64_t)o, (uint64_t)n);
}

double vdr_dataview_get(const vdr_bytes* view, uint32_t type, bool little_endian, double offset) {
  int64_t at = dataview_offset(view, type, offset);
  if (at < 0) return 0;
  uint64_t size = dataview_size(type);
  uint64_t bits = 0;
  for (uint64_t i = 0; i < size; i++) {
    // Step i fetches the byte of weight 256^i, whatever the host's own byte order. The bytes 0x12
    // 0x34 read as U16 give 0x1234 in big-endian order and 0x3412 in little-endian order.
    uint64_t byte = view->data[at + (little_endian ? i : size - 1 - i)];
    bits |= byte << (8 * i);
  }
  switch (type) {
    case VDR_DV_U8:
    case VDR_DV_U16:
    case VDR_DV_U32:
      return (double)bits;
    case VDR_DV_I8:
      // Narrowing to the signed type restores the sign: 0xFF becomes -1.
      return (int8_t)bits;
    case VDR_DV_I16:
      return (int16_t)bits;
    case VDR_DV_I32:
      return (int32_t)bits;
    case VDR_DV_F32: {
      uint32_t b = (uint32_t)bits;
      float f;
      std::memcpy(&f, &b, 4);
      return f;
    }
    case VDR_DV_F64: {
      double d;
      std::memcpy(&d, &bits, 8);
      return d;
    }
    case VDR_DV_I64:
      // Integers beyond 2^53 in magnitude may be rounded, as the result is a double.
      return (double)(int64_t)bits;
    default:
      return (double)bits;
  }
}

void vdr_dataview_set(vdr_bytes* view, uint32_t type, bool little_endian, double offset, double value) {
  int64_t at = dataview_offset(view, type, offset);
  if (at < 0) return;
  uint64_t bits;
  // Relies on the integer types of up to 32 bits coming first in the enum. One conversion serves
  // them all because the loop below writes only the low bytes: -2 as I16 becomes 0xFFFFFFFE and
  // stores 0xFE and 0xFF, in the requested order.
  if (type <= VDR_DV_I32) {
    bits = vdr_to_uint32(value);
  } else if (type == VDR_DV_F32) {
    float f = (float)value;
    uint32_t b;
    std::memcpy(&b, &f, 4);
    bits = b;
  } else if (type == VDR_DV_F64) {
    std::memcpy(&bits, &value, 8);
  } else {
    bits = int64_bits(value);
  }
  uint64_t size = dataview_size(type);
  for (uint64_t i = 0; i < size; i++)
    view->data[at + (little_endian ? i : size - 1 - i)] = (uint8_t)(bits >> (8 * i));
}

}  // extern "C"
