#pragma once

// Xlib's error handlers are process-wide: the host's own display connections share them with the framework's.
// The library puts in handlers that chain: an error on the framework's display is ignored (a window made under
// a bare X server meets atoms no window manager made), any other goes to the handler that was there before,
// and so does a broken connection of the host's. At the framework's end the previous handlers go back, or,
// when someone put in a handler after ours (and may pass errors on to it), ours stay in place passing
// everything on and the library stays loaded.
//
// A fork waits, within a bound, until no thread of ours holds the framework's display, and holds it itself across
// the fork: a child would otherwise find it held for good by a thread it does not have, and the GL library's end
// in the child, which lets go of that display, would wait for ever.
//
// A broken connection of the framework's display (the client killed, the server gone) does not end the host's
// process: the display's own exit handler lets our windows go, and no window is made on it again; a framework
// started later makes a new connection.

namespace vexley::AAXClasses::xerrors
{
/** Before the framework's first window: puts in the handlers (once for the framework's life) and makes the
    framework's display, whose errors they then ignore, and which forks from then on find free. Message thread, or
    a thread that holds the message manager's lock (a toast's), which keeps the message thread out meanwhile. */
void beforeTheFirstWindow();

/** After the framework has shut down (its display closed): takes the handlers out, as said above. Message
    thread. */
void afterTheFramework();

/** True once the framework's display lost its connection, until the framework ends: no window may be made then.
    Any thread. */
bool isConnectionLost() noexcept;
} // namespace vexley::AAXClasses::xerrors
