#pragma once
// The GUI object: the host's way to show an instance's editor. A subclass creates and places its
// editor in the three view hooks.

#include "aax/lib/AAX_IHostWrappers.h"
#include "aax/lib/ACFUnknown.h"

/** The component object behind the GUI interface; its interface part delegates to the outer unknown. */
class AAX_IEffectGUI : public AAX_IACFEffectGUI, public CACFUnknown
{
public:
    ACFRESULT QueryInterface (const acfIID& iid, void** out) override { return GetOuter()->QueryInterface (iid, out); }
    acfUInt32 AddRef() override { return GetOuter()->AddRef(); }
    acfUInt32 Release() override { return GetOuter()->Release(); }
    ACFRESULT InternalQueryInterface (const acfIID& iid, void** out) override;
};

// Threads: the host's GUI thread.
class AAX_CEffectGUI : public AAX_IEffectGUI
{
public:
    AAX_CEffectGUI() = default;
    ~AAX_CEffectGUI() override;

    AAX_Result Initialize (IACFUnknown* unknown) override;
    AAX_Result Uninitialize() override;
    AAX_Result NotificationReceived (AAX_CTypeID type, const void* data, uint32_t size) override;
    AAX_Result SetViewContainer (IACFUnknown* container) override;
    AAX_Result GetViewSize (AAX_Point* outSize) const override;
    AAX_Result Draw (AAX_Rect* area) override;
    AAX_Result TimerWakeup() override;
    AAX_Result ParameterUpdated (AAX_CParamID id) override;
    AAX_Result GetCustomLabel (AAX_EPlugInStrings which, AAX_IString* outLabel) const override;
    AAX_Result SetControlHighlightInfo (AAX_CParamID id, AAX_CBoolean highlighted, AAX_EHighlightColor color) override;

    AAX_IController* GetController() const { return mController; }
    AAX_IACFEffectParameters* GetEffectParameters() const { return mEffectParameters; }
    AAX_IViewContainer* GetViewContainer() const { return mViewContainer; }
    AAX_ITransport* Transport() const { return mTransport; }

protected:
    virtual void CreateViewContents() = 0;
    virtual void CreateViewContainer() = 0;
    virtual void DeleteViewContainer() = 0;
    /** Announces every parameter identifier once through ParameterUpdated. */
    virtual void UpdateAllParameters();

private:
    void ReleaseAll();

    AAX_IController* mController = nullptr;
    AAX_IACFEffectParameters* mEffectParameters = nullptr;
    AAX_IViewContainer* mViewContainer = nullptr;
    AAX_ITransport* mTransport = nullptr;
};
