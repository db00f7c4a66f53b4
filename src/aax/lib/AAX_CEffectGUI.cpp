/*
 * Looks after what an editor needs from the host while a subclass supplies the editor itself.
 * Initialize gathers the wrappers and the parameters interface, SetViewContainer attaches or
 * detaches a window, and Uninitialize undoes both. The subclass hooks run inside these calls, at
 * points where the objects they may use still exist.
 */
#include "aax/lib/AAX_CEffectGUI.h"

#include "aax/lib/AAX_CString.h"
#include "aax/lib/AAX_VHostWrappers.h"

ACFRESULT AAX_IEffectGUI::InternalQueryInterface (const acfIID& iid, void** out)
{
    if (out == nullptr)
        return ACF_E_POINTER;
    if (iid == IID_IAAXEffectGUIV1)
    {
        *out = static_cast<AAX_IACFEffectGUI*> (this);
        InternalAddRef();
        return ACF_OK;
    }
    return CACFUnknown::InternalQueryInterface (iid, out);
}

AAX_CEffectGUI::~AAX_CEffectGUI()
{
    // The subclass is gone by now, so its DeleteViewContainer cannot run: only the wrapper is released.
    ReleaseAll();
}

void AAX_CEffectGUI::ReleaseAll()
{
    // The wrappers belong to this object and are deleted, while the parameters interface is a
    // counted reference and is released. Nulling each pointer makes a second call harmless, as
    // when the destructor follows Uninitialize.
    delete mViewContainer;
    mViewContainer = nullptr;
    if (mEffectParameters != nullptr)
        mEffectParameters->Release();
    mEffectParameters = nullptr;
    delete mController;
    mController = nullptr;
    delete mTransport;
    mTransport = nullptr;
}

AAX_Result AAX_CEffectGUI::Initialize (IACFUnknown* unknown)
{
    delete mController;
    mController = new AAX_VController (unknown);
    if (unknown == nullptr)
        return AAX_ERROR_NOT_INITIALIZED;

    if (mEffectParameters != nullptr)
        mEffectParameters->Release();
    mEffectParameters = nullptr;
    // A successful query hands over a reference that ReleaseAll gives back. Failure is tolerated:
    // the pointer stays null and UpdateAllParameters then does nothing.
    if (ACFFAILED (unknown->QueryInterface (IID_IAAXEffectParametersV1, reinterpret_cast<void**> (&mEffectParameters))))
        mEffectParameters = nullptr;

    delete mTransport;
    mTransport = new AAX_VTransport (unknown);
    // Comes last so that the hook can already use the controller, parameters and transport.
    CreateViewContents();
    return AAX_SUCCESS;
}

AAX_Result AAX_CEffectGUI::Uninitialize()
{
    // Detaches the window while the other objects are alive, since DeleteViewContainer may still
    // use them.
    if (mViewContainer != nullptr)
        SetViewContainer (nullptr);
    ReleaseAll();
    return AAX_SUCCESS;
}

AAX_Result AAX_CEffectGUI::SetViewContainer (IACFUnknown* container)
{
    if (container != nullptr)
    {
        auto* replacement = new AAX_VViewContainer (container);
        delete mViewContainer; // releases the previous window's references
        mViewContainer = replacement;
        // When one window directly replaces another, this hook runs again without
        // DeleteViewContainer in between.
        CreateViewContainer();
        UpdateAllParameters();
    }
    else
    {
        // Runs before the wrapper is deleted, so the subclass can still reach the window through
        // GetViewContainer.
        DeleteViewContainer();
        delete mViewContainer;
        mViewContainer = nullptr;
    }
    return AAX_SUCCESS;
}

void AAX_CEffectGUI::UpdateAllParameters()
{
    if (mEffectParameters == nullptr)
        return;
    int32_t count = 0;
    if (mEffectParameters->GetNumberOfParameters (&count) != AAX_SUCCESS || count < 0)
        return;
    for (int32_t i = 0; i < count; ++i)
    {
        AAX_CString id;
        if (mEffectParameters->GetParameterIDFromIndex (i, &id) == AAX_SUCCESS)
            ParameterUpdated (id.Get());
    }
}

AAX_Result AAX_CEffectGUI::NotificationReceived (AAX_CTypeID, const void*, uint32_t) { return AAX_SUCCESS; }
AAX_Result AAX_CEffectGUI::GetViewSize (AAX_Point*) const { return AAX_SUCCESS; }
AAX_Result AAX_CEffectGUI::Draw (AAX_Rect*) { return AAX_SUCCESS; }
AAX_Result AAX_CEffectGUI::TimerWakeup() { return AAX_SUCCESS; }
AAX_Result AAX_CEffectGUI::ParameterUpdated (AAX_CParamID) { return AAX_SUCCESS; }
AAX_Result AAX_CEffectGUI::GetCustomLabel (AAX_EPlugInStrings, AAX_IString*) const { return AAX_ERROR_NULL_OBJECT; }
AAX_Result AAX_CEffectGUI::SetControlHighlightInfo (AAX_CParamID, AAX_CBoolean, AAX_EHighlightColor) { return AAX_SUCCESS; }
