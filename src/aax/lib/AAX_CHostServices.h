#pragma once
// Trace output and assertion reports towards the host, through the one process-wide host-services wrapper.

#include "aax/lib/AAX_IHostWrappers.h"

/** The host-services wrapper of this bundle: set by the start-up entry point, cleared at shut-down.
    Null means no host services: traces and reports go nowhere. Written only by the entry points. */
extern AAX_IHostServices* sHostServices;

// Any thread; reads sHostServices without a lock (it changes only at start-up and shut-down).
class AAX_CHostServices
{
public:
    /** Formats printf-style into 512 bytes (longer text is cut to 511 characters) and hands it to the host. */
    static void Trace (AAX_ETracePriorityHost priority, const char* format, ...)
#if defined(__GNUC__)
        __attribute__ ((format (printf, 2, 3)))
#endif
        ;

    /** Reports a failed check with file, line and expression; the operation goes on. */
    static AAX_Result HandleAssertFailure (const char* file, int32_t line, const char* expression, int32_t flags = 1);
};
