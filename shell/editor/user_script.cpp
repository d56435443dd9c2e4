/*
 * Holds the source text of the page script that sets up window.tarvoHost, as one constant.
 */
#include "shell/editor/user_script.h"

namespace tarvo {

// JSON.stringify returns undefined for undefined or a function; the text "null" is posted then, so
// the handler always receives a string.
const char* const kTarvoHostUserScript = R"JS((function () {
  if (window.tarvoHost) return;
  var handlers = [];
  var channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tarvo;
  window.tarvoHost = {
    postMessage: function (message) {
      var text = JSON.stringify(message);
      if (typeof text !== "string") text = "null";
      channel.postMessage(text);
    },
    onMessage: function (handler) {
      handlers.push(handler);
    },
    _deliver: function (message) {
      for (var i = 0; i < handlers.length; i++) {
        try {
          handlers[i](message);
        } catch (e) {
          console.error(e);
        }
      }
    }
  };
})();
)JS";

}  // namespace tarvo
