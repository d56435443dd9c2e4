// How a hosted bank's archive is downloaded: one blocking GET behind a small
// interface, so that tests can hand in bodies, statuses and errors.
//
// The real transport is libcurl: HTTPS only, for the request and for every
// redirect; peer and host verification always on; 30 s to connect, 30 s
// without data and 300 s in all. The calling thread (the host's main
// thread) blocks for the whole transfer.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tarvo {

class BankTransport {
public:
  virtual ~BankTransport() = default;
  // True with the body of a 200 answer (possibly empty). False with the
  // error text: the transfer's own error, or "HTTP " + the status for any
  // other status.
  virtual bool get(const std::string& url, std::vector<uint8_t>& body, std::string& error) = 0;
};

class CurlBankTransport final : public BankTransport {
public:
  struct Settings {
    // Test only: a file of certificate authorities to trust instead of the
    // system's. Verification stays on either way.
    std::string caFile;
  };

  CurlBankTransport() = default;
  explicit CurlBankTransport(Settings settings) : settings_(std::move(settings)) {}

  bool get(const std::string& url, std::vector<uint8_t>& body, std::string& error) override;

private:
  Settings settings_;
};

}  // namespace tarvo
