// Constructors of the factory's records. Text fields are filled with the
// bounded copy: cut to the field's size minus one and always terminated.
#include "platform/vst3/abi/plugin_base.h"
#include "platform/vst3/helpers/ustring.h"

namespace Steinberg {
namespace {

// N is deduced from both arrays, so fields of different lengths do not compile and the limit
// passed on always matches the real array.
template <int32 N>
void widenField(char16 (&dst)[N], const char8 (&src)[N]) {
  UString(dst, N).fromAscii(src, N);
}

}  // namespace

// Zeroes the whole record, so unset texts are empty and no stale bytes reach the host. This works
// just as long as the record holds plain data: a virtual method or a std::string member would be
// overwritten.
PFactoryInfo::PFactoryInfo() { std::memset(static_cast<void*>(this), 0, sizeof *this); }

PFactoryInfo::PFactoryInfo(const char8* vendorText, const char8* urlText, const char8* emailText, int32 flagBits)
    : PFactoryInfo() {
  // The delegated constructor has already zeroed the record. The parameters carry a Text suffix so
  // that vendor, url and email here mean the fields.
  strncpy8(vendor, vendorText, kNameSize);
  strncpy8(url, urlText, kURLSize);
  strncpy8(email, emailText, kEmailSize);
  flags = flagBits;
}

PClassInfo::PClassInfo() { std::memset(static_cast<void*>(this), 0, sizeof *this); }

PClassInfo::PClassInfo(const TUID classId, int32 classCardinality, const char8* categoryText, const char8* nameText)
    : PClassInfo() {
  // An array parameter is really a pointer, so sizeof classId would give 8 on a 64-bit platform;
  // sizeof(TUID) gives the full 16.
  std::memcpy(cid, classId, sizeof(TUID));
  cardinality = classCardinality;
  strncpy8(category, categoryText, kCategorySize);
  strncpy8(name, nameText, kNameSize);
}

PClassInfo2::PClassInfo2() { std::memset(static_cast<void*>(this), 0, sizeof *this); }

PClassInfo2::PClassInfo2(const TUID classId, int32 classCardinality, const char8* categoryText, const char8* nameText,
                         int32 flagBits, const char8* subCategoriesText, const char8* vendorText,
                         const char8* versionText, const char8* sdkVersionText)
    : PClassInfo2() {
  std::memcpy(cid, classId, sizeof(TUID));
  cardinality = classCardinality;
  strncpy8(category, categoryText, PClassInfo::kCategorySize);
  strncpy8(name, nameText, PClassInfo::kNameSize);
  classFlags = static_cast<uint32>(flagBits);
  strncpy8(subCategories, subCategoriesText, kSubCategoriesSize);
  strncpy8(vendor, vendorText, kVendorSize);
  strncpy8(version, versionText, kVersionSize);
  strncpy8(sdkVersion, sdkVersionText, kVersionSize);
}

PClassInfoW::PClassInfoW() { std::memset(static_cast<void*>(this), 0, sizeof *this); }

PClassInfoW::PClassInfoW(const PClassInfo2& narrow) : PClassInfoW() {
  std::memcpy(cid, narrow.cid, sizeof(TUID));
  cardinality = narrow.cardinality;
  // An 8-bit field of equal size in both records, so it is copied whole with its terminator and
  // not widened.
  std::memcpy(category, narrow.category, sizeof category);
  widenField(name, narrow.name);
  classFlags = narrow.classFlags;
  std::memcpy(subCategories, narrow.subCategories, sizeof subCategories);
  widenField(vendor, narrow.vendor);
  widenField(version, narrow.version);
  widenField(sdkVersion, narrow.sdkVersion);
}

}  // namespace Steinberg
