/*
 * Links parameter identifiers to coefficient packets and moves changed values to the host.
 * Registration stores one packet per field and one handler clone per call; SetDirty marks the
 * packets, and Dispatch fills and posts the marked ones. They share a lock that its owning thread
 * may take again, so a filler can call SetDirty from inside Dispatch. Initialize must come before
 * Dispatch, since posting needs the controller and the standard filler needs the effect
 * parameters.
 */
#include "aax/lib/AAX_CPacketDispatcher.h"

#include "aax/lib/AAX_CEffectParameters.h"
#include "foundation/ThreadCancellation.h"

#include <cstring>
#include <stdexcept>

void* AAX_CPacket::SPacketData::Get (size_t n)
{
    // Growing can move the bytes, so a pointer from an earlier call must not be kept.
    mData.resize (n);
    if (mData.empty())
        throw std::out_of_range ("vector");
    return mData.data();
}

const void* AAX_CPacket::SPacketData::Get() const
{
    if (mData.empty())
        throw std::out_of_range ("vector");
    return mData.data();
}

AAX_CPacketDispatcher::~AAX_CPacketDispatcher()
{
    AAX_StLock_Guard guard (mLock);
    // Only handlers are deleted here, because several entries can point to the same packet. The
    // holder map has each packet once.
    for (auto& entry : mPacketsHandlers)
        delete entry.second.second;
    mPacketsHandlers.clear();
    for (auto& entry : mPacketsHolder)
        delete entry.second;
    mPacketsHolder.clear();
}

void AAX_CPacketDispatcher::Initialize (AAX_IController* controller, AAX_CEffectParameters* effectParameters)
{
    mController = controller;
    mEffectParameters = effectParameters;
}

AAX_Result AAX_CPacketDispatcher::RegisterPacket (AAX_CParamID identifier, AAX_CFieldIndex field, const AAX_IPacketHandler* handler)
{
    if (identifier == nullptr || handler == nullptr)
        return AAX_ERROR_NULL_OBJECT;

    AAX_StLock_Guard guard (mLock);
    // An unseen field gets a null slot, which the reference then fills; a later registration for
    // that field shares the packet.
    AAX_CPacket*& packet = mPacketsHolder[field];
    if (packet == nullptr)
        packet = new AAX_CPacket (field);
    // The map owns the clone, so the caller's handler may be a local. A multimap does not replace:
    // registering the same identifier twice keeps both entries.
    mPacketsHandlers.emplace (identifier, std::make_pair (packet, handler->Clone()));
    return AAX_SUCCESS;
}

AAX_Result AAX_CPacketDispatcher::RegisterPacket (AAX_CParamID identifier, AAX_CFieldIndex field)
{
    const AAX_CPacketHandler<AAX_CPacketDispatcher> handler (this, &AAX_CPacketDispatcher::GenerateSingleValuePacket);
    return RegisterPacket (identifier, field, &handler);
}

AAX_Result AAX_CPacketDispatcher::SetDirty (AAX_CParamID identifier, bool dirty)
{
    if (identifier == nullptr)
        return AAX_SUCCESS;
    AAX_StLock_Guard guard (mLock);
    const auto range = mPacketsHandlers.equal_range (identifier);
    for (auto it = range.first; it != range.second; ++it)
        it->second.first->SetDirty (dirty);
    return AAX_SUCCESS;
}

AAX_Result AAX_CPacketDispatcher::Dispatch()
{
    AAX_StLock_Guard guard (mLock);
    AAX_Result result = AAX_SUCCESS;
    AAX_Result fault = AAX_SUCCESS;

    for (auto& entry : mPacketsHandlers)
    {
        AAX_CPacket* packet = entry.second.first;
        // Entries run in identifier order. If "Gain" and "Mix" both feed field 3, the Gain handler
        // fills the packet and its flag is cleared, so the Mix entry is skipped.
        if (! packet->IsDirty())
            continue;

        // A filler that leaves no data, or throws, must not take the host down with it: skip the packet.
        try
        {
            if (entry.second.second->Call (entry.first.c_str(), *packet) == AAX_SUCCESS)
            {
                const void* data = packet->GetPacketData().Get();
                result = mController != nullptr ? mController->PostPacket (packet->GetID(), data, packet->GetSize()) : AAX_ERROR_NULL_OBJECT;
            }
        }
        catch (...)
        {
            vexley::letCancellationThrough();
            fault = AAX_ERROR_NULL_OBJECT;
        }
        // Cleared after a failure too, so a failing filler waits for the next SetDirty.
        packet->SetDirty (false);
    }
    return fault != AAX_SUCCESS ? fault : result;
}

AAX_Result AAX_CPacketDispatcher::GenerateSingleValuePacket (AAX_CParamID identifier, AAX_CPacket& packet)
{
    if (mEffectParameters == nullptr)
        return AAX_ERROR_NULL_OBJECT;
    AAX_IParameter* parameter = nullptr;
    if (mEffectParameters->GetParameter (identifier, &parameter) != AAX_SUCCESS || parameter == nullptr)
        return AAX_ERROR_NULL_OBJECT;

    bool boolValue = false;
    float floatValue = 0.0f;
    int32_t intValue = 0;
    double doubleValue = 0.0;
    // The first accessor that succeeds fixes the packet's layout and size: 4 bytes for a bool, 8
    // for a double. The receiving field must have the matching type.
    if (parameter->GetValueAsBool (&boolValue))
    {
        *packet.GetPtr<int32_t>() = boolValue ? 1 : 0;
        return AAX_SUCCESS;
    }
    if (parameter->GetValueAsFloat (&floatValue))
    {
        *packet.GetPtr<float>() = floatValue;
        return AAX_SUCCESS;
    }
    if (parameter->GetValueAsInt32 (&intValue))
    {
        *packet.GetPtr<int32_t>() = intValue;
        return AAX_SUCCESS;
    }
    if (parameter->GetValueAsDouble (&doubleValue))
    {
        *packet.GetPtr<double>() = doubleValue;
        return AAX_SUCCESS;
    }
    return AAX_ERROR_NULL_OBJECT;
}
