#pragma once

// A host may cancel a thread of its own (pthread_cancel) while that thread is inside one of our calls. The C
// library then ends the thread by a forced unwind: an exception of its own that runs every destructor on the
// way out, and must go on to the thread's start; a `catch (...)` that swallows it ends the process ("exception
// not rethrown"). So every catch-all on a path a host's thread can take lets it through first, and what it
// passes is left whole by destructors (locks, counts, a call handed to the message thread). Where a step must
// run to its end (a destructor that waits, a call into code that may not unwind), the cancellation is held off
// meanwhile: it then acts at the thread's next cancellation point, in the host's code.
//
// Threads: any.

#include <cxxabi.h>
#include <pthread.h>

namespace vexley
{
/** The first statement of a `catch (...)`: a thread's cancellation goes on; any other exception stays caught.
    The forced unwind carries no object, so the clause that names it binds a null reference by design: the
    undefined-behaviour sanitizer's null check is off here alone. */
__attribute__ ((no_sanitize ("null"))) inline void letCancellationThrough()
{
    try
    {
        throw;
    }
    catch (const abi::__forced_unwind&)
    {
        throw;
    }
    catch (...)
    {
    }
}

/** While it lives, the calling thread is not cancelled: a request meanwhile acts at its next cancellation point
    after. Restores what the caller had set. */
class CancellationHeld
{
public:
    CancellationHeld() noexcept { pthread_setcancelstate (PTHREAD_CANCEL_DISABLE, &previous); }
    ~CancellationHeld() { pthread_setcancelstate (previous, nullptr); }

    CancellationHeld (const CancellationHeld&) = delete;
    CancellationHeld& operator= (const CancellationHeld&) = delete;

private:
    int previous = PTHREAD_CANCEL_ENABLE;
};
} // namespace vexley
