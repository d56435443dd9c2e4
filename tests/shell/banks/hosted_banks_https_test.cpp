// The real download path: libcurl against a local HTTPS server on
// 127.0.0.1 (tests/shell/banks/https_server.py) whose certificate a
// certificate authority made by the test signed.
#include "shell/banks/bank_transport.h"
#include "shell/banks/hosted_banks.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "shell/banks/runtime_bank_loader.h"
#include "tests/shell/banks/bank_fixtures.h"

// Runs the curl transport and the hosted bank fetch against a TLS server started as a child
// process. For each test the fixture makes two authorities with openssl, packs a small bank into a
// zip, puts it in the served folder and keeps its digest as the pin. A test then starts a server
// with one authority's certificate, checks that it has a port, and fetches through a transport
// that was given the trusted authority. The environment declared here is handed on to the child.
extern char** environ;

namespace {

using bankfix::Bytes;
using bankfix::TempDir;

bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// A certificate authority and one server certificate for 127.0.0.1 signed by it.
bool makeAuthority(const TempDir& dir, const std::string& name) {
  const std::string p = dir / name;
  const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes";
  dir.write(name + "-ext.cnf", std::string("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
                                           "extendedKeyUsage=serverAuth\n"));
  // The steps depend on each other: the authority's key and certificate, then the server's key and
  // request, then the signature over that request. The chain stops at the first command that
  // fails.
  return run("openssl req -x509" + ec + " -keyout " + p + "-ca.key -out " + p + "-ca.pem -days 2 -subj '/CN=" + name +
             " test authority' -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign") &&
         run("openssl req" + ec + " -keyout " + p + "-server.key -out " + p + "-server.csr -subj /CN=127.0.0.1") &&
         run("openssl x509 -req -in " + p + "-server.csr -CA " + p + "-ca.pem -CAkey " + p + "-ca.key -CAcreateserial" +
             " -out " + p + "-server.pem -days 2 -extfile " + p + "-ext.cnf");
}

// The server script as a child process; its port read from its first line.
class LocalHttpsServer {
public:
  LocalHttpsServer(const std::string& cert, const std::string& key, const std::string& folder) {
    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output becomes the write end of the pipe, which is how its port number
    // gets back here.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string script = std::string(VELMORANTH_SOURCE_DIR) + "/tests/shell/banks/https_server.py";
    // argv needs writable char pointers, so the arguments are held in strings that outlive the
    // spawn call.
    std::string args[] = {"python3", script, cert, key, folder};
    char* argv[] = {args[0].data(), args[1].data(), args[2].data(), args[3].data(), args[4].data(), nullptr};
    // posix_spawnp returns an error number and may leave the pid unspecified, so -1 marks "no
    // child" for the read loop and the destructor.
    if (posix_spawnp(&pid_, "python3", &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write end before reading. Otherwise a child that exits without
    // printing a line would never cause end of file, and the loop below would block.
    close(out[1]);
    std::string line;
    char c;
    while (pid_ > 0 && read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    // With no line read, atoi gives 0, so port 0 means the server did not start. Tests assert a
    // port above 0 before using url().
    port_ = std::atoi(line.c_str());
  }
  ~LocalHttpsServer() {
    // The guard matters: kill with pid -1 would signal every process the user may signal. The wait
    // reaps the child after SIGTERM.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  int port() const { return port_; }
  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + "/" + path; }

private:
  pid_t pid_ = -1;
  int port_ = 0;
};

class HostedBanksHttps : public ::testing::Test {
protected:
  void SetUp() override {
    setenv("XDG_DATA_HOME", home.path().c_str(), 1);
    setenv("no_proxy", "127.0.0.1", 1);  // the test talks to 127.0.0.1 only
    setenv("NO_PROXY", "127.0.0.1", 1);
    ASSERT_TRUE(makeAuthority(pki, "trusted")) << "openssl could not make the test authority";
    ASSERT_TRUE(makeAuthority(pki, "rogue"));
    const Bytes wav = bankfix::monoWav16({100, 200, 300});
    // The bank sits in one folder, "demo", and lists only a kit, so loading it without a requested
    // id must choose from "kits".
    archive = bankfix::zip({{"demo/bank.json",
                             "{\"format\":\"tarvo-sound-pack/v1\",\"id\":\"hosted\",\"assetTable\":[{\"id\":\"a\","
                             "\"path\":\"a.wav\"}],\"kits\":[{\"id\":\"k\",\"document\":\"k.json\"}]}"},
                            {"demo/a.wav", std::string(wav.begin(), wav.end())},
                            {"demo/k.json", "{\"format\":\"tarvo-sampler-instrument/v1\",\"zones\":[{\"assetId\":\"a\"}]}"}});
    served.write("bank.zip", archive);
    // The pin covers the bytes of the zip itself, not the files unpacked from it.
    pin = tarvo::sha256Hex(archive.data(), archive.size());
  }

  tarvo::CurlBankTransport trustingTestAuthority() const {
    return tarvo::CurlBankTransport({pki / "trusted-ca.pem"});
  }

  TempDir home, pki, served;
  Bytes archive;
  std::string pin;
};

TEST_F(HostedBanksHttps, FetchesOverVerifiedHttpsAndFollowsHttpsRedirects) {
  LocalHttpsServer server(pki / "trusted-server.pem", pki / "trusted-server.key", served.path());
  ASSERT_GT(server.port(), 0);
  tarvo::CurlBankTransport transport = trustingTestAuthority();

  Bytes body;
  std::string error;
  ASSERT_TRUE(transport.get(server.url("redirect-https/bank.zip"), body, error)) << error;
  EXPECT_EQ(body, archive);

  std::string path;
  ASSERT_TRUE(tarvo::fetchHostedBank(server.url("bank.zip"), pin, path, error, transport)) << error;
  const tarvo::RuntimeBankLoad load = tarvo::loadRuntimeBank(path, 0, "");
  EXPECT_EQ(load.outcome, tarvo::RuntimeBankOk) << load.error;
  EXPECT_EQ(load.bank.instrumentList, "kits");
}

TEST_F(HostedBanksHttps, StatusesOtherThan200AreErrors) {
  LocalHttpsServer server(pki / "trusted-server.pem", pki / "trusted-server.key", served.path());
  ASSERT_GT(server.port(), 0);
  tarvo::CurlBankTransport transport = trustingTestAuthority();
  std::string path, error;
  // The transport's error text comes through fetchHostedBank unchanged.
  EXPECT_FALSE(tarvo::fetchHostedBank(server.url("missing.zip"), pin, path, error, transport));
  EXPECT_EQ(error, "HTTP 404");
  Bytes body;
  EXPECT_FALSE(transport.get(server.url("status/500"), body, error));
  EXPECT_EQ(error, "HTTP 500");
  EXPECT_TRUE(body.empty());
}

TEST_F(HostedBanksHttps, RefusesPlainHttpAndUntrustedCertificates) {
  LocalHttpsServer server(pki / "trusted-server.pem", pki / "trusted-server.key", served.path());
  LocalHttpsServer rogue(pki / "rogue-server.pem", pki / "rogue-server.key", served.path());
  ASSERT_GT(server.port(), 0);
  ASSERT_GT(rogue.port(), 0);
  tarvo::CurlBankTransport transport = trustingTestAuthority();
  Bytes body;
  std::string error;

  EXPECT_FALSE(transport.get(rogue.url("bank.zip"), body, error));
  EXPECT_NE(error.find("certificate"), std::string::npos) << error;
  EXPECT_TRUE(body.empty());

  // The system's authorities do not know the test's either.
  tarvo::CurlBankTransport systemTrust;
  EXPECT_FALSE(systemTrust.get(server.url("bank.zip"), body, error));

  EXPECT_FALSE(transport.get(server.url("redirect-http/bank.zip"), body, error));
  EXPECT_NE(error.find("http"), std::string::npos) << error;
  // This goes to the transport directly, so the scheme check in fetchHostedBank plays no part in
  // the refusal.
  EXPECT_FALSE(transport.get("http://127.0.0.1:" + std::to_string(server.port()) + "/bank.zip", body, error));

  std::string path;
  EXPECT_FALSE(tarvo::fetchHostedBank(server.url("redirect-http/bank.zip"), pin, path, error, transport));
  EXPECT_EQ(path, "");
  EXPECT_FALSE(tarvo::fetchHostedBank(rogue.url("bank.zip"), pin, path, error, transport));
  // After both failed fetches the cache holds neither a bank nor a staging folder.
  EXPECT_EQ(bankfix::listTree(home / "Tarvo/banks"), std::vector<std::string>{});
}

}  // namespace
