#pragma once

// The user's files are written soon after they change, not only when their owner goes: a host may end its
// process in a way that runs no destructor and no exit handler (a second signal, SIGKILL, a crash elsewhere),
// and then only the last moments are lost. The files are shared: two copies of the bundle in one process, or
// two host processes with one user folder, write the same files. A write therefore merges: it keeps what the
// others wrote since this writer last read or wrote the file.

#include "foundation/ValueTreeReader.h"

#include <juce_data_structures/juce_data_structures.h>

#include <atomic>
#include <functional>
#include <mutex>

namespace vexley
{
/** Three-way merge of a stored tree. `base`: the file as this writer last read or wrote it; `ours`: what the
    writer holds now; `theirs`: the file as it is now. Where ours differs from base, ours wins (a property or a
    child added, changed or removed); everywhere else theirs stands. Children are matched by their type and the
    first of "path", "id" and "name" they carry; else by the type alone where their tree has one child of it;
    else by their whole content. An invalid base counts as an empty tree; an invalid theirs (no file, or one
    that cannot be read) gives ours. Any thread. */
juce::ValueTree mergeStoredChanges (const juce::ValueTree& base, const juce::ValueTree& ours, const juce::ValueTree& theirs);

/** Where a file that is a symbolic link leads, through every link on the way (one whose target is yet to be
    made leads where it would be made); the file itself when it is none. A user who keeps a file elsewhere
    links it: a writer replaces what this gives, so the link stays. Still a link when the links go round in a
    circle. The targets' bytes are kept: a name that is not UTF-8 is given as textOfNativeName's text (hand it
    to the system with nativeNameOfText). Any thread. */
juce::File whereLinksLead (const juce::File& file);

/** Whether file is a link that leads to something other than a regular file (a pipe, a device, a folder), or
    round in a circle of links: the link's owner put it there, and no writer replaces it. Any thread. */
bool linkLeadsToNoFile (const juce::File& file);
/** The same, with where its links lead (whereLinksLead) already known. */
bool linkLeadsToNoFile (const juce::File& file, const juce::File& end);

/** One value-tree file that others write too. It remembers what the file held as this writer last read or
    wrote it; a write merges what changed since into the file as it is then (mergeStoredChanges). Writers in
    every process take the folder's lock around the read, merge and write, so no two merge at once. A write in a
    WriteSoon round that finds the lock held for a fifth of a second writes nothing and leaves the change
    pending for the next round; any other write (the end's) waits up to two seconds, then goes on without it. A file system that keeps
    no locks (NFS without its lock service) is written without them, said once in the log.
    A file that is a symbolic link (or lies in a linked folder) is written where the link leads at that write,
    atomically there; the link stays. It is given as named, its links unresolved: a user may point them
    elsewhere, or move the file and link it again, while the program runs. A link that leads to no file
    (linkLeadsToNoFile), or round in a circle of links, is not written through: what it leads to is left as it
    is, and the owner keeps its change (isWaitingForAFile).
    Threads: one at a time (the owner's thread or lock). */
class SharedTreeFile
{
public:
    /** Reads the file as it stands (within the owner's limits): an invalid tree when it is missing or unreadable. */
    using Reader = std::function<juce::ValueTree (const juce::File&)>;

    /** What the owner settles itself in a merged tree before it is written, given the base, ours and theirs it
        was merged from (as mergeStoredChanges has them): what it never stores taken out, a part it keeps whole
        taken from one side. */
    using Settle = std::function<void (juce::ValueTree& merged, const juce::ValueTree& base, const juce::ValueTree& ours,
                                       const juce::ValueTree& theirs)>;

    /** `limits` and `maxFileSize`: what the reader takes, so that nothing is written it would refuse. `settle`
        (optional) runs on every tree that is written: a file that holds what it takes out (an older version wrote
        it) is written without it, even when it holds nothing else that differs. */
    SharedTreeFile (juce::File file, Reader read, int mode, const ValueTreeLimits& limits = valueTreeFileLimits,
                    juce::int64 maxFileSize = defaultMaxValueTreeFileSize, Settle settle = {});

    /** What the file held when the owner read it: the base of the next write. */
    void setBase (const juce::ValueTree& asRead);

    /** Writes `ours` merged with the file as it is now, atomically. A file that ends up holding what it held is
        not written. False when the write failed or the reader would refuse the result (the file keeps what it
        held; whyNot, when given, says why), or when a round found the folder locked (isWaitingForLock). */
    bool write (const juce::ValueTree& ours, juce::String* whyNot = nullptr);

    /** Whether the last write wrote nothing because another writer held the folder's lock: no failure to
        tell; the round's writer is pending again and tries it at its next round. */
    bool isWaitingForLock() const noexcept { return waitingForLock; }

    /** Whether the last write wrote nothing because the file is a link that leads to no file, or round in a
        circle: the owner keeps the change for a write once the link leads to a file, or nowhere. */
    bool isWaitingForAFile() const noexcept { return waitingForFile; }

    const juce::File& getFile() const noexcept { return file; }

private:
    juce::File file;
    Reader read;
    int mode;
    ValueTreeLimits limits;
    juce::int64 maxFileSize;
    Settle settle;
    juce::ValueTree base;
    bool waitingForLock = false;
    bool waitingForFile = false;
};

/** Runs an owner's write about a second after what it writes changed, on the message thread, once for all the
    changes of that second. `changed` may come from any thread, the audio thread too (it only sets a flag).
    The owner's destructor and the library's end call `writeNow` for what is still pending. Writes of one
    writer never overlap; going, it waits for its write under way.
    A writer that `looksEveryTime` runs its write on every round whether told or not (for an owner whose parts
    tell nobody when they change: the write compares and writes only what differs).
    Threads: made, destroyed and `writeNow` on any thread; the write on the message thread, or where writeNow
    is called. */
class WriteSoon
{
public:
    explicit WriteSoon (std::function<void()> write, bool looksEveryTime = false);
    ~WriteSoon();

    WriteSoon (const WriteSoon&) = delete;
    WriteSoon& operator= (const WriteSoon&) = delete;

    /** Lock-free; allocates nothing. */
    void changed() noexcept { pending.store (true, std::memory_order_release); }

    /** Whether a change waits for its write. */
    bool isPending() const noexcept { return pending.load (std::memory_order_acquire); }

    /** Writes now when a change is pending (or always, for one that looks every time); waits for a write of its
        own under way first. */
    void writeNow();

    /** From now on writes nothing; waits for a write under way. For an owner that begins to go while it is
        still registered (its parts go first). */
    void stop();

    /** How long after a change it is written, at most (the rounds' interval). */
    static constexpr int intervalMs = 1000;

    /** What a round runs (for a program that drives rounds of its own): writes when a change is pending (or
        always, for one that looks every time), unless a write of its own is under way elsewhere. A shared
        file that finds its folder locked makes it pending again. */
    void writeIfDue();

private:
    friend struct WriteSoonRounds;

    std::function<void()> write;
    const bool looksEveryTime;
    std::atomic<bool> pending { false };
    std::atomic<bool> stopped { false };
    std::mutex writing;
};
} // namespace vexley
