// The interface through which the editor reaches the controller: page
// messages in, the sink for the controller's answers, and the editor's
// lifecycle events.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace tarvo {

class BridgeHost {
public:
  using Sink = std::function<void(const std::string& json)>;

  virtual ~BridgeHost() = default;
  // One page message as UTF-8 bytes (no terminator required).
  virtual void handleBridgeMessage(const char* data, size_t size) = 0;
  // Taken over by value; an empty function removes the sink.
  virtual void setBridgeSink(Sink sink) = 0;
  virtual void onEditorOpened() = 0;
  virtual void onEditorClosed() = 0;
  // reason may be null.
  virtual void onEditorError(const char* reason) = 0;
};

}  // namespace tarvo
