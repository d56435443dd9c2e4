// The page's side in tests: the controller's answers read with the shell's
// own JSON reader (the writers escape only quote, backslash and five control
// bytes, so a strict parser is the wrong judge). A value is kept as its raw
// text; members and elements are looked up in it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/codec/json_read.h"

namespace controller_test {

struct JsonValue {
  std::string raw;  // empty: absent

  bool present() const { return !raw.empty(); }

  // The members' names in document order; empty for anything but an object.
  std::vector<std::string> keys() const {
    std::vector<std::string> out;
    members([&](const std::string& key, const char*, const char*) { out.push_back(key); });
    return out;
  }

  JsonValue operator[](const char* name) const {
    JsonValue found;
    members([&](const std::string& key, const char* from, const char* to) {
      if (key == name && !found.present()) found.raw.assign(from, to);
    });
    return found;
  }

  std::vector<JsonValue> elements() const {
    std::vector<JsonValue> out;
    tarvo::Reader reader(raw.data(), raw.size());
    tarvo::readArray(reader, [&] {
      tarvo::skipWhitespace(reader);
      const char* from = reader.position;
      if (!tarvo::skipValue(reader, 1)) return false;
      out.push_back(JsonValue{std::string(from, reader.position)});
      return true;
    });
    return out;
  }

  std::string text() const {
    tarvo::Reader reader(raw.data(), raw.size());
    std::string out;
    EXPECT_TRUE(tarvo::parseString(reader, &out)) << raw;
    return out;
  }

  double number() const {
    tarvo::Reader reader(raw.data(), raw.size());
    double out = -12345;
    EXPECT_TRUE(tarvo::parseNumber(reader, &out)) << raw;
    return out;
  }

private:
  template <typename Fn>
  void members(Fn&& fn) const {
    tarvo::Reader reader(raw.data(), raw.size());
    std::string key;
    if (!tarvo::nextIs(reader, '{')) return;
    tarvo::readObject(reader, key, [&](const std::string& name) {
      const char* from = reader.position;
      if (!tarvo::skipValue(reader, 1)) return false;
      fn(name, from, reader.position);
      return true;
    });
  }
};

// One whole message: it must be exactly one object.
inline JsonValue readMessage(const std::string& text) {
  tarvo::Reader reader(text.data(), text.size());
  EXPECT_TRUE(tarvo::nextIs(reader, '{') && tarvo::skipValue(reader, 0) && tarvo::atDocumentEnd(reader)) << text;
  return JsonValue{text};
}

}  // namespace controller_test
