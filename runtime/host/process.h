// The process surface of the host library.
#pragma once

extern "C" {

// Releases the cached process values and forgets them, so that the next use
// builds them again. Run by the library reset.
void vdr_lib_session_cleanup(void);

}  // extern "C"
