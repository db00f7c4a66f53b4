#pragma once
// Common parts of the recording fake host objects: a shared call log, reference counting, and
// interface answering that can be limited per interface family to a version (0 = absent).

#include "aax/interfaces/AAX_Interfaces.h"
#include "aax/interfaces/AAX_UIDs.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

namespace vexley::fakehost
{
/** Calls in the order they arrived, as "Name(arg, arg)". Any thread. */
class CallLog
{
public:
    void add (std::string entry);
    std::vector<std::string> entries() const;
    /** Number of entries that start with the prefix ("AddName(" counts every AddName call). */
    size_t count (const std::string& prefix) const;
    bool contains (const std::string& entry) const;
    /** Index of the first entry equal to `entry`, or -1. */
    int indexOf (const std::string& entry) const;
    void clear();

private:
    mutable std::mutex mLock;
    std::vector<std::string> mEntries;
};

namespace detail
{
template <typename T>
std::string toText (const T& value)
{
    if constexpr (std::is_same_v<T, const char*> || std::is_same_v<T, char*>)
        return value != nullptr ? std::string (value) : std::string ("null");
    else if constexpr (std::is_same_v<T, std::string>)
        return value;
    else if constexpr (std::is_same_v<T, bool>)
        return value ? "true" : "false";
    else if constexpr (std::is_pointer_v<T>)
        return value != nullptr ? "ptr" : "null";
    else if constexpr (std::is_enum_v<T>)
        return std::to_string (static_cast<long long> (value));
    else if constexpr (std::is_same_v<T, uint8_t>)
        return std::to_string (static_cast<int> (value));
    else
    {
        std::ostringstream out;
        out << value;
        return out.str();
    }
}
} // namespace detail

template <typename... Args>
std::string formatCall (const char* name, const Args&... args)
{
    std::string text (name);
    text += '(';
    bool first = true;
    ((text += (first ? "" : ", ") + detail::toText (args), first = false), ...);
    text += ')';
    return text;
}

/** Reference counting, version-limited interface answering and recording for one fake object.
    Objects start with one reference, which belongs to whoever made them. */
class FakeBase
{
public:
    explicit FakeBase (std::shared_ptr<CallLog> log);
    virtual ~FakeBase();

    FakeBase (const FakeBase&) = delete;
    FakeBase& operator= (const FakeBase&) = delete;

    acfUInt32 addRef();
    acfUInt32 release();
    acfUInt32 refCount() const { return mRefs.load(); }

    /** Highest version answered for a family of interfaces; 0 makes the family absent. */
    void setVersion (const std::string& family, int version) { mVersions[family] = version; }
    int version (const std::string& family) const;

    /** Forces the result of one method (by name); others answer 0. */
    void setResult (const std::string& method, AAX_Result result) { mResults[method] = result; }
    AAX_Result resultOf (const std::string& method) const;

    CallLog& log() const { return *mLog; }
    const std::shared_ptr<CallLog>& sharedLog() const { return mLog; }

protected:
    void offer (const acfIID& iid, void* pointer, const std::string& family, int version);
    ACFRESULT answer (const acfIID& iid, void** out);

    template <typename... Args>
    AAX_Result record (const char* name, const Args&... args) const
    {
        mLog->add (formatCall (name, args...));
        return resultOf (name);
    }

private:
    struct Offer
    {
        acfIID iid;
        void* pointer;
        std::string family;
        int version;
    };

    std::atomic<acfUInt32> mRefs { 1 };
    std::shared_ptr<CallLog> mLog;
    std::vector<Offer> mOffers;
    std::map<std::string, int> mVersions;
    std::map<std::string, AAX_Result> mResults;
};

#define VEXLEY_FAKE_IUNKNOWN                                                                        \
    ACFRESULT QueryInterface (const acfIID& iid, void** out) override { return answer (iid, out); } \
    acfUInt32 AddRef() override { return addRef(); }                                                \
    acfUInt32 Release() override { return release(); }

/** Holds the creator's reference of a fake and releases it when it goes. */
template <class T>
class FakePtr
{
public:
    FakePtr() = default;
    explicit FakePtr (T* object) : mObject (object) {}
    ~FakePtr() { reset(); }
    FakePtr (FakePtr&& other) noexcept : mObject (other.mObject) { other.mObject = nullptr; }
    FakePtr& operator= (FakePtr&& other) noexcept
    {
        if (this != &other)
        {
            reset();
            mObject = other.mObject;
            other.mObject = nullptr;
        }
        return *this;
    }
    FakePtr (const FakePtr&) = delete;
    FakePtr& operator= (const FakePtr&) = delete;

    void reset()
    {
        if (mObject != nullptr)
            mObject->Release();
        mObject = nullptr;
    }
    T* get() const { return mObject; }
    T* operator->() const { return mObject; }
    T& operator*() const { return *mObject; }
    explicit operator bool() const { return mObject != nullptr; }

private:
    T* mObject = nullptr;
};

template <class T, typename... Args>
FakePtr<T> makeFake (Args&&... args)
{
    return FakePtr<T> (new T (std::forward<Args> (args)...));
}
} // namespace vexley::fakehost
