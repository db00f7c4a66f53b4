#pragma once
// Coefficient packets: one per processing-context field, filled from parameters and posted to the host.

#include "aax/lib/AAX_CMutex.h"
#include "aax/lib/AAX_IHostWrappers.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

class AAX_CEffectParameters;

// Threads: host threads; the dispatcher's lock guards the dirty flags and the maps.
class AAX_CPacket
{
public:
    /** A growable byte buffer; a packet starts with 8 zero bytes. */
    class SPacketData
    {
    public:
        SPacketData() : mData (8, 0) {}
        /** Resizes to exactly n bytes (new bytes zero); asking for 0 bytes throws std::out_of_range. */
        void* Get (size_t n);
        /** The first byte; an empty buffer throws std::out_of_range. */
        const void* Get() const;
        size_t Size() const { return mData.size(); }

    private:
        std::vector<uint8_t> mData;
    };

    explicit AAX_CPacket (AAX_CFieldIndex field) : mID (field) {}

    AAX_CFieldIndex GetID() const { return mID; }
    bool IsDirty() const { return mDirty; }
    void SetDirty (bool dirty) { mDirty = dirty; }
    uint32_t GetSize() const { return mDataSize; }
    const SPacketData& GetPacketData() const { return mPacketData; }

    /** Room for one value of type V; sets the data size to sizeof(V). */
    template <typename V>
    V* GetPtr()
    {
        void* p = mPacketData.Get (sizeof (V));
        mDataSize = static_cast<uint32_t> (sizeof (V));
        return static_cast<V*> (p);
    }

    /** Room for n bytes; sets the data size to n (n = 0 throws, see SPacketData::Get). */
    void* GetBytes (uint32_t n)
    {
        void* p = mPacketData.Get (n);
        mDataSize = n;
        return p;
    }

private:
    AAX_CFieldIndex mID;
    bool mDirty = true;
    uint32_t mDataSize = 0;
    SPacketData mPacketData;
};

class AAX_IPacketHandler
{
public:
    virtual ~AAX_IPacketHandler() = default;
    virtual AAX_IPacketHandler* Clone() const = 0;
    virtual AAX_Result Call (AAX_CParamID identifier, AAX_CPacket& packet) const = 0;
};

/** A packet filler over two member functions of an owner: by identifier, else by field index. */
template <class Owner>
class AAX_CPacketHandler : public AAX_IPacketHandler
{
public:
    typedef AAX_Result (Owner::*ByIndexFn) (AAX_CFieldIndex, AAX_CPacket&);
    typedef AAX_Result (Owner::*ByIdentifierFn) (AAX_CParamID, AAX_CPacket&);

    AAX_CPacketHandler (Owner* owner, ByIndexFn byIndex) : mOwner (owner), mByIndex (byIndex) {}
    AAX_CPacketHandler (Owner* owner, ByIdentifierFn byIdentifier) : mOwner (owner), mByIdentifier (byIdentifier) {}

    AAX_IPacketHandler* Clone() const override { return new AAX_CPacketHandler (*this); }

    AAX_Result Call (AAX_CParamID identifier, AAX_CPacket& packet) const override
    {
        if (mOwner != nullptr && mByIdentifier != nullptr)
            return (mOwner->*mByIdentifier) (identifier, packet);
        if (mOwner != nullptr && mByIndex != nullptr)
            return (mOwner->*mByIndex) (packet.GetID(), packet);
        return AAX_ERROR_NULL_OBJECT;
    }

private:
    Owner* mOwner = nullptr;
    ByIndexFn mByIndex = nullptr;
    ByIdentifierFn mByIdentifier = nullptr;
};

class AAX_CPacketDispatcher
{
public:
    AAX_CPacketDispatcher() = default;
    ~AAX_CPacketDispatcher();

    AAX_CPacketDispatcher (const AAX_CPacketDispatcher&) = delete;
    AAX_CPacketDispatcher& operator= (const AAX_CPacketDispatcher&) = delete;

    void Initialize (AAX_IController* controller, AAX_CEffectParameters* effectParameters);

    /** Feeds the packet of `field` from parameter `identifier` through a copy of `handler`. */
    AAX_Result RegisterPacket (AAX_CParamID identifier, AAX_CFieldIndex field, const AAX_IPacketHandler* handler);
    /** Same, with the standard single-value filler. */
    AAX_Result RegisterPacket (AAX_CParamID identifier, AAX_CFieldIndex field);

    /** Marks every packet that `identifier` feeds. */
    AAX_Result SetDirty (AAX_CParamID identifier, bool dirty = true);

    /** Fills and posts each dirty packet once; see AAX_CEffectParameters::GenerateCoefficients. */
    AAX_Result Dispatch();

    /** The standard filler: the parameter's value as a 32-bit bool, float or integer, or a 64-bit double. */
    AAX_Result GenerateSingleValuePacket (AAX_CParamID identifier, AAX_CPacket& packet);

    AAX_CMutex& GetLock() { return mLock; }

private:
    std::map<AAX_CFieldIndex, AAX_CPacket*> mPacketsHolder;
    std::multimap<std::string, std::pair<AAX_CPacket*, AAX_IPacketHandler*>> mPacketsHandlers;
    AAX_IController* mController = nullptr;
    AAX_CEffectParameters* mEffectParameters = nullptr;
    AAX_CMutex mLock;
};
