#include "foundation/SharedFiles.h"

#include "foundation/ValueTreeReader.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <condition_variable>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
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

/** Holds a folder's lock (flock on the folder itself, which every process that writes into it takes), waited
    for a while: a writer stuck elsewhere does not stop this one. */
class FolderLock
{
public:
    explicit FolderLock (const juce::File& folder)
        : fd (::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        for (int waited = 0; fd >= 0 && waited < 2000; waited += 5)
        {
            if (::flock (fd, LOCK_EX | LOCK_NB) == 0)
            {
                locked = true;
                break;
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

private:
    int fd = -1;
    bool locked = false;
};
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

//==============================================================================
SharedTreeFile::SharedTreeFile (juce::File f, Reader r, int m, const ValueTreeLimits& l, juce::int64 maxSize)
    : file (std::move (f)), read (std::move (r)), mode (m), limits (l), maxFileSize (maxSize)
{
}

void SharedTreeFile::setBase (const juce::ValueTree& asRead)
{
    base = asRead.createCopy();
}

bool SharedTreeFile::write (const juce::ValueTree& ours, juce::String* whyNot)
{
    const auto folder = file.getParentDirectory();
    if (! folder.isDirectory() && ! folder.createDirectory())
        return false;

    const FolderLock lock (folder);
    const auto theirs = file.existsAsFile() ? read (file) : juce::ValueTree();
    const auto merged = mergeStoredChanges (base, ours, theirs);
    if ((theirs.isValid() && merged.isEquivalentTo (theirs)) || writeValueTreeAtomically (file, merged, mode, limits, maxFileSize, whyNot))
    {
        base = ours.createCopy();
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
    if (! stopped && (pending.exchange (false) || looksEveryTime))
        write();
}

void WriteSoon::writeIfDue()
{
    const std::unique_lock<std::mutex> guard (writing, std::try_to_lock);
    if (guard.owns_lock() && ! stopped && (pending.exchange (false) || looksEveryTime))
        write();
}

void WriteSoon::stop()
{
    stopped = true;
    const std::lock_guard<std::mutex> guard (writing);
}
} // namespace vexley
