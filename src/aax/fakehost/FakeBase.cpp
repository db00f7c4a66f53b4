/*
 * Keeps a thread-safe, ordered record of calls as text, and gives fake host objects reference
 * counting and an interface lookup. Offers are registered first; a query then searches them, held
 * back by the version set for each family, and a match hands out a counted pointer. Fakes given
 * the same log share one sequence of entries.
 */
#include "aax/fakehost/FakeBase.h"

#include <algorithm>

namespace vexley::fakehost
{
void CallLog::add (std::string entry)
{
    const std::lock_guard<std::mutex> guard (mLock);
    mEntries.push_back (std::move (entry));
}

std::vector<std::string> CallLog::entries() const
{
    const std::lock_guard<std::mutex> guard (mLock);
    return mEntries;
}

size_t CallLog::count (const std::string& prefix) const
{
    const std::lock_guard<std::mutex> guard (mLock);
    // An entry shorter than the prefix does not match; an empty prefix counts every entry.
    return static_cast<size_t> (std::count_if (mEntries.begin(), mEntries.end(),
                                               [&] (const std::string& e) { return e.compare (0, prefix.size(), prefix) == 0; }));
}

bool CallLog::contains (const std::string& entry) const
{
    // Takes no lock here: indexOf locks the same non-recursive mutex.
    return indexOf (entry) >= 0;
}

int CallLog::indexOf (const std::string& entry) const
{
    const std::lock_guard<std::mutex> guard (mLock);
    const auto found = std::find (mEntries.begin(), mEntries.end(), entry);
    return found == mEntries.end() ? -1 : static_cast<int> (found - mEntries.begin());
}

void CallLog::clear()
{
    const std::lock_guard<std::mutex> guard (mLock);
    mEntries.clear();
}

FakeBase::FakeBase (std::shared_ptr<CallLog> log)
    : mLog (log != nullptr ? std::move (log) : std::make_shared<CallLog>())
{
}

FakeBase::~FakeBase() = default;

acfUInt32 FakeBase::addRef()
{
    return mRefs.fetch_add (1) + 1;
}

acfUInt32 FakeBase::release()
{
    // Uses the value fetch_sub returned, since another thread's release may delete the object
    // right after this one.
    const acfUInt32 count = mRefs.fetch_sub (1) - 1;
    if (count == 0)
        delete this;
    return count;
}

int FakeBase::version (const std::string& family) const
{
    const auto found = mVersions.find (family);
    return found != mVersions.end() ? found->second : 1000;
}

AAX_Result FakeBase::resultOf (const std::string& method) const
{
    const auto found = mResults.find (method);
    return found != mResults.end() ? found->second : AAX_SUCCESS;
}

void FakeBase::offer (const acfIID& iid, void* pointer, const std::string& family, int version)
{
    mOffers.push_back ({ iid, pointer, family, version });
}

ACFRESULT FakeBase::answer (const acfIID& iid, void** out)
{
    if (out == nullptr)
        return ACF_E_POINTER;
    *out = nullptr;
    for (const Offer& o : mOffers)
    {
        // A family with no set version counts as 1000, so an offer of version 2 is found; with the
        // family set to 1 it is skipped, and a later offer of the same iid may still answer.
        if (o.iid == iid && o.version <= version (o.family))
        {
            *out = o.pointer;
            // The caller owns this reference and must release it.
            addRef();
            return ACF_OK;
        }
    }
    return ACF_E_NOINTERFACE;
}
} // namespace vexley::fakehost
