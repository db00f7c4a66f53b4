/*
 * Owns a list of parameters and finds them by index, in the order they were added, or by
 * identifier through a map. The list and the map hold the same pointers, so both must change
 * together. Each added parameter receives the manager's automation delegate.
 */
#include "aax/lib/AAX_CParameterManager.h"

AAX_CParameterManager::~AAX_CParameterManager()
{
    // Deleting an AAX_CParameter unregisters it, so the automation delegate must still be alive
    // here.
    RemoveAllParameters();
}

bool AAX_CParameterManager::AddParameter (AAX_IParameter* parameter)
{
    if (parameter == nullptr)
        return false;
    // Parameters must be made with new. After a false result for a duplicate, the caller's pointer
    // is dangling.
    if (GetParameterByID (parameter->Identifier()) != nullptr)
    {
        // Ownership came with the call; keeping a second parameter under one identifier would confuse the host.
        delete parameter;
        return false;
    }
    parameter->SetAutomationDelegate (mAutomationDelegate);
    mParameters.push_back (parameter);
    mParametersMap[parameter->Identifier()] = parameter;
    return true;
}

void AAX_CParameterManager::RemoveAllParameters()
{
    for (AAX_IParameter* parameter : mParameters)
        delete parameter;
    mParameters.clear();
    mParametersMap.clear();
}

AAX_IParameter* AAX_CParameterManager::GetParameter (int32_t index)
{
    // Out-of-range indices give null, so callers can probe without checking the count first.
    if (index < 0 || index >= NumParameters())
        return nullptr;
    return mParameters[static_cast<size_t> (index)];
}

const AAX_IParameter* AAX_CParameterManager::GetParameter (int32_t index) const
{
    return const_cast<AAX_CParameterManager*> (this)->GetParameter (index);
}

AAX_IParameter* AAX_CParameterManager::GetParameterByID (AAX_CParamID identifier)
{
    if (identifier == nullptr)
        return nullptr;
    // Uses find because operator[] would insert a null entry for an unknown identifier.
    const auto found = mParametersMap.find (identifier);
    return found != mParametersMap.end() ? found->second : nullptr;
}

const AAX_IParameter* AAX_CParameterManager::GetParameterByID (AAX_CParamID identifier) const
{
    return const_cast<AAX_CParameterManager*> (this)->GetParameterByID (identifier);
}
