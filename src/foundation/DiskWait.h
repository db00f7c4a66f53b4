#pragma once

// The time our threads wait for the disk, and the end's clock that leaves it out.
//
// The end waits for the user's files to reach the disk: each goes through an fsync before it replaces the old one
// (or a whole folder through a syncfs), and until that returns the file on the disk is the old one. On a disk other
// programs keep busy one such wait alone can last seconds. The end's budgets are for our own work: counted on the
// end's clock, which stands still while a thread of ours waits for the disk, a slow disk makes the end wait for
// the writes it has under way instead of giving up on them (and on the threads doing them). A disk that never
// answers still holds the end no more than `longestStandStillMs` beyond its budgets.
//
// Threads: any. `endsNow` and `msUntil` take no lock and may be called in a signal's handler.

#include <chrono>

namespace vexley::diskwait
{
/** While one lives, the thread that made it waits for the disk: around a call that forces written data to it. */
class Waiting
{
public:
    Waiting() noexcept;
    ~Waiting();
    Waiting (const Waiting&) = delete;
    Waiting& operator= (const Waiting&) = delete;
};

/** The end's clock stands still from here on while a thread of ours waits for the disk (only the first call
    counts). */
void theEndBegins() noexcept;

/** The most the end's clock stands still in all: a disk that never answers holds the end this much longer. */
constexpr int longestStandStillMs = 15000;

/** The end's clock: the steady clock, less the time a thread of ours waited for the disk once the end began (up
    to `longestStandStillMs`). Before the end, the steady clock itself. */
std::chrono::steady_clock::time_point endsNow() noexcept;

/** The milliseconds from now until `end` on the end's clock, none when it has passed. */
int msUntil (std::chrono::steady_clock::time_point end) noexcept;
} // namespace vexley::diskwait
