// IPluginBase, the factory interfaces and their class records.
#pragma once

#include <cstddef>

#include "platform/vst3/abi/funknown.h"

namespace Steinberg {

// Lifetime pair of a plug-in object: initialize hands it the host context, terminate ends its use.
// The host calls through the vtable by slot, so the two methods must keep their order and nothing
// may be inserted before or between them.
class IPluginBase : public FUnknown {
public:
  virtual tresult PLUGIN_API initialize(FUnknown* context) = 0;
  virtual tresult PLUGIN_API terminate() = 0;

  // The id is how queryInterface recognises the interface. It belongs to the method layout above,
  // so neither may change without the other.
  VST3_INTERFACE_IID(0x22888DDB, 0x156E45AE, 0x8358B348, 0x08190625);
};

// Plain record that crosses the binary boundary between plug-in and host. The three texts take 64
// + 256 + 128 = 448 bytes, a multiple of 4, so flags follows without padding and the record ends
// at 452.
struct PFactoryInfo {
  // Single bits that can be combined with OR. The values run 1, 2, 8, 16: bit 2 has no name here,
  // so the later ones must not be renumbered to close the gap.
  enum FactoryFlags : int32 {
    kNoFlags = 0,
    kClassesDiscardable = 1 << 0,
    kLicenseCheck = 1 << 1,
    kComponentNonDiscardable = 1 << 3,
    kUnicode = 1 << 4,
  };
  // Sizes count bytes including the terminator, so a vendor text keeps at most 63 characters.
  enum { kURLSize = 256, kEmailSize = 128, kNameSize = 64 };

  char8 vendor[kNameSize];
  char8 url[kURLSize];
  char8 email[kEmailSize];
  int32 flags;

  PFactoryInfo();
  PFactoryInfo(const char8* vendor, const char8* url, const char8* email, int32 flags);
};

struct PClassInfo {
  // The largest int32, so in effect no limit on the number of instances.
  enum ClassCardinality : int32 { kManyInstances = 0x7FFFFFFF };
  enum { kCategorySize = 32, kNameSize = 64 };

  // Sixteen raw bytes, not text: compare and copy them with a length, since a zero byte may occur
  // in the middle.
  TUID cid;
  int32 cardinality;
  char8 category[kCategorySize];
  char8 name[kNameSize];

  PClassInfo();
  PClassInfo(const TUID cid, int32 cardinality, const char8* category, const char8* name);
};

// Starts with the same four fields as PClassInfo at the same offsets (0, 16, 20, 52) and continues
// at 52 + 64 = 116. The first two text sizes are taken from PClassInfo, which keeps that common
// part in step.
struct PClassInfo2 {
  enum { kVendorSize = 64, kVersionSize = 64, kSubCategoriesSize = 128 };

  TUID cid;
  int32 cardinality;
  char8 category[PClassInfo::kCategorySize];
  char8 name[PClassInfo::kNameSize];
  uint32 classFlags;
  char8 subCategories[kSubCategoriesSize];
  char8 vendor[kVendorSize];
  char8 version[kVersionSize];
  char8 sdkVersion[kVersionSize];

  PClassInfo2();
  // The flags arrive as int32 but are stored as uint32; the constructor casts them, which keeps
  // the bit pattern.
  PClassInfo2(const TUID cid, int32 cardinality, const char8* category, const char8* name, int32 classFlags,
              const char8* subCategories, const char8* vendor, const char8* version, const char8* sdkVersion);
};

// The wide counterpart of PClassInfo2. Only name, vendor and the two versions become char16;
// category and subCategories stay 8-bit. From name on the offsets differ: name takes 64 * 2 = 128
// bytes, so classFlags sits at 52 + 128 = 180 instead of 116, and the two records cannot be cast
// into each other.
struct PClassInfoW {
  TUID cid;
  int32 cardinality;
  char8 category[PClassInfo::kCategorySize];
  char16 name[PClassInfo::kNameSize];
  uint32 classFlags;
  char8 subCategories[PClassInfo2::kSubCategoriesSize];
  char16 vendor[PClassInfo2::kVendorSize];
  char16 version[PClassInfo2::kVersionSize];
  char16 sdkVersion[PClassInfo2::kVersionSize];

  PClassInfoW();
  // Widens an 8-bit record: each text up to 63 units, always terminated.
  explicit PClassInfoW(const PClassInfo2& narrow);
};

// The host reads countClasses first and then asks for records with indexes from 0 to that count
// minus one. A cid found in a record is what it passes to createInstance.
class IPluginFactory : public FUnknown {
public:
  virtual tresult PLUGIN_API getFactoryInfo(PFactoryInfo* info) = 0;
  virtual int32 PLUGIN_API countClasses() = 0;
  virtual tresult PLUGIN_API getClassInfo(int32 index, PClassInfo* info) = 0;
  // cid and iid point at 16 raw id bytes, not at text.
  virtual tresult PLUGIN_API createInstance(FIDString cid, FIDString iid, void** obj) = 0;

  VST3_INTERFACE_IID(0x7A4D811C, 0x52114A1F, 0xAED9D2EE, 0x0B43BF9F);
};

// Each later factory derives from the one before, so its new methods take the slots after the
// inherited ones and a host that knows just the older interface can still call it. Extend by
// deriving again with a new id, not by adding methods here.
class IPluginFactory2 : public IPluginFactory {
public:
  virtual tresult PLUGIN_API getClassInfo2(int32 index, PClassInfo2* info) = 0;

  VST3_INTERFACE_IID(0x0007B650, 0xF24B4C0B, 0xA464EDB9, 0xF00B2ABB);
};

class IPluginFactory3 : public IPluginFactory2 {
public:
  virtual tresult PLUGIN_API getClassInfoUnicode(int32 index, PClassInfoW* info) = 0;
  virtual tresult PLUGIN_API setHostContext(FUnknown* context) = 0;

  VST3_INTERFACE_IID(0x4555A2AB, 0xC1234E57, 0x9B122910, 0x36878931);
};

// These checks stop the build when a field, a size or the packing changes the layout that hosts
// read by offset.
static_assert(sizeof(PFactoryInfo) == 452 && alignof(PFactoryInfo) == 4);
static_assert(offsetof(PFactoryInfo, vendor) == 0 && offsetof(PFactoryInfo, url) == 64 &&
              offsetof(PFactoryInfo, email) == 320 && offsetof(PFactoryInfo, flags) == 448);
static_assert(sizeof(PClassInfo) == 116 && alignof(PClassInfo) == 4);
static_assert(offsetof(PClassInfo, cid) == 0 && offsetof(PClassInfo, cardinality) == 16 &&
              offsetof(PClassInfo, category) == 20 && offsetof(PClassInfo, name) == 52);
// 116 + 4 for the flags + 128 + 3 * 64 = 440.
static_assert(sizeof(PClassInfo2) == 440 && alignof(PClassInfo2) == 4);
static_assert(offsetof(PClassInfo2, cid) == 0 && offsetof(PClassInfo2, cardinality) == 16 && offsetof(PClassInfo2, category) == 20 &&
              offsetof(PClassInfo2, name) == 52 && offsetof(PClassInfo2, classFlags) == 116 &&
              offsetof(PClassInfo2, subCategories) == 120 && offsetof(PClassInfo2, vendor) == 248 &&
              offsetof(PClassInfo2, version) == 312 && offsetof(PClassInfo2, sdkVersion) == 376);
// 184 + 128 + 3 * 128 = 696; sizes of the wide fields count units, so each takes twice that in
// bytes.
static_assert(sizeof(PClassInfoW) == 696 && alignof(PClassInfoW) == 4);
static_assert(offsetof(PClassInfoW, cid) == 0 && offsetof(PClassInfoW, cardinality) == 16 &&
              offsetof(PClassInfoW, category) == 20 && offsetof(PClassInfoW, name) == 52 &&
              offsetof(PClassInfoW, classFlags) == 180 && offsetof(PClassInfoW, subCategories) == 184 &&
              offsetof(PClassInfoW, vendor) == 312 && offsetof(PClassInfoW, version) == 440 &&
              offsetof(PClassInfoW, sdkVersion) == 568);

// Class categories and the SDK version text that class records carry.
inline constexpr const char8* kVstAudioEffectClass = "Audio Module Class";
inline constexpr const char8* kVstComponentControllerClass = "Component Controller Class";
inline constexpr const char8* kPluginCompatibilityClass = "Plugin Compatibility Class";
inline constexpr const char8* kVstVersionString = "VST 3.8.1";
inline constexpr const char8* kPlatformString = "Linux";

namespace Vst::PlugType {
inline constexpr const char8* kFx = "Fx";
inline constexpr const char8* kInstrument = "Instrument";
}  // namespace Vst::PlugType

namespace Vst {
enum ComponentFlags : int32 {
  kDistributable = 1 << 0,
  kSimpleModeSupported = 1 << 1,
};
}  // namespace Vst

}  // namespace Steinberg
