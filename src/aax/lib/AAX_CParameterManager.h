#pragma once
// Owner of an effect's host parameters, by index and by identifier.

#include "aax/lib/AAX_CParameter.h"

#include <map>
#include <string>
#include <vector>

// Threads: filled by the effect's initialisation; then read by whichever host thread asks.
class AAX_CParameterManager
{
public:
    AAX_CParameterManager() = default;
    ~AAX_CParameterManager();

    AAX_CParameterManager (const AAX_CParameterManager&) = delete;
    AAX_CParameterManager& operator= (const AAX_CParameterManager&) = delete;

    /** Stores the delegate that parameters added from now on register with. */
    void Initialize (AAX_IAutomationDelegate* delegate) { mAutomationDelegate = delegate; }

    /** Takes ownership. A parameter whose identifier is already held is deleted and false returned. */
    bool AddParameter (AAX_IParameter* parameter);
    void RemoveAllParameters();

    int32_t NumParameters() const { return static_cast<int32_t> (mParameters.size()); }
    AAX_IParameter* GetParameter (int32_t index);
    const AAX_IParameter* GetParameter (int32_t index) const;
    AAX_IParameter* GetParameterByID (AAX_CParamID identifier);
    const AAX_IParameter* GetParameterByID (AAX_CParamID identifier) const;

private:
    AAX_IAutomationDelegate* mAutomationDelegate = nullptr;
    std::vector<AAX_IParameter*> mParameters;
    std::map<std::string, AAX_IParameter*> mParametersMap;
};
