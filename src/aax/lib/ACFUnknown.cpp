/*
 * Counts references and decides what happens to an object when its last one goes. A new object
 * starts at zero references, so its creator must take the first. When the count falls back to
 * zero, the object is either left alive on a process-wide list, or FinalRelease runs and
 * ReclaimMemory then deletes it.
 */
#include "aax/lib/ACFUnknown.h"

std::atomic<int32_t> CACFUnknown::m_ActiveObjects { 0 };
std::atomic<CACFUnknown::LeaveToProcessEnd> CACFUnknown::s_LeaveToProcessEnd { nullptr };
std::atomic<CACFUnknown*> CACFUnknown::s_LeftToProcessEnd { nullptr };

CACFUnknown::CACFUnknown (IACFUnknown* outer)
    : m_Outer (outer), m_Private (this)
{
    if (m_Outer == nullptr)
        m_Outer = &m_Private;
    m_ActiveObjects.fetch_add (1);
}

CACFUnknown::~CACFUnknown()
{
    m_ActiveObjects.fetch_sub (1);
}

ACFRESULT CACFUnknown::InitializeInstance (IACFUnknown*)
{
    return ACF_OK;
}

void CACFUnknown::FinalRelease() {}

void CACFUnknown::ReclaimMemory()
{
    delete this;
}

ACFRESULT CACFUnknown::InternalQueryInterface (const acfIID& iid, void** outInterface)
{
    if (outInterface == nullptr)
        return ACF_E_POINTER;
    *outInterface = nullptr;
    if (iid == IID_IACFUnknown)
    {
        *outInterface = static_cast<IACFUnknown*> (&m_Private);
        m_Private.AddRef();
        return ACF_OK;
    }
    return ACF_E_NOINTERFACE;
}

acfUInt32 CACFUnknown::InternalAddRef()
{
    return m_RefCount.fetch_add (1) + 1;
}

acfUInt32 CACFUnknown::InternalRelease()
{
    // Kept in a local because the object may already be deleted when the count is returned.
    const acfUInt32 count = m_RefCount.fetch_sub (1) - 1;
    if (count == 0)
    {
        if (const auto leave = s_LeaveToProcessEnd.load(); leave != nullptr && leave())
        {
            m_NextLeft = s_LeftToProcessEnd.load();
            // A failed exchange reloads the current head into m_NextLeft, so the next attempt
            // links to the newest entry.
            while (! s_LeftToProcessEnd.compare_exchange_weak (m_NextLeft, this))
            {
            }
            return count;
        }
        FinalRelease();
        ReclaimMemory();
    }
    return count;
}
