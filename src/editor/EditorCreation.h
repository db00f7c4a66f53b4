#pragma once

// Opening the product's window: its colour scheme, its view in the plug-in window, and the usage report that
// the first window of a process sends to the maker's service.

namespace vexley::usage
{
/** Queues "/usage/start_session/" on a self-deleting adaptor the first time it is called in a process with
    the service enabled; returns whether it queued it. The adaptor exists only when a report goes out.
    Message thread. */
bool reportSessionOnce();

/** Lets the next call report again (tests). */
void resetForTests();
} // namespace vexley::usage
