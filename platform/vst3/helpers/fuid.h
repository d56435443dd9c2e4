// FUID: a 16-byte class or interface id with its text forms.
#pragma once

#include "platform/vst3/abi/base_types.h"

namespace Steinberg {

class FUID {
public:
  FUID() = default;
  // Each word most significant byte first, words in order.
  FUID(uint32 l1, uint32 l2, uint32 l3, uint32 l4) { from4Int(l1, l2, l3, l4); }
  explicit FUID(const TUID uid) { fromTUID(uid); }

  bool isValid() const;
  void from4Int(uint32 l1, uint32 l2, uint32 l3, uint32 l4);
  void to4Int(uint32& l1, uint32& l2, uint32& l3, uint32& l4) const;
  uint32 getLong1() const { return word(0); }
  uint32 getLong2() const { return word(1); }
  uint32 getLong3() const { return word(2); }
  uint32 getLong4() const { return word(3); }

  void fromTUID(const TUID uid);
  void toTUID(TUID out) const;
  const TUID& toTUID() const { return bytes; }
  operator const char*() const { return bytes; }

  // 32 upper-case hex digits of the bytes in memory order, then a zero:
  // `text` needs 33 bytes. A null buffer is ignored.
  void toString(char8* text) const;
  // False for null, empty or any length other than 32. A pair that is not
  // hex reads as far as it is hex ("5G" gives 5, "GG" gives 0).
  bool fromString(const char8* text);
  // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", 38 characters plus a zero.
  void toRegistryString(char8* text) const;
  bool fromRegistryString(const char8* text);

  bool operator==(const FUID& other) const { return iidEqual(bytes, other.bytes); }
  bool operator!=(const FUID& other) const { return !(*this == other); }
  bool operator<(const FUID& other) const;

private:
  uint32 word(int index) const;
  TUID bytes = {};
};

}  // namespace Steinberg
