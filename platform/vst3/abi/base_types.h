// Scalar types, result codes and interface ids of the VST3 binary interface
// as Linux x86_64 hosts see it. Everything here is plain data: no code runs.
#pragma once

#include <cstdint>
#include <cstring>

// Methods of the interfaces use the platform's default calling convention on
// Linux and macOS; the macro keeps declarations readable beside hosts that
// spell it out.
#define PLUGIN_API

namespace Steinberg {

using int8 = char;
using uint8 = unsigned char;
using int16 = int16_t;
using uint16 = uint16_t;
using int32 = int32_t;
using uint32 = uint32_t;
using int64 = int64_t;
using uint64 = uint64_t;
using TSize = int64;
using tresult = int32;
using TBool = uint8;
using char8 = char;
using char16 = char16_t;
using tchar = char16;
using FIDString = const char8*;
using UCoord = int32;

// A class or interface id: 16 raw bytes, compared with memcmp.
using TUID = char[16];

// Result codes without COM compatibility (Linux and macOS). "True" is 0.
enum : tresult {
  kNoInterface = -1,
  kResultOk = 0,
  kResultTrue = kResultOk,
  kResultFalse = 1,
  kInvalidArgument = 2,
  kNotImplemented = 3,
  kInternalError = 4,
  kNotInitialized = 5,
  kOutOfMemory = 6,
};

inline constexpr TBool kTBoolFalse = 0;
inline constexpr TBool kTBoolTrue = 1;

inline bool iidEqual(const void* a, const void* b) { return std::memcmp(a, b, 16) == 0; }

}  // namespace Steinberg

// The 16 bytes of an id given as four 32-bit words: each word most
// significant byte first, words in order (the Linux and macOS layout; the
// Windows GUID order is not used here).
#define VST3_UID_BYTE(word, shift) static_cast<char>((static_cast<::Steinberg::uint32>(word) >> (shift)) & 0xFFu)
#define VST3_UID_WORD(word) \
  VST3_UID_BYTE(word, 24), VST3_UID_BYTE(word, 16), VST3_UID_BYTE(word, 8), VST3_UID_BYTE(word, 0)
#define VST3_UID(l1, l2, l3, l4) {VST3_UID_WORD(l1), VST3_UID_WORD(l2), VST3_UID_WORD(l3), VST3_UID_WORD(l4)}

// Gives an interface class its id as the static member `iid`.
#define VST3_INTERFACE_IID(l1, l2, l3, l4) static constexpr ::Steinberg::TUID iid = VST3_UID(l1, l2, l3, l4)
