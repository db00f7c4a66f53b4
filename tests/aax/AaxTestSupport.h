#pragma once
// Shared pieces of the format-library tests: host services over the fake host, a test effect,
// float parameters and exactly-sized chunk buffers.

#include "aax/fakehost/FakeDescription.h"
#include "aax/fakehost/FakeRuntime.h"
#include "aax/lib/AAX_CEffectParameters.h"
#include "aax/lib/AAX_CHostServices.h"
#include "aax/lib/AAX_VHostWrappers.h"

#include <functional>
#include <memory>

namespace vexley::test
{
using namespace vexley::fakehost;

/** Installs the process-wide host services over a fake host for the life of the object. */
struct ScopedHostServices
{
    explicit ScopedHostServices (int version = 3)
    {
        HostConfig config;
        config.hostServicesVersion = version;
        host = makeFake<FakeHost> (log, config);
        sHostServices = new AAX_VHostServices (host->unknown());
    }
    ~ScopedHostServices()
    {
        delete sHostServices;
        sHostServices = nullptr;
    }

    std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
    FakePtr<FakeHost> host;
};

/** Holds one reference to a component object made with new, as a host would. */
template <class T>
struct ComHolder
{
    template <typename... Args>
    explicit ComHolder (Args&&... args) : object (new T (std::forward<Args> (args)...))
    {
        object->GetPrivateUnknown()->AddRef();
    }
    ~ComHolder() { object->GetPrivateUnknown()->Release(); }
    ComHolder (const ComHolder&) = delete;
    ComHolder& operator= (const ComHolder&) = delete;

    T* operator->() const { return object; }
    T& operator*() const { return *object; }
    T* object;
};

/** An effect whose parameters and packets a test chooses. */
class TestEffect : public AAX_CEffectParameters
{
public:
    std::function<void (TestEffect&)> onInit;
    AAX_Result initResult = AAX_SUCCESS;

    AAX_Result EffectInit() override
    {
        if (onInit)
            onInit (*this);
        return initResult;
    }

    AAX_CParameterManager& manager() { return mParameterManager; }
    AAX_CPacketDispatcher& dispatcher() { return mPacketDispatcher; }
    const std::set<std::string>& filtered() const { return mFilteredParameters; }
    int32_t numChunked() const { return mNumChunkedParameters; }
    AAX_CChunkDataParser& parser() { return mChunkParser; }
};

inline AAX_CParameter<float>* makeFloatParameter (const char* id, float defaultValue, float minValue = 0.0f, float maxValue = 1.0f,
                                                  const char* name = nullptr)
{
    return new AAX_CParameter<float> (id, AAX_CString (name != nullptr ? name : id), defaultValue,
                                      AAX_CLinearTaperDelegate<float, 0> (minValue, maxValue), AAX_CNumberDisplayDelegate<float, 3u, 0u>(), true);
}

/** A chunk record with exactly `dataSize` bytes of data behind its header, so a sanitizer sees any read past it. */
struct ChunkBuffer
{
    explicit ChunkBuffer (int32_t dataSize)
        : bytes (new uint8_t[kAAX_ChunkHeaderSize + static_cast<size_t> (dataSize > 0 ? dataSize : 0)]())
    {
        chunk()->fSize = dataSize;
        chunk()->fChunkID = kAAX_ControlsChunkID;
    }
    AAX_SPlugInChunk* chunk() { return reinterpret_cast<AAX_SPlugInChunk*> (bytes.get()); }
    uint8_t* data() { return bytes.get() + kAAX_ChunkHeaderSize; }
    std::vector<uint8_t> dataBytes() { return std::vector<uint8_t> (data(), data() + chunk()->fSize); }

    std::unique_ptr<uint8_t[]> bytes;
};

/** An effect initialised over a full fake instance context whose automation delegate answers each
    set-value request at once with the host's update, as a host does. */
struct EffectHarness
{
    explicit EffectHarness (std::function<void (TestEffect&)> init, int controllerVersion = 3)
        : controller (new FakeController (log, controllerVersion)),
          automation (new FakeAutomationDelegate (log)),
          transport (new FakeTransport (log)),
          context (new FakeInstanceContext (log))
    {
        context->setController (controller.get());
        context->setAutomationDelegate (automation.get());
        context->setTransport (transport.get());
        effect->onInit = std::move (init);
        TestEffect* target = effect.object;
        automation->onSetValueRequest = [target] (const std::string& id, double value) {
            target->UpdateParameterNormalizedValue (id.c_str(), value, AAX_eUpdateSource_Unspecified);
        };
        initResult = effect->Initialize (context->unknown());
    }
    ~EffectHarness() { effect->Uninitialize(); }

    float value (const char* id)
    {
        AAX_IParameter* p = nullptr;
        effect->GetParameter (id, &p);
        float v = -1.0f;
        if (p != nullptr)
            p->GetValueAsFloat (&v);
        return v;
    }

    std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
    FakePtr<FakeController> controller;
    FakePtr<FakeAutomationDelegate> automation;
    FakePtr<FakeTransport> transport;
    FakePtr<FakeInstanceContext> context;
    ComHolder<TestEffect> effect;
    AAX_Result initResult = AAX_SUCCESS;
};
} // namespace vexley::test
