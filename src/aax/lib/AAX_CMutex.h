#pragma once
// A mutex that knows its owner: taking it again on the owning thread passes through, and only the
// scope that actually took it releases it.

#include <atomic>
#include <mutex>
#include <thread>

// Any thread.
class AAX_CMutex
{
public:
    /** Returns true when this call took the lock (false when the calling thread already held it). */
    bool Lock()
    {
        const auto self = std::this_thread::get_id();
        if (mOwner.load() == self)
            return false;
        mMutex.lock();
        mOwner.store (self);
        return true;
    }

    void Unlock()
    {
        if (mOwner.load() != std::this_thread::get_id())
            return;
        mOwner.store (std::thread::id());
        mMutex.unlock();
    }

    bool IsHeldByCaller() const { return mOwner.load() == std::this_thread::get_id(); }

private:
    std::mutex mMutex;
    std::atomic<std::thread::id> mOwner { std::thread::id() };
};

class AAX_StLock_Guard
{
public:
    explicit AAX_StLock_Guard (AAX_CMutex& mutex) : mMutex (mutex), mTook (mutex.Lock()) {}
    ~AAX_StLock_Guard()
    {
        if (mTook)
            mMutex.Unlock();
    }
    AAX_StLock_Guard (const AAX_StLock_Guard&) = delete;
    AAX_StLock_Guard& operator= (const AAX_StLock_Guard&) = delete;

private:
    AAX_CMutex& mMutex;
    bool mTook;
};
