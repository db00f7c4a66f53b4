#include "foundation/WindowRegistry.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace vexley::windows
{
namespace
{
using Record = std::pair<juce::Component*, const juce::AudioProcessor*>;

// (window, owner) pairs. Changed on the message thread (or under its lock); the lock lets a processor that
// goes on another thread see whether it has windows before it asks for the message-manager lock.
std::vector<Record>& records()
{
    static std::vector<Record> list;
    return list;
}

juce::CriticalSection& recordLock()
{
    static juce::CriticalSection lock;
    return lock;
}
} // namespace

void addOwner (juce::Component* window, const juce::AudioProcessor* owner)
{
    if (window == nullptr || owner == nullptr)
        return;

    const juce::ScopedLock sl (recordLock());
    for (const auto& r : records())
        if (r.first == window && r.second == owner)
            return;

    records().emplace_back (window, owner);
}

void forget (juce::Component* window)
{
    const juce::ScopedLock sl (recordLock());
    auto& list = records();
    list.erase (std::remove_if (list.begin(), list.end(), [window] (const auto& r) { return r.first == window; }),
                list.end());
}

juce::Array<juce::Component*> ownedBy (const juce::AudioProcessor* owner)
{
    juce::Array<juce::Component*> result;
    const juce::ScopedLock sl (recordLock());
    for (const auto& r : records())
        if (r.second == owner)
            result.addIfNotAlreadyThere (r.first);
    return result;
}

bool hasOwner (const juce::Component* window)
{
    const juce::ScopedLock sl (recordLock());
    for (const auto& r : records())
        if (r.first == window)
            return true;
    return false;
}

void closeWindowsOf (const juce::AudioProcessor* owner)
{
    if (owner == nullptr || ownedBy (owner).isEmpty())
        return; // most processors never had a window: no message-manager lock for them

    auto close = [owner] {
        // One at a time: deleting a window can delete others of the list (its content, its screen).
        for (;;)
        {
            const auto owned = ownedBy (owner);
            if (owned.isEmpty())
                return;

            auto* window = owned.getFirst();
            forget (window);
            delete window;
        }
    };

    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm == nullptr)
        return;

    if (mm->isThisTheMessageThread())
    {
        close();
        return;
    }

    const juce::MessageManagerLock mml (juce::Thread::getCurrentThread());
    if (mml.lockWasGained())
        close();
}
} // namespace vexley::windows
