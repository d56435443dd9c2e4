// BridgeHost: what the editor side (the web view's message handler, or a
// diagnostic client in the same process) sees of the controller. Page
// messages go in through handleBridgeMessage; the controller's answers go
// out through the one sink the editor installs.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace tarvo {

// Receives the JSON text of one message for the page.
using BridgeSink = std::function<void(const std::string& json)>;

class BridgeHost {
public:
  virtual ~BridgeHost() = default;
  // One page message: UTF-8 bytes and their count, no terminator needed.
  virtual void handleBridgeMessage(const char* data, size_t size) = 0;
  // Taken over by value; an empty function removes the sink.
  virtual void setBridgeSink(BridgeSink sink) = 0;
  virtual void onEditorOpened() = 0;
  virtual void onEditorClosed() = 0;
  // `reason` may be null.
  virtual void onEditorError(const char* reason) = 0;
};

}  // namespace tarvo
