#include "aax/wrapper/JuceAAXGUI.h"
#include "foundation/ExitWatch.h"
#include "foundation/ThreadCancellation.h"

#include "aax/interfaces/AAX_Process.h"
#include "aax/wrapper/JuceAAXProcessor.h"
#include "aax/wrapper/MessageThread.h"
#include "aax/wrapper/XErrors.h"

namespace vexley::AAXClasses
{
IACFUnknown* JuceAAX_GUI::Create()
{
    try
    {
        if (! MessageThread::ensureRunning())
            return nullptr;
        return (new JuceAAX_GUI())->GetPrivateUnknown();
    }
    catch (...)
    {
        letCancellationThrough();
        return nullptr;
    }
}

JuceAAX_GUI::~JuceAAX_GUI()
{
    // A host that releases the object with its window still attached: the editor goes all the same, to the end
    // (a destructor cannot pass a cancellation on).
    const CancellationHeld held;
    try
    {
        if (! MessageThread::callSync ([this] { deleteEditor(); }))
            exitwatch::leaveToTheProcessEnd (editor.release()); // no message thread to delete it on: kept, not deleted here
    }
    catch (...) // nothing to cancel: held above
    {
    }
}

// The base does the work; nothing it throws may reach the host.
AAX_Result JuceAAX_GUI::Initialize (IACFUnknown* unknown)
{
    try
    {
        return AAX_CEffectGUI::Initialize (unknown);
    }
    catch (...)
    {
        letCancellationThrough();
        return AAX_ERROR_UNKNOWN_EXCEPTION;
    }
}

AAX_Result JuceAAX_GUI::Uninitialize()
{
    try
    {
        return AAX_CEffectGUI::Uninitialize();
    }
    catch (...)
    {
        letCancellationThrough();
        return AAX_ERROR_UNKNOWN_EXCEPTION;
    }
}

AAX_Result JuceAAX_GUI::SetViewContainer (IACFUnknown* container)
{
    try
    {
        return AAX_CEffectGUI::SetViewContainer (container);
    }
    catch (...)
    {
        letCancellationThrough();
        return AAX_ERROR_UNKNOWN_EXCEPTION;
    }
}

juce::AudioProcessor* JuceAAX_GUI::findProcessor() const
{
    // The effect-parameters object of this bundle tells its own address; a stranger's does not.
    auto* parameters = GetEffectParameters();
    if (parameters == nullptr)
        return nullptr;
    JuceAAX_Processor* instance = nullptr;
    uint32_t size = 0;
    if (parameters->GetCustomData (kAAX_CustomData_InstancePointer, (uint32_t) sizeof (instance), &instance, &size) != AAX_SUCCESS
        || size != sizeof (instance) || instance == nullptr)
        return nullptr;
    return &instance->getPluginInstance();
}

void JuceAAX_GUI::CreateViewContents()
{
    // The editor is made when the host gives it a window.
}

void JuceAAX_GUI::CreateViewContainer()
{
    auto* processor = findProcessor();
    auto* container = GetViewContainer();
    if (processor == nullptr || container == nullptr)
        return;
    void* nativeParent = container->GetPtr();
    AAX_Point size;

    try
    {
        MessageThread::callSync ([this, processor, nativeParent, &size] {
            // Once our display connection broke, the editor is refused (no size): there is nowhere to show it.
            if (xerrors::isConnectionLost())
                return;
            if (editor == nullptr)
            {
                editor.reset (processor->createEditorIfNeeded());
                if (editor == nullptr)
                    return;
                editor->addComponentListener (this);
            }
            editor->setOpaque (true);
            MessageThread::noteWindowsMade();
            // Inside the host's window when it gives one; a window of its own otherwise.
            if (nativeParent != nullptr)
                editor->addToDesktop (0, nativeParent);
            else
                editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar | juce::ComponentPeer::windowHasCloseButton);
            editor->setVisible (true);
            size.horz = (float) editor->getWidth();
            size.vert = (float) editor->getHeight();
        });
    }
    catch (...)
    {
        letCancellationThrough();
        return;
    }
    if (size.horz > 0.0f && size.vert > 0.0f)
        container->SetViewSize (size);
}

void JuceAAX_GUI::DeleteViewContainer()
{
    try
    {
        MessageThread::callSync ([this] { deleteEditor(); });
    }
    catch (...)
    {
        letCancellationThrough();
    }
}

void JuceAAX_GUI::deleteEditor()
{
    if (editor == nullptr)
        return;
    editor->removeComponentListener (this);
    if (editor->isOnDesktop())
        editor->removeFromDesktop();
    editor.reset(); // tells the processor through editorBeingDeleted
}

AAX_Result JuceAAX_GUI::GetViewSize (AAX_Point* outSize) const
{
    if (outSize == nullptr)
        return AAX_ERROR_NULL_ARGUMENT;
    try
    {
        AAX_Point size;
        MessageThread::callSync ([this, &size] {
            if (editor != nullptr)
            {
                size.horz = (float) editor->getWidth();
                size.vert = (float) editor->getHeight();
            }
        });
        *outSize = size;
        return AAX_SUCCESS;
    }
    catch (...)
    {
        letCancellationThrough();
        return AAX_ERROR_UNKNOWN_EXCEPTION;
    }
}

AAX_Result JuceAAX_GUI::ParameterUpdated (AAX_CParamID)
{
    // The editor follows the processor's parameters itself.
    return AAX_SUCCESS;
}

void JuceAAX_GUI::componentMovedOrResized (juce::Component& component, bool, bool wasResized)
{
    if (! wasResized)
        return;
    if (auto* container = GetViewContainer())
    {
        AAX_Point size;
        size.horz = (float) component.getWidth();
        size.vert = (float) component.getHeight();
        container->SetViewSize (size);
    }
}
} // namespace vexley::AAXClasses
