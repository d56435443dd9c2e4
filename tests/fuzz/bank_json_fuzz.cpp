// The bank loader's JSON reader over arbitrary bytes: a document that reads
// is no deeper than the limit, and written back (non-finite numbers as
// null) it reads again to the same tree.
#include <cmath>
#include <string>

#include "shell/banks/bank_json.h"
#include "shell/codec/json_write.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

using tarvo::JsonValue;

// Appends `v` to `out` as JSON without spaces, recursing into arrays and objects. The recursion is
// as deep as the tree, so the harness checks the depth before it calls this.
void write(const JsonValue& v, std::string& out) {
  switch (v.type) {
    case JsonValue::Null: out += "null"; break;
    case JsonValue::Boolean: out += v.boolean ? "true" : "false"; break;
    case JsonValue::Number: tarvo::jsonAppendNumber(out, v.number); break;
    case JsonValue::Text: tarvo::jsonAppendQuoted(out, std::string_view(v.text)); break;
    case JsonValue::Array:
      out += '[';
      for (size_t i = 0; i < v.items.size(); ++i) {
        if (i != 0) out += ',';
        write(v.items[i], out);
      }
      out += ']';
      break;
    // Objects come here; members are written in the container's own order, which same() relies on.
    default:
      out += '{';
      for (auto it = v.members.begin(); it != v.members.end(); ++it) {
        if (it != v.members.begin()) out += ',';
        tarvo::jsonAppendQuoted(out, std::string_view(it->first));
        out += ':';
        write(it->second, out);
      }
      out += '}';
  }
}

// `b` is `a` written and read again.
bool same(const JsonValue& a, const JsonValue& b) {
  // Has to come before the type comparison: a number that is not finite is written as null and so
  // comes back with another type.
  if (a.type == JsonValue::Number && !std::isfinite(a.number)) return b.type == JsonValue::Null;
  if (a.type != b.type) return false;
  switch (a.type) {
    case JsonValue::Boolean: return a.boolean == b.boolean;
    // Exact equality, without a tolerance: the written digits must give back the same double.
    case JsonValue::Number: return a.number == b.number;
    case JsonValue::Text: return a.text == b.text;
    case JsonValue::Array:
      if (a.items.size() != b.items.size()) return false;
      for (size_t i = 0; i < a.items.size(); ++i)
        if (!same(a.items[i], b.items[i])) return false;
      return true;
    case JsonValue::Object: {
      if (a.members.size() != b.members.size()) return false;
      // Members are compared in step, by position as well as by key. Walking `j` without an end
      // test is sound because the sizes were found equal above.
      auto j = b.members.begin();
      for (auto i = a.members.begin(); i != a.members.end(); ++i, ++j)
        if (i->first != j->first || !same(i->second, j->second)) return false;
      return true;
    }
    // Only Null is left, and it carries no value to compare.
    default: return true;
  }
}

// Counts the steps down to the deepest element. A scalar or an empty container gives 0, so "[]" is
// 0, "[1]" is 1 and "{"a":[1]}" is 2.
int depth(const JsonValue& v) {
  int d = 0;
  for (const JsonValue& item : v.items) d = std::max(d, 1 + depth(item));
  for (const auto& member : v.members) d = std::max(d, 1 + depth(member.second));
  return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::Input input(data, size);
  JsonValue value;
  // Refused input is a normal result; the properties below are only for documents that read.
  if (!tarvo::parseJsonDocument(reinterpret_cast<const uint8_t*>(input.data()), input.size(), value)) return 0;
  FUZZ_CHECK(depth(value) <= tarvo::kBankJsonMaxDepth);
  std::string written;
  write(value, written);
  JsonValue reread;
  // The written text must be accepted again, so a writer that emits malformed JSON fails here,
  // before the trees are compared.
  FUZZ_CHECK(tarvo::parseJsonDocument(written, reread));
  FUZZ_CHECK(same(value, reread));
  return 0;
}
