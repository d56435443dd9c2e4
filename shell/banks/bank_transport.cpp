/*
 * Performs one blocking HTTPS GET with libcurl and collects the answer in memory. get() uses a new
 * easy handle for each call, and appendBody() adds each received piece to the caller's vector
 * through a BodySink on get()'s stack. Once the transfer is over, get() sorts the outcome into
 * memory failure, transfer error, wrong status or success, and empties the body in the failing
 * cases.
 */
#include "shell/banks/bank_transport.h"

#include <curl/curl.h>

#include <mutex>
#include <new>

namespace tarvo {

namespace {

// These are long because curl_easy_setopt is variadic and reads its numeric options as long.
constexpr long kConnectSeconds = 30;
constexpr long kIdleSeconds = 30;
constexpr long kTotalSeconds = 300;
constexpr long kMaxRedirects = 10;

struct BodySink {
  std::vector<uint8_t>* body;
  bool outOfMemory = false;
};

size_t appendBody(char* data, size_t size, size_t count, void* context) {
  auto* sink = static_cast<BodySink*>(context);
  const size_t bytes = size * count;
  // The exception must not travel through libcurl's C code, so it is caught here and noted in the
  // flag, which get() turns into its own message.
  try {
    sink->body->insert(sink->body->end(), data, data + bytes);
  } catch (const std::bad_alloc&) {
    sink->outOfMemory = true;
    return 0;  // ends the transfer with a write error
  }
  return bytes;
}

void initialiseCurlOnce() {
  static std::once_flag once;
  // call_once makes simultaneous first callers wait until the global setup is done.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

bool CurlBankTransport::get(const std::string& url, std::vector<uint8_t>& body, std::string& error) {
  body.clear();
  error.clear();
  initialiseCurlOnce();
  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    error = "cannot start the download";
    return false;
  }
  // Starts zeroed, so an empty first byte later means that libcurl wrote no text. The buffer and
  // the sink must both outlive the transfer.
  char message[CURL_ERROR_SIZE] = {};
  BodySink sink{&body};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!settings_.caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, settings_.caFile.c_str());
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectSeconds);
  // Together with the next option: less than 1 byte per second for 30 seconds ends the transfer.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kIdleSeconds);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, kTotalSeconds);
  // Keeps libcurl from using signals for its timeouts, which would reach into the host process and
  // its other threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, message);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);

  const CURLcode code = curl_easy_perform(curl);
  long status = 0;
  // The status belongs to the handle, so it is read before the cleanup.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);

  if (code != CURLE_OK) {
    // Pieces received before the failure are dropped.
    body.clear();
    if (sink.outOfMemory) {
      error = "not enough memory for the downloaded archive";
    } else {
      error = message[0] != '\0' ? message : curl_easy_strerror(code);
    }
    return false;
  }
  if (status != 200) {
    body.clear();
    error = "HTTP " + std::to_string(status);
    return false;
  }
  return true;
}

}  // namespace tarvo
