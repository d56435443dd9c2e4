// Map, Set and record key order against Node.js: see
// tests/runtime/golden/map_golden.js for the table and how to regenerate it.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/core/arr.h"
#include "runtime/core/map.h"
#include "tests/runtime/golden_lines.h"

namespace {

// Empty text gives no fields, and an empty field after the last separator is dropped: "a," gives
// one field, ",a" gives two.
std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> out;
  std::stringstream in(text);
  std::string f;
  while (std::getline(in, f, sep)) out.push_back(f);
  return out;
}

// Writes two digits per byte, and "-" for no bytes so that the field is never empty. The cast
// matters for bytes from 80 up: a signed char C3 would print as ffffffc3 and be cut to "ff" by the
// buffer.
std::string hex_of(const char* p, uint64_t n) {
  if (n == 0) return "-";
  std::string out;
  char b[3];
  for (uint64_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", static_cast<unsigned char>(p[i]));
    out += b;
  }
  return out;
}

// Compares numbers by their bits, which keeps 0 and -0 apart and lets NaN equal itself. 1.0 gives
// 3ff0000000000000.
std::string bits_hex(double x) {
  char b[17];
  std::snprintf(b, sizeof b, "%016llx", static_cast<unsigned long long>(golden::bits_of(x)));
  return b;
}

// The inverse of hex_of: "c3a9" gives two bytes and "-" gives the empty string. The caller owns
// the result and must release it.
vdr_str* str_from_hex(const std::string& h) {
  std::string bytes;
  if (h != "-")
    for (size_t i = 0; i + 1 < h.size(); i += 2) bytes.push_back(static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16)));
  return vdr_str_new(bytes.data(), bytes.size());
}

// One map of the table with its key kind.
struct Subject {
  vdr_map* map = nullptr;
  bool strings = false;

  std::string key_at(double i) const {
    if (!strings) return bits_hex(vdr_map_iter_key_f64(map, i));
    // The accessor returns a reference of its own, so it is released once the text has been
    // copied.
    vdr_str* k = vdr_map_iter_key_str(map, i);
    std::string h = hex_of(k->text, k->len);
    vdr_str_release(k);
    return h;
  }
  void set(const std::string& key, double value) {
    if (!strings) return vdr_map_set_f64_f64(map, golden::number(key), value);
    vdr_str* k = str_from_hex(key);
    // The map takes its own reference to a key it stores, so the temporary one is released whether
    // the key was new or already there.
    vdr_map_set_str_f64(map, k, value);
    vdr_str_release(k);
  }
  bool del(const std::string& key) {
    if (!strings) return vdr_map_delete_f64(map, golden::number(key));
    vdr_str* k = str_from_hex(key);
    const bool r = vdr_map_delete_str(map, k);
    vdr_str_release(k);
    return r;
  }
  bool has(const std::string& key) {
    if (!strings) return vdr_map_has_f64(map, golden::number(key));
    vdr_str* k = str_from_hex(key);
    const bool r = vdr_map_has_str(map, k);
    vdr_str_release(k);
    return r;
  }
  std::string order() const {
    std::string out;
    // The count covers dead slots as well as live ones, which is why each index is tested before
    // its key is read. An entry is written as key:value, both in hex.
    for (double i = 0; i < vdr_map_iter_count(map); ++i) {
      if (!vdr_map_iter_live(map, i)) continue;
      if (!out.empty()) out += ',';
      out += key_at(i) + ":" + bits_hex(vdr_map_iter_val_f64(map, i));
    }
    return out.empty() ? "-" : out;
  }
};

// Consumes the array: it is released here, so callers can pass a fresh result straight in.
std::string join_str_array(vdr_arr* a) {
  std::string out;
  for (uint64_t i = 0; i < a->len; ++i) {
    const auto* s = static_cast<const vdr_str*>(a->data[i].ref);
    if (i) out += ',';
    out += hex_of(s->text, s->len);
  }
  vdr_arr_release(a);
  return out.empty() ? "-" : out;
}

TEST(MapGolden, EntryOrderAndRecordKeyOrderMatchNode) {
  const auto rows = golden::lines("map_golden.txt");
  ASSERT_FALSE(rows.empty()) << "golden table missing";
  // Kept across rows, because each line of the table acts on the map as the lines before it left
  // it.
  Subject m;
  for (const std::string& line : rows) {
    SCOPED_TRACE(line);
    const auto f = split(line, '\t');
    const std::string& k = f[0];
    if (k == "new") {
      // Drops the previous table's map. On the first "new" line the pointer is still null.
      vdr_map_release(m.map);
      m.strings = f[1] == "s";
      m.map = vdr_map_new(m.strings ? VDR_MAP_KEY_STR : VDR_MAP_KEY_F64, 0, nullptr, nullptr, false);
    } else if (k == "set") {
      m.set(f[1], golden::number(f[2]));
    } else if (k == "del") {
      EXPECT_EQ(m.del(f[1]), f[2] == "1");
    } else if (k == "has") {
      EXPECT_EQ(m.has(f[1]), f[2] == "1");
    } else if (k == "clear") {
      vdr_map_clear(m.map);
    } else if (k == "order") {
      EXPECT_EQ(vdr_map_size(m.map), std::stod(f[1]));
      EXPECT_EQ(m.order(), f[2]);
    } else if (k == "keys") {
      EXPECT_EQ(join_str_array(vdr_map_keys_js_order(m.map)), f[1]);
    } else if (k == "iter") {
      struct Action {
        int visit;
        char op;
        std::string key;
      };
      std::vector<Action> plan;
      for (const std::string& a : split(f[1], ',')) {
        // An action reads visit:op:key. All three parts are indexed, so none may be missing, even
        // for a clear, which ignores its key.
        const auto p = split(a, ':');
        plan.push_back({std::stoi(p[0]), p[1][0], p[2]});
      }
      std::string seen;
      int visit = 0;
      // Inside the bracket, deletions and clears leave slot numbers as they are. Without it an
      // action could move entries under the running index.
      vdr_map_iter_enter(m.map);
      // The count is read again on each turn, so entries that an action appends are visited by
      // this same loop.
      for (double i = 0; i < vdr_map_iter_count(m.map); ++i) {
        if (!vdr_map_iter_live(m.map, i)) continue;
        if (!seen.empty()) seen += ',';
        // The key is noted before the actions run, since one of them may delete this very entry.
        seen += m.key_at(i);
        for (const Action& a : plan) {
          // visit counts the live entries reached, not slots, so dead slots don't shift the plan.
          if (a.visit != visit) continue;
          if (a.op == 'd') m.del(a.key);
          else if (a.op == 's') m.set(a.key, 1);
          else vdr_map_clear(m.map);
        }
        ++visit;
      }
      vdr_map_iter_exit(m.map);
      EXPECT_EQ(seen.empty() ? "-" : seen, f[2]);
      EXPECT_EQ(m.map->iter_depth, 0u);
    } else if (k == "setof") {
      vdr_arr* xs = vdr_arr_new(VDR_ARR_F64, 0);
      if (f[1] != "-")
        for (const std::string& x : split(f[1], ',')) vdr_arr_push_f64(xs, golden::number(x));
      vdr_map* set = vdr_map_new(VDR_MAP_KEY_F64, 0, nullptr, nullptr, false);
      // Repeated numbers in the array collapse to one key. The array read back shows which form is
      // kept and in what order.
      vdr_set_add_all(set, xs);
      vdr_arr* back = vdr_set_to_arr_f64(set);
      std::string got;
      for (uint64_t i = 0; i < back->len; ++i) {
        if (i) got += ',';
        got += bits_hex(back->data[i].f64);
      }
      EXPECT_EQ(got.empty() ? "-" : got, f[2]);
      vdr_arr_release(back);
      vdr_map_release(set);
      vdr_arr_release(xs);
    } else {
      ADD_FAILURE() << "unknown line kind";
    }
  }
  vdr_map_release(m.map);
}

}  // namespace
