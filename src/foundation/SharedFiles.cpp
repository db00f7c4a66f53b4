#include "foundation/SharedFiles.h"

#include "foundation/DamagedFiles.h"
#include "foundation/FileNameText.h"
#include "foundation/RegularFiles.h"
#include "foundation/ValueTreeReader.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vexley
{
namespace
{
const juce::Identifier keyProperties[] { "path", "id", "name" };

juce::String contentOf (const juce::ValueTree& tree)
{
    juce::MemoryOutputStream out;
    tree.writeToStream (out);
    return out.getMemoryBlock().toBase64Encoding();
}

struct KeyedChildren
{
    std::vector<std::pair<juce::String, juce::ValueTree>> inOrder;
    std::unordered_map<juce::String, juce::ValueTree> byKey;
    std::unordered_set<juce::String> byTypeAlone; // a kind of child the tree has one of, without a key

    const juce::ValueTree* find (const juce::String& key) const
    {
        const auto found = byKey.find (key);
        return found != byKey.end() ? &found->second : nullptr;
    }
};

KeyedChildren keyedChildren (const juce::ValueTree& tree)
{
    KeyedChildren keyed;
    if (! tree.isValid())
        return keyed;

    std::unordered_map<juce::String, int> ofType, seen;
    for (const auto& child : tree)
        ++ofType[child.getType().toString()];

    for (const auto& child : tree)
    {
        auto key = child.getType().toString();
        bool named = false;
        for (const auto& property : keyProperties)
        {
            if (child.hasProperty (property))
            {
                key << "\n"
                    << property.toString() << "=" << child[property].toString();
                named = true;
                break;
            }
        }
        if (! named && ofType[child.getType().toString()] > 1)
            key << "\n"
                << contentOf (child);
        else if (! named)
            keyed.byTypeAlone.insert (key);
        if (const int before = seen[key]++; before > 0)
            key << "\n#" << before;
        keyed.inOrder.emplace_back (key, child);
        keyed.byKey.emplace (key, child);
    }
    return keyed;
}

bool sameProperty (const juce::ValueTree& a, const juce::ValueTree& b, const juce::Identifier& name)
{
    return a.hasProperty (name) == b.hasProperty (name) && (! a.hasProperty (name) || a[name] == b[name]);
}

// The writer whose round runs on this thread: a write of its that finds the folder locked is left to the next round.
thread_local WriteSoon* roundOnThisThread = nullptr;

struct RoundOnThisThread
{
    explicit RoundOnThisThread (WriteSoon* writer) : before (roundOnThisThread) { roundOnThisThread = writer; }
    ~RoundOnThisThread() { roundOnThisThread = before; }
    RoundOnThisThread (const RoundOnThisThread&) = delete;
    RoundOnThisThread& operator= (const RoundOnThisThread&) = delete;
    WriteSoon* const before;
};

/** Holds a folder's lock (flock on the folder itself, which every process that writes into it takes), waited
    for a while: a writer stuck elsewhere does not stop this one for ever. A file system that keeps no locks
    is written without them at once. */
class FolderLock
{
public:
    FolderLock (const juce::File& folder, int waitMs)
        : fd (::open (nativeNameOfText (folder.getFullPathName()).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        const auto giveUpAt = std::chrono::steady_clock::now() + std::chrono::milliseconds (waitMs);
        while (fd >= 0)
        {
            if (::flock (fd, LOCK_EX | LOCK_NB) == 0)
            {
                locked = true;
                return;
            }
            const int error = errno;
            if (error == EINTR)
                continue;
            if (error != EWOULDBLOCK)
            {
                if (refusesLocks (error))
                    tellLocksRefused (folder, error);
                return;
            }
            if (std::chrono::steady_clock::now() >= giveUpAt)
            {
                busy = true;
                return;
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
    }

    ~FolderLock()
    {
        if (locked)
            ::flock (fd, LOCK_UN);
        if (fd >= 0)
            ::close (fd);
    }

    FolderLock (const FolderLock&) = delete;
    FolderLock& operator= (const FolderLock&) = delete;

    /** Another writer held it all the while. */
    bool isBusy() const noexcept { return busy; }

    // The end's last write waits this long before it goes on without the lock.
    static constexpr int lastWriteWaitMs = 2000;
    // A round, on the message thread, waits far less than its interval: one that waited longer would be due
    // again at once, and the message loop would run nothing but rounds while another writer holds the lock.
    static constexpr int roundWaitMs = 200;

private:
    static void tellLocksRefused (const juce::File& folder, int error)
    {
        static std::atomic<bool> told { false };
        if (! told.exchange (true))
            juce::Logger::writeToLog ("The file system of \"" + folder.getFullPathName() + "\" keeps no file locks ("
                                      + juce::String (std::strerror (error))
                                      + "): shared files are written without them, and two programs writing one at the same moment may lose a change");
    }

    int fd = -1;
    bool locked = false, busy = false;
};

bool isLink (const juce::File& file)
{
    struct stat info
    {
    };
    return ::lstat (nativeNameOfText (file.getFullPathName()).c_str(), &info) == 0 && S_ISLNK (info.st_mode);
}

bool isSomethingButAFile (const juce::File& file)
{
    struct stat info
    {
    };
    return ::stat (nativeNameOfText (file.getFullPathName()).c_str(), &info) == 0 && ! S_ISREG (info.st_mode);
}
} // namespace

juce::ValueTree mergeStoredChanges (const juce::ValueTree& base, const juce::ValueTree& ours, const juce::ValueTree& theirs)
{
    if (! theirs.isValid())
        return ours.createCopy();
    if (! ours.isValid() || ours.isEquivalentTo (base))
        return theirs.createCopy();
    if (theirs.isEquivalentTo (base) || theirs.isEquivalentTo (ours))
        return ours.createCopy();

    // Both changed it: theirs, with our changes made to it.
    juce::ValueTree merged (ours.getType());
    merged.copyPropertiesFrom (theirs, nullptr);
    for (int i = 0; i < ours.getNumProperties(); ++i)
        if (const auto name = ours.getPropertyName (i); ! sameProperty (base, ours, name))
            merged.setProperty (name, ours[name], nullptr);
    for (int i = 0; base.isValid() && i < base.getNumProperties(); ++i)
        if (const auto name = base.getPropertyName (i); ! ours.hasProperty (name))
            merged.removeProperty (name, nullptr);

    const auto b = keyedChildren (base), o = keyedChildren (ours), t = keyedChildren (theirs);
    for (const auto& [key, theirsChild] : t.inOrder)
    {
        const auto* baseChild = b.find (key);
        if (const auto* oursChild = o.find (key))
        {
            // Each side added one entry of a kind the base lacked (a first mapping on each): told apart by content
            // alone, both stay. A list each side made (it holds entries of its own) is one list: merged.
            const bool lists = oursChild->getNumChildren() > 0 || theirsChild.getNumChildren() > 0;
            if (baseChild == nullptr && ! lists && o.byTypeAlone.count (key) != 0 && ! oursChild->isEquivalentTo (theirsChild))
            {
                merged.appendChild (theirsChild.createCopy(), nullptr);
                merged.appendChild (oursChild->createCopy(), nullptr);
            }
            else
            {
                merged.appendChild (mergeStoredChanges (baseChild != nullptr ? *baseChild : juce::ValueTree(), *oursChild, theirsChild), nullptr);
            }
        }
        else if (baseChild == nullptr || ! theirsChild.isEquivalentTo (*baseChild))
            merged.appendChild (theirsChild.createCopy(), nullptr); // theirs added or changed it: it stays
        // else we removed it
    }
    for (const auto& [key, oursChild] : o.inOrder)
    {
        if (t.find (key) != nullptr)
            continue;
        const auto* baseChild = b.find (key);
        if (baseChild == nullptr || ! oursChild.isEquivalentTo (*baseChild))
            merged.appendChild (oursChild.createCopy(), nullptr); // we added or changed it
        // else they removed it
    }
    return merged;
}

juce::File whereLinksLead (const juce::File& file)
{
    auto current = file;
    for (int hop = 0; hop < 40; ++hop)
    {
        char target[PATH_MAX];
        const auto length = ::readlink (nativeNameOfText (current.getFullPathName()).c_str(), target, sizeof (target));
        if (length <= 0 || (size_t) length >= sizeof (target))
            return current;

        // A relative link counts from the real folder that holds it, as the system reads it. The names are
        // joined as text: the framework would read a name such as "~x" as a home folder. A target is bytes,
        // kept as such (textOfNativeName): a folder named in another encoding is still the one written.
        const auto pointsTo = textOfNativeName ({ target, (size_t) length });
        if (pointsTo.startsWithChar ('/'))
        {
            current = juce::File (pointsTo);
            continue;
        }
        auto from = current.getParentDirectory().getFullPathName();
        if (char* real = ::realpath (nativeNameOfText (from).c_str(), nullptr))
        {
            from = textOfNativeName (real);
            std::free (real);
        }
        current = juce::File (from.trimCharactersAtEnd ("/") + "/" + pointsTo);
    }
    return current;
}

bool linkLeadsToNoFile (const juce::File& file)
{
    return linkLeadsToNoFile (file, whereLinksLead (file));
}

bool linkLeadsToNoFile (const juce::File& file, const juce::File& end)
{
    return isLink (end) || (end != file && isSomethingButAFile (end));
}

//==============================================================================
SharedTreeFile::SharedTreeFile (juce::File f, Reader r, int m, const ValueTreeLimits& l, juce::int64 maxSize, Settle s)
    : file (std::move (f)), read (std::move (r)), mode (m), limits (l), maxFileSize (maxSize), settle (std::move (s))
{
}

void SharedTreeFile::setBase (const juce::ValueTree& asRead)
{
    base = asRead.createCopy();
}

bool SharedTreeFile::write (const juce::ValueTree& ours, juce::String* whyNot)
{
    waitingForLock = waitingForFile = false;
    if (whyNot != nullptr)
        whyNot->clear();

    // A user who keeps the file elsewhere: it is written where the link leads, and the link stays. A rename
    // would put a file in place of the user's pipe, device or folder there, or of a link in a circle of links:
    // it is left as it is, and the owner keeps the change for a write once the link leads to a file.
    const auto target = whereLinksLead (file);
    if (linkLeadsToNoFile (file, target))
    {
        waitingForFile = true;
        return false;
    }
    const auto folder = target.getParentDirectory();
    if (std::error_code error; ! std::filesystem::is_directory (nativePath (folder), error)
                               && ! std::filesystem::create_directories (nativePath (folder), error))
        return false;

    const FolderLock lock (folder, roundOnThisThread != nullptr ? FolderLock::roundWaitMs : FolderLock::lastWriteWaitMs);
    if (lock.isBusy() && roundOnThisThread != nullptr)
    {
        // Merged without the lock, the write could replace what the holder writes this moment, and the next
        // merge would take its entries for removed: the next round tries again.
        waitingForLock = true;
        roundOnThisThread->changed();
        if (whyNot != nullptr)
            *whyNot = "another program was writing it; it is tried again in a moment";
        return false;
    }

    const auto theirs = existsAsNonFolder (target) ? read (target) : juce::ValueTree();
    auto merged = mergeStoredChanges (base, ours, theirs);
    if (settle != nullptr)
        settle (merged, base, ours, theirs);
    if ((theirs.isValid() && merged.isEquivalentTo (theirs)) || writeValueTreeAtomically (target, merged, mode, limits, maxFileSize, whyNot))
    {
        base = ours.createCopy();
        forgetFailedSave (file); // failures are told by the name the owner gives, a link's too
        return true;
    }
    return false;
}

//==============================================================================
/** The rounds of every writer: one timer on the message thread. A round runs each writer's write with the
    list's lock released (a write may wait for a lock whose holder is making or destroying a writer); a writer
    that goes waits while the round is at it. */
struct WriteSoonRounds final : private juce::Timer
{
    static WriteSoonRounds* get()
    {
        static WriteSoonRounds rounds;
        return gone.load() ? nullptr : &rounds;
    }

    ~WriteSoonRounds() override
    {
        gone = true;
        stopTimer();
    }

    void add (WriteSoon* writer)
    {
        const std::lock_guard<std::mutex> guard (lock);
        writers.push_back (writer);
        if (writers.size() == 1)
            startTimer (WriteSoon::intervalMs);
    }

    void remove (WriteSoon* writer)
    {
        std::unique_lock<std::mutex> guard (lock);
        writers.erase (std::remove (writers.begin(), writers.end(), writer), writers.end());
        if (writers.empty())
            stopTimer();
        // Waited for unless this thread is the round's (a write that lets its owner go).
        roundDone.wait (guard, [&] { return atWork != writer || juce::MessageManager::existsAndIsCurrentThread(); });
    }

    void timerCallback() override
    {
        std::vector<WriteSoon*> round;
        {
            const std::lock_guard<std::mutex> guard (lock);
            round = writers;
        }
        for (auto* writer : round)
        {
            {
                const std::lock_guard<std::mutex> guard (lock);
                if (std::find (writers.begin(), writers.end(), writer) == writers.end())
                    continue;
                atWork = writer;
            }
            writer->writeIfDue();
            {
                const std::lock_guard<std::mutex> guard (lock);
                atWork = nullptr;
            }
            roundDone.notify_all();
        }
    }

    static inline std::atomic<bool> gone { false };
    std::mutex lock;
    std::condition_variable roundDone;
    std::vector<WriteSoon*> writers;
    WriteSoon* atWork = nullptr;
};

WriteSoon::WriteSoon (std::function<void()> writeFn, bool looks) : write (std::move (writeFn)), looksEveryTime (looks)
{
    if (auto* rounds = WriteSoonRounds::get())
        rounds->add (this);
}

WriteSoon::~WriteSoon()
{
    if (auto* rounds = WriteSoonRounds::get())
        rounds->remove (this);
    const std::lock_guard<std::mutex> guard (writing); // a writeNow under way elsewhere
}

void WriteSoon::writeNow()
{
    const std::lock_guard<std::mutex> guard (writing);
    // The last chance (the end): a folder locked past the wait is written all the same.
    const RoundOnThisThread noRound (nullptr);
    if (! stopped && (pending.exchange (false) || looksEveryTime))
        write();
}

void WriteSoon::writeIfDue()
{
    const std::unique_lock<std::mutex> guard (writing, std::try_to_lock);
    const RoundOnThisThread round (this);
    if (guard.owns_lock() && ! stopped && (pending.exchange (false) || looksEveryTime))
        write();
}

void WriteSoon::stop()
{
    stopped = true;
    const std::lock_guard<std::mutex> guard (writing);
}
} // namespace vexley
