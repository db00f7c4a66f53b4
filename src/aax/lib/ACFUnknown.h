#pragma once
// Reference-counted base of every object the plug-in hands to the host, and the holder of host interfaces.

#include "aax/interfaces/AAX_Interfaces.h"
#include "aax/interfaces/AAX_UIDs.h"

#include <atomic>

// Any host thread may add and release references; counts change only atomically.
class CACFUnknown
{
public:
    explicit CACFUnknown (IACFUnknown* outer = nullptr);
    virtual ~CACFUnknown();

    CACFUnknown (const CACFUnknown&) = delete;
    CACFUnknown& operator= (const CACFUnknown&) = delete;

    virtual ACFRESULT InitializeInstance (IACFUnknown* outer);
    virtual void FinalRelease();
    virtual void ReclaimMemory();
    virtual ACFRESULT InternalQueryInterface (const acfIID& iid, void** outInterface);
    virtual acfUInt32 InternalAddRef();
    virtual acfUInt32 InternalRelease();

    /** The IACFUnknown that the interface part's QueryInterface, AddRef and Release delegate to. */
    IACFUnknown* GetOuter() const noexcept { return m_Outer; }
    /** The non-delegating IACFUnknown of this object. */
    IACFUnknown* GetPrivateUnknown() noexcept { return &m_Private; }
    acfUInt32 GetReferenceCount() const noexcept { return m_RefCount.load(); }

    /** Live objects of this library in this process; the bundle may unload when it is 0. */
    static std::atomic<int32_t> m_ActiveObjects;
    static int32_t GetActiveObjectCount() noexcept { return m_ActiveObjects.load (std::memory_order_relaxed); }

    /** Asked when an object's last reference goes: while it answers true (the process is exiting and nothing
        of the library may run any more), the object is left to the process's end instead of being deleted.
        The binding sets it; unset, every object is deleted. */
    using LeaveToProcessEnd = bool (*)() noexcept;
    static void SetLeaveToProcessEnd (LeaveToProcessEnd ask) noexcept { s_LeaveToProcessEnd.store (ask); }

private:
    static std::atomic<LeaveToProcessEnd> s_LeaveToProcessEnd;
    // What was left to the process's end stays listed, so it is still reachable (a leak checker at the
    // process's end counts it as kept, not lost). Pushed without a lock or an allocation.
    static std::atomic<CACFUnknown*> s_LeftToProcessEnd;
    CACFUnknown* m_NextLeft = nullptr;

    class PrivateUnknown : public IACFUnknown
    {
    public:
        explicit PrivateUnknown (CACFUnknown* owner) noexcept : m_Owner (owner) {}
        virtual ~PrivateUnknown() = default;
        ACFRESULT QueryInterface (const acfIID& iid, void** out) override { return m_Owner->InternalQueryInterface (iid, out); }
        acfUInt32 AddRef() override { return m_Owner->InternalAddRef(); }
        acfUInt32 Release() override { return m_Owner->InternalRelease(); }

    private:
        CACFUnknown* m_Owner;
    };

    std::atomic<acfUInt32> m_RefCount { 0 };
    IACFUnknown* m_Outer;
    PrivateUnknown m_Private;
};

/** Holds one host interface and releases it when destroyed. Calling through an empty holder throws
    ACF_E_POINTER as an int, which the entry points catch. Thread: whoever owns the holder. */
template <class T>
class ACFPtr
{
public:
    ACFPtr() noexcept = default;
    explicit ACFPtr (T* p) noexcept : m_Ptr (p) {} // adopts the reference
    ~ACFPtr() { reset(); }

    ACFPtr (const ACFPtr&) = delete;
    ACFPtr& operator= (const ACFPtr&) = delete;

    void reset() noexcept
    {
        if (m_Ptr != nullptr)
        {
            T* p = m_Ptr;
            m_Ptr = nullptr;
            p->Release();
        }
    }

    /** Out-parameter for a query or a creation: releases what is held first. */
    T** operator&() noexcept
    {
        reset();
        return &m_Ptr;
    }
    void** outPtr() noexcept { return reinterpret_cast<void**> (&*this); }

    T* operator->() const
    {
        if (m_Ptr == nullptr)
            throw static_cast<int> (ACF_E_POINTER);
        return m_Ptr;
    }

    T* get() const noexcept { return m_Ptr; }
    explicit operator bool() const noexcept { return m_Ptr != nullptr; }
    bool isNull() const noexcept { return m_Ptr == nullptr; }

    /** Hands the reference to the caller. */
    T* release() noexcept
    {
        T* p = m_Ptr;
        m_Ptr = nullptr;
        return p;
    }

private:
    T* m_Ptr = nullptr;
};
