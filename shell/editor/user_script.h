// The script that runs at the start of every main-frame document of the
// editor's page and defines window.tarvoHost.
#pragma once

namespace tarvo {

// postMessage(message) sends JSON.stringify(message) to the native handler
// "tarvo"; onMessage(handler) adds a handler (there is no removal);
// _deliver(message) calls every handler in order, reporting a handler's
// exception with console.error and going on with the next. When
// window.tarvoHost already exists the script leaves it alone.
extern const char* const kTarvoHostUserScript;

}  // namespace tarvo
