// The seven functions the host finds by name. Nothing thrown inside the bundle reaches the host: each entry
// point catches and answers with a result code. Only the host's own cancellation of its thread goes on through
// (foundation/ThreadCancellation.h).

#include "aax/interfaces/AAX_Process.h"
#include "aax/lib/AAX_CHostServices.h"
#include "aax/lib/AAX_CheckedResult.h"
#include "aax/lib/AAX_VDescriptionWrappers.h"
#include "aax/lib/AAX_VHostWrappers.h"
#include "aax/wrapper/MessageThread.h"
#include "aax/wrapper/PluginIdentity.h"
#include "aax/wrapper/Registration.h"
#include "foundation/CrashHandler.h"
#include "foundation/ExitWatch.h"
#include "foundation/MessageSink.h"
#include "foundation/ThreadCancellation.h"
#include "foundation/ZipInstaller.h"

#include <exception>
#include <memory>

#define VEXLEY_EXPORT extern "C" __attribute__ ((visibility ("default")))

using vexley::AAXClasses::MessageThread;

namespace
{
void deleteHostServices()
{
    AAX_IHostServices* services = sHostServices;
    sHostServices = nullptr;
    delete services;
}

ACFRESULT registerPlugin (IACFUnknown* host, IACFPluginDefinition** outDefinition)
{
    std::unique_ptr<AAX_VCollection> collection (new AAX_VCollection (host));
    if (! MessageThread::ensureRunning())
        return AAX_ERROR_NOT_INITIALIZED;

    AAX_CheckedResult result;
    result = vexley::AAXClasses::GetEffectDescriptions (*collection);

    if (outDefinition == nullptr)
        return AAX_ERROR_NULL_ARGUMENT;
    *outDefinition = nullptr;
    IACFUnknown* hostCollection = collection->GetIUnknown();
    if (hostCollection == nullptr
        || ACFFAILED (hostCollection->QueryInterface (IID_IACFPluginDefinition, reinterpret_cast<void**> (outDefinition))))
    {
        *outDefinition = nullptr;
        result = AAX_ERROR_NULL_OBJECT; // throws
    }
    return AAX_SUCCESS;
}
} // namespace

VEXLEY_EXPORT ACFRESULT ACFStartup (IACFUnknown* host)
{
    try
    {
        // A host call: an end that begins meanwhile waits for it before the statics go; once it has begun,
        // nothing of the bundle runs any more.
        const vexley::exitwatch::HostCall call;
        if (! call)
            return ACF_E_UNEXPECTED;
        if (host != nullptr && sHostServices == nullptr)
        {
            std::unique_ptr<AAX_VHostServices> services (new AAX_VHostServices (host));
            sHostServices = services.release();
            // What the plug-in tells its user, the host hears too: a host without a window can show it.
            vexley::messages::setObserver ([] (const juce::String& text) {
                AAX_CHostServices::Trace (vexley::AAXClasses::kUserMessageTracePriority, "%s", text.toRawUTF8());
            });
        }
        else if (host == nullptr && sHostServices != nullptr)
        {
            vexley::messages::setObserver ({});
            deleteHostServices();
        }
        return ACF_OK;
    }
    catch (...)
    {
        vexley::letCancellationThrough();
        return ACF_E_UNEXPECTED;
    }
}

VEXLEY_EXPORT ACFRESULT ACFShutdown (IACFUnknown*)
{
    try
    {
        {
            // A host call: an end that begins meanwhile waits for it before the statics go.
            const vexley::exitwatch::HostCall call;
            if (call)
            {
                // Every thread the bundle started ends here, so the host may unload it afterwards. With objects
                // still alive (a host that unloads too early) the message thread stays: they still need it.
                if (CACFUnknown::GetActiveObjectCount() == 0)
                {
                    // No instance can come back to an install left waiting: the host hears of each now.
                    vexley::tellHeldPausedInstalls();
                    MessageThread::shutdown();
                    // The crash hooks point into this bundle: give the signals back before the host unloads it.
                    vexley::crash::uninstall();
                }
                else
                    AAX_CHostServices::Trace (AAX_eTracePriorityHost_High, "ACFShutdown: %d objects still alive; the message thread keeps running",
                                              (int) CACFUnknown::GetActiveObjectCount());
                vexley::messages::setObserver ({});
                deleteHostServices();
            }
        }
        // The process's end has begun (before this call, from its exit, or meanwhile): its own work ends our
        // threads. From another thread it is waited for here, before an unload, and what the host gave goes
        // back to it once that is over.
        if (vexley::exitwatch::isProcessExiting() && vexley::exitwatch::settleBeforeAnUnload())
            deleteHostServices();
    }
    catch (...)
    {
        vexley::letCancellationThrough();
    }
    return ACF_OK;
}

VEXLEY_EXPORT ACFRESULT ACFGetSDKVersion (uint64_t* outVersion)
{
    if (outVersion == nullptr)
        return ACF_E_POINTER;
    *outVersion = vexley::AAXClasses::kSDKVersion;
    return ACF_OK;
}

VEXLEY_EXPORT ACFRESULT ACFCanUnloadNow()
{
    return CACFUnknown::GetActiveObjectCount();
}

VEXLEY_EXPORT ACFRESULT ACFRegisterComponent (IACFUnknown*, acfUInt32, IACFUnknown** outDefinition)
{
    if (outDefinition != nullptr)
        *outDefinition = nullptr;
    return ACF_OK;
}

VEXLEY_EXPORT ACFRESULT ACFGetClassFactory (IACFUnknown*, const acfCLSID*, const acfIID*, void** outFactory)
{
    if (outFactory != nullptr)
        *outFactory = nullptr;
    return AAX_ERROR_UNIMPLEMENTED;
}

VEXLEY_EXPORT ACFRESULT ACFRegisterPlugin (IACFUnknown* host, IACFPluginDefinition** outDefinition)
{
    try
    {
        try
        {
            const vexley::exitwatch::HostCall call; // as in ACFStartup
            if (! call)
                return ACF_E_UNEXPECTED;
            return registerPlugin (host, outDefinition);
        }
        catch (const AAX::Exception::ResultError& e)
        {
            AAX_CHostServices::Trace (AAX_eTracePriorityHost_High, "AAXRegisterPlugin exception caught: %s", e.What().c_str());
            return e.Result();
        }
        catch (const AAX::Exception::Any& e)
        {
            AAX_CHostServices::Trace (AAX_eTracePriorityHost_High, "AAXRegisterPlugin exception caught: %s", e.What().c_str());
            return AAX_ERROR_UNKNOWN_EXCEPTION;
        }
        catch (const std::exception& e)
        {
            AAX_CHostServices::Trace (AAX_eTracePriorityHost_High, "AAXRegisterPlugin exception caught: %s", e.what());
            return AAX_ERROR_UNKNOWN_EXCEPTION;
        }
        catch (...)
        {
            vexley::letCancellationThrough();
            AAX_CHostServices::Trace (AAX_eTracePriorityHost_High, "AAXRegisterPlugin exception caught: unknown");
            return AAX_ERROR_UNKNOWN_EXCEPTION;
        }
    }
    catch (...)
    {
        vexley::letCancellationThrough();
        return ACF_E_UNEXPECTED;
    }
}
