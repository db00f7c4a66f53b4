#pragma once

// The process's exit handlers as the C library keeps them, counted by the module that registered them: the
// quit host defines (and exports) the C library's registration and finalisation, so that every module's call
// reaches its count first and then the C library. A handler that a module registers by the C library's own
// address (looked up in it) passes by uncounted, but for the memory it takes: the heap is counted too.

#include <cstddef>
#include <string>

namespace vexley::quithost
{
/** The exit handlers registered and not yet run by an unloading: "<total> (<module>=<count> ...)". */
std::string liveExitHandlers();

/** The exit handlers that the module of this file name (without its folder) has registered, run or not. Asks
    nothing of the loader: a thread may ask while another loads a library. */
int exitHandlersRegisteredBy (const char* fileName);

/** The heap in use, in bytes (the sanitizer's count in a sanitizer build). */
size_t heapInUse();
} // namespace vexley::quithost
