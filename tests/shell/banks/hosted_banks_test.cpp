/*
 * Checks the hosted bank cache without a network: pin and URL checks, download, digest comparison,
 * unpacking and placement under the data home. Each fixture points XDG_DATA_HOME at its own
 * temporary folder and hands fetchHostedBank a fake transport whose answer the test sets
 * beforehand. The request count shows whether a fetch was answered from the cache or refused
 * before the download. Because a cached pin skips the transport, tests that need a second download
 * of the same bytes must change the data home first.
 */
#include "shell/banks/hosted_banks.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <barrier>
#include <cstdlib>
#include <thread>
#include <string>
#include <vector>

#include "shell/banks/runtime_bank_loader.h"
#include "tests/shell/banks/bank_fixtures.h"

namespace {

using bankfix::Bytes;
using bankfix::TempDir;
using bankfix::ZipEntry;
using Names = std::vector<std::string>;

// Hands out one prepared answer and counts the requests.
class FakeTransport final : public tarvo::BankTransport {
public:
  bool ok = true;
  Bytes body;
  std::string error;
  int requests = 0;
  std::string lastUrl;

  // Overwrites both outputs on every call, so a failed request leaves an empty body and a
  // successful one leaves an empty error.
  bool get(const std::string& url, std::vector<uint8_t>& out, std::string& err) override {
    ++requests;
    lastUrl = url;
    out = ok ? body : Bytes{};
    err = ok ? "" : error;
    return ok;
  }
};

std::string pinOf(const Bytes& bytes) { return tarvo::sha256Hex(bytes.data(), bytes.size()); }

const char kUrl[] = "https://banks.example/demo.zip";

// Each test gets its own data home, so the cache starts empty.
class HostedBanks : public ::testing::Test {
protected:
  void SetUp() override { setenv("XDG_DATA_HOME", home.path().c_str(), 1); }
  void TearDown() override { unsetenv("XDG_DATA_HOME"); }

  // Spelled out here rather than taken from hostedBankCacheRoot, so that the tests compare the
  // function with an independent value.
  std::string root() const { return home / "Tarvo/banks"; }

  struct Fetched {
    bool ok;
    std::string path;
    std::string error;
  };
  Fetched fetch(const std::string& url, const std::string& pin, const tarvo::ArchiveLimits& limits = {}) {
    Fetched f;
    f.ok = tarvo::fetchHostedBank(url, pin, f.path, f.error, transport, limits);
    return f;
  }

  TempDir home;
  FakeTransport transport;
};

const std::string kBankJson =
    "{\"format\":\"tarvo-sound-pack/v1\",\"id\":\"hosted\",\"assetTable\":[{\"id\":\"a\",\"path\":\"a.wav\"}],"
    "\"instruments\":[{\"id\":\"i\",\"document\":\"i.json\"}]}";
const std::string kInstrument = "{\"format\":\"tarvo-sampler-instrument/v1\",\"zones\":[{\"assetId\":\"a\"}]}";

// The prefix is put before each name as it stands, so "b/" gives "b/bank.json" and an empty prefix
// puts the files at the top of the archive.
std::vector<ZipEntry> bankEntries(const std::string& prefix) {
  const Bytes wav = bankfix::monoWav16({100, 200});
  return {{prefix + "bank.json", kBankJson},
          {prefix + "a.wav", std::string(wav.begin(), wav.end())},
          {prefix + "i.json", kInstrument}};
}

TEST_F(HostedBanks, DownloadsUnpacksAndLoads) {
  std::vector<ZipEntry> entries = bankEntries("Demo Bank/");
  // These two entries must not count as top-level folders. If they did, "Demo Bank" would not be
  // the only one, and its contents would not be lifted to the top of the cache entry.
  entries.push_back({"__MACOSX/Demo Bank/._bank.json", "junk"});
  entries.push_back({".hidden/", "", ZipEntry::Folder});
  transport.body = bankfix::zip(entries);
  const std::string pin = pinOf(transport.body);
  const Fetched f = fetch(kUrl, pin);
  ASSERT_TRUE(f.ok) << f.error;
  EXPECT_EQ(f.error, "");
  EXPECT_EQ(f.path, root() + "/" + pin);
  EXPECT_EQ(transport.lastUrl, kUrl);
  EXPECT_EQ(bankfix::listTree(root()), (Names{pin, pin + "/a.wav", pin + "/bank.json", pin + "/i.json"}));
  const tarvo::RuntimeBankLoad load = tarvo::loadRuntimeBank(f.path, 0, "");
  EXPECT_EQ(load.outcome, tarvo::RuntimeBankOk) << load.error;

  struct stat info;
  ASSERT_EQ(stat(root().c_str(), &info), 0);
  // Both the cache root and the "Tarvo" folder above it must be open to the owner only.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(stat((home / "Tarvo").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // In the cache now: no network, whatever the URL.
  transport.ok = false;
  // The cache is looked up by pin before the URL is checked, so even an unparsable URL succeeds,
  // and the request count stays at 1.
  const Fetched again = fetch("not a url at all", pin);
  EXPECT_TRUE(again.ok) << again.error;
  EXPECT_EQ(again.path, f.path);
  EXPECT_EQ(transport.requests, 1);
}

TEST_F(HostedBanks, FindsTheBankRootInTheArchive) {
  // A single top-level folder is stripped, even with a loose file beside it: "x/bank.json" with
  // "readme.txt" is cached as just "bank.json". Two folders give no single root, so both are kept
  // as they are.
  const struct {
    const char* what;
    std::vector<ZipEntry> entries;
    Names cached;  // relative to the cache entry
  } cases[] = {
      {"bank.json at the top", bankEntries(""), {"a.wav", "bank.json", "i.json"}},
      {"one folder", bankEntries("b/"), {"a.wav", "bank.json", "i.json"}},
      {"two folders", {{"x/bank.json", "{}"}, {"y/bank.json", "{}"}}, {"x", "x/bank.json", "y", "y/bank.json"}},
      {"one folder beside a file", {{"x/bank.json", "{}"}, {"readme.txt", "r"}}, {"bank.json"}},
  };
  for (const auto& c : cases) {
    transport.body = bankfix::zip(c.entries);
    const std::string pin = pinOf(transport.body);
    const Fetched f = fetch(kUrl, pin);
    ASSERT_TRUE(f.ok) << c.what << ": " << f.error;
    EXPECT_EQ(bankfix::listTree(f.path), c.cached) << c.what;
  }
  // Two folders: the later load finds no bank.json at the top.
  transport.body = bankfix::zip({{"x/bank.json", "{}"}, {"y/bank.json", "{}"}});
  // Zipping the same entries again has to give the same bytes, since the digest of the new archive
  // is used to find the folder cached in the loop.
  EXPECT_EQ(tarvo::loadRuntimeBank(root() + "/" + pinOf(transport.body), 0, "").outcome, tarvo::RuntimeBankMissing);
  // Nothing is left behind in the cache but the banks themselves.
  for (const std::string& name : bankfix::listTree(root()))
    EXPECT_EQ(name.find(".staging-"), std::string::npos) << name;
}

TEST_F(HostedBanks, RefusesBadPinsBeforeTouchingTheDisk) {
  const std::string digits(64, 'a');
  // The lengths are 0, 63 and 65, followed by three strings of 64 characters that each hold one
  // that is not a hex digit: "g", "x" and "/".
  for (const std::string& pin : {std::string(), digits.substr(1), digits + "a", digits.substr(1) + "g",
                                 digits.substr(2) + "0x", digits.substr(1) + "/"}) {
    const Fetched f = fetch(kUrl, pin);
    EXPECT_FALSE(f.ok) << pin;
    EXPECT_EQ(f.error, "a hosted bank must pin a 64-hex sha256") << pin;
  }
  EXPECT_EQ(transport.requests, 0);
  // Not even the "Tarvo" folder exists, so the pin is checked before the cache root is created.
  EXPECT_FALSE(std::filesystem::exists(home / "Tarvo"));
}

TEST_F(HostedBanks, DownloadFailuresAndTheirTexts) {
  const Bytes body = bankfix::zip(bankEntries(""));
  const std::string pin = pinOf(body);
  std::string upper = pin;
  for (char& c : upper) c = static_cast<char>(std::toupper(c));

  transport.body = body;
  EXPECT_EQ(fetch("https//missing-colon", pin).error, "hosted bank url is not a valid URL");
  EXPECT_EQ(fetch("", pin).error, "hosted bank url is not a valid URL");
  EXPECT_EQ(fetch("http://banks.example/demo.zip", pin).error, "hosted banks must be served over https");
  EXPECT_EQ(fetch("ftp://banks.example/demo.zip", pin).error, "hosted banks must be served over https");
  EXPECT_EQ(transport.requests, 0);
  EXPECT_TRUE(fetch("HTTPS://banks.example/demo.zip", pin).ok);  // the scheme in any case

  TempDir other;
  // The successful fetch just above cached this pin in the first data home. Without a fresh one,
  // the later fetches with the same pin would be answered from the cache and never reach the
  // failing transport.
  setenv("XDG_DATA_HOME", other.path().c_str(), 1);
  const std::string mismatch = "downloaded bytes hash to " + pin.substr(0, 16) +
                               "\xE2\x80\xA6 which does not match the pinned sha256";
  // An upper-case pin passes the 64-hex check in fetchHostedBank, but the comparison with the
  // lower-case digest is exact, so it fails as a mismatch after the download.
  EXPECT_EQ(fetch(kUrl, upper).error, mismatch);
  EXPECT_EQ(fetch(kUrl, std::string(64, '0')).error,
            "downloaded bytes hash to " + pin.substr(0, 16) + "\xE2\x80\xA6 which does not match the pinned sha256");

  transport.ok = false;
  transport.error = "HTTP 404";
  EXPECT_EQ(fetch(kUrl, pin).error, "HTTP 404");
  // A transport that fails without a text of its own gets the general message.
  transport.error = "";
  EXPECT_EQ(fetch(kUrl, pin).error, "download failed");
  EXPECT_EQ(bankfix::listTree(other / "Tarvo/banks"), Names{});  // nothing cached, nothing staged
}

TEST_F(HostedBanks, EveryRefusedArchiveFailsTheFetchAndLeavesNothing) {
  tarvo::ArchiveLimits small;
  // The limits are 65536 bytes and 8 entries. The nine files below pass the entry limit by one,
  // and the 1048576 zero bytes of "bomb" are 16 times the byte limit.
  small.maxBytes = 1 << 16;
  small.maxEntries = 8;
  std::vector<ZipEntry> many;
  for (int i = 0; i < 9; ++i) many.push_back({"f" + std::to_string(i), "x"});
  const struct {
    const char* what;
    Bytes zip;
  } cases[] = {
      {"absolute name", bankfix::zip({{"bank.json", "{}"}, {"/tmp/velmoranth-hosted-escape", "x"}})},
      {"dot-dot", bankfix::zip({{"bank.json", "{}"}, {"x/../../../escape", "x"}})},
      {"symbolic link", bankfix::zip({{"bank.json", "{}"}, {"samples", "/", ZipEntry::Symlink}})},
      {"device", bankfix::withUnixMode(bankfix::zip({{"bank.json", "{}"}, {"dev", "x"}}), "dev", 0020644)},
      {"bomb", bankfix::zip({{"bank.json", "{}"}, {"zeros", std::string(1 << 20, '\0')}})},
      {"too many entries", bankfix::zip(many)},
      {"not a zip", bankfix::text("these bytes are no archive")},
  };
  for (const auto& c : cases) {
    transport.body = c.zip;
    const Fetched f = fetch(kUrl, pinOf(c.zip), small);
    EXPECT_FALSE(f.ok) << c.what;
    EXPECT_EQ(f.error, "the downloaded archive is not a readable zip") << c.what;
    EXPECT_EQ(f.path, "") << c.what;
    EXPECT_EQ(bankfix::listTree(root()), Names{}) << c.what;
  }
  // This is the target of the "absolute name" case; it would exist if that entry had been written
  // where its name points.
  EXPECT_FALSE(std::filesystem::exists("/tmp/velmoranth-hosted-escape"));
}

TEST_F(HostedBanks, CacheRootFollowsTheDataHome) {
  // The call also creates the folder, as the next check shows.
  EXPECT_EQ(tarvo::hostedBankCacheRoot(), root());
  EXPECT_TRUE(std::filesystem::is_directory(root()));

  TempDir user;
  // A relative XDG_DATA_HOME is ignored, and the root falls back to .local/share under HOME, just
  // as when the variable is unset.
  setenv("XDG_DATA_HOME", "relative/ignored", 1);
  const char* savedHome = std::getenv("HOME");
  // The value is copied because the setenv below may invalidate the pointer that getenv returned.
  const std::string keptHome = savedHome != nullptr ? savedHome : "";
  setenv("HOME", user.path().c_str(), 1);
  EXPECT_EQ(tarvo::hostedBankCacheRoot(), user / ".local/share/Tarvo/banks");
  unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(tarvo::hostedBankCacheRoot(), user / ".local/share/Tarvo/banks");
  if (savedHome != nullptr) setenv("HOME", keptHome.c_str(), 1);

  user.write("file", std::string("x"));
  // No folder can be made beneath a regular file, so the root comes back empty, and the fetch
  // reports that instead of downloading.
  setenv("XDG_DATA_HOME", (user / "file").c_str(), 1);
  EXPECT_EQ(tarvo::hostedBankCacheRoot(), "");
  transport.body = bankfix::zip(bankEntries(""));
  EXPECT_EQ(fetch(kUrl, pinOf(transport.body)).error, "cannot create the bank cache directory");
}

TEST_F(HostedBanks, CachedFolderOfASavedStateNeedsAPin) {
  const std::string pin(64, 'a');
  // Nothing was fetched here, so the path is worked out from the pin alone and does not show that
  // the folder exists.
  EXPECT_EQ(tarvo::hostedBankCachedFolder(pin), root() + "/" + pin);
  // Stricter than the check in fetchHostedBank: upper-case digits are refused too. The last text
  // is 64 characters long, with a NUL as the final one, so length alone would let it through.
  for (const std::string& text : {std::string(64, 'A'), std::string(63, 'a'), std::string("../../etc"),
                                  std::string(), std::string(63, 'a') + "/", std::string(63, 'a') + '\0'}) {
    EXPECT_FALSE(tarvo::isHostedBankPin(text)) << text;
    EXPECT_EQ(tarvo::hostedBankCachedFolder(text), "") << text;
  }
}

// Both downloads are in flight before either is unpacked.
class MeetingTransport final : public tarvo::BankTransport {
public:
  explicit MeetingTransport(Bytes body) : body_(std::move(body)) {}
  bool get(const std::string&, std::vector<uint8_t>& out, std::string&) override {
    // Blocks until the second caller arrives. Both fetches therefore have to miss the cache and
    // reach the transport; a lone call would wait forever.
    meeting_.arrive_and_wait();
    out = body_;
    return true;
  }

private:
  Bytes body_;
  std::barrier<> meeting_{2};
};

TEST_F(HostedBanks, TwoFetchesOfOnePinKeepEachOthersWork) {
  const Bytes body = bankfix::zip(bankEntries("b/"));
  const std::string pin = pinOf(body);
  MeetingTransport meeting(body);
  Fetched results[2];
  std::thread other([&] {
    results[1].ok = tarvo::fetchHostedBank(kUrl, pin, results[1].path, results[1].error, meeting);
  });
  results[0].ok = tarvo::fetchHostedBank(kUrl, pin, results[0].path, results[0].error, meeting);
  // The join must come before the results are read, since the other thread writes results[1].
  other.join();
  for (const Fetched& f : results) {
    EXPECT_TRUE(f.ok) << f.error;
    EXPECT_EQ(f.path, root() + "/" + pin);
  }
  // Whichever fetch finishes second must still report success with the same path, and neither may
  // leave a staging folder behind.
  EXPECT_EQ(bankfix::listTree(root()), (Names{pin, pin + "/a.wav", pin + "/bank.json", pin + "/i.json"}));
  EXPECT_EQ(tarvo::loadRuntimeBank(results[0].path, 0, "").outcome, tarvo::RuntimeBankOk);
}

TEST_F(HostedBanks, FolderPickerDeclines) {
  // The path starts as "x" to show that a refusal clears it.
  std::string path = "x", error;
  EXPECT_FALSE(tarvo::pickBankFolder(path, error));
  EXPECT_EQ(path, "");
  EXPECT_EQ(error, "this build has no folder picker");
}

}  // namespace
