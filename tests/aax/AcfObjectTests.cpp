/*
 * Checks the lifetime rules of the ACF objects: what an interface query writes and counts, when
 * the last release destroys, and how the count of active objects moves. CountingObject notes its
 * final release and destruction in a list the test owns, so their order can be read after the
 * object is gone. A successful query adds a reference that the test has to release itself. ACFPtr
 * is checked against the reference count of a fake transport.
 */
#include "AaxTestSupport.h"

#include "aax/lib/AAX_CEffectGUI.h"

#include <gtest/gtest.h>

using namespace vexley::test;

namespace
{
// Keeps only a reference to the event list, so the list must outlive the object; the tests declare
// it first.
class CountingObject : public CACFUnknown
{
public:
    explicit CountingObject (std::vector<std::string>& events) : mEvents (events) {}
    ~CountingObject() override { mEvents.push_back ("destroyed"); }
    void FinalRelease() override { mEvents.push_back ("final release"); }

private:
    std::vector<std::string>& mEvents;
};

class SilentGUI : public AAX_CEffectGUI
{
protected:
    void CreateViewContents() override {}
    void CreateViewContainer() override {}
    void DeleteViewContainer() override {}
};

const acfUID kUnansweredID { 0x12345678, 0x1111, 0x2222, { 1, 2, 3, 4, 5, 6, 7, 8 } };
} // namespace

TEST (AcfObject, UnknownInterfaceLeavesOutNullAndSaysNoInterface)
{
    std::vector<std::string> events;
    auto* object = new CountingObject (events);
    // Starts as a non-null value, so the null check below proves that the failed query wrote it.
    void* out = reinterpret_cast<void*> (0x1);
    EXPECT_EQ (object->InternalQueryInterface (kUnansweredID, &out), ACF_E_NOINTERFACE);
    EXPECT_EQ (out, nullptr);
    delete object;
}

TEST (AcfObject, UnknownIdGivesThePrivateInterfaceWithOneReference)
{
    std::vector<std::string> events;
    auto* object = new CountingObject (events);
    void* out = nullptr;
    // The query takes the first reference, 0 to 1, so the single release below destroys the object
    // and it must not be used after that.
    ASSERT_EQ (object->InternalQueryInterface (IID_IACFUnknown, &out), ACF_OK);
    EXPECT_EQ (out, object->GetPrivateUnknown());
    EXPECT_EQ (object->GetReferenceCount(), 1u);
    static_cast<IACFUnknown*> (out)->Release();
    EXPECT_EQ (events, (std::vector<std::string> { "final release", "destroyed" }));
}

TEST (AcfObject, LastReleaseRunsFinalReleaseThenFreesAndUncounts)
{
    std::vector<std::string> events;
    // The count is shared by all objects, so the test compares with the value before instead of
    // expecting zero.
    const int32_t before = CACFUnknown::GetActiveObjectCount();
    auto* object = new CountingObject (events);
    EXPECT_EQ (CACFUnknown::GetActiveObjectCount(), before + 1);
    object->InternalAddRef();
    object->InternalAddRef();
    EXPECT_EQ (object->InternalRelease(), 1u);
    EXPECT_TRUE (events.empty());
    EXPECT_EQ (object->InternalRelease(), 0u);
    EXPECT_EQ (events, (std::vector<std::string> { "final release", "destroyed" }));
    EXPECT_EQ (CACFUnknown::GetActiveObjectCount(), before);
}

TEST (AcfObject, EffectAndGuiObjectsAreCountedWhileAlive)
{
    const int32_t before = CACFUnknown::GetActiveObjectCount();
    {
        ComHolder<TestEffect> effect;
        ComHolder<SilentGUI> gui;
        EXPECT_EQ (CACFUnknown::GetActiveObjectCount(), before + 2);
    }
    EXPECT_EQ (CACFUnknown::GetActiveObjectCount(), before);
}

TEST (AcfObject, EffectParametersAnswerTheirFourInterfacesWithThemselves)
{
    ComHolder<TestEffect> effect;
    for (const acfUID& iid : { IID_IAAXEffectParametersV1, IID_IAAXEffectParametersV2, IID_IAAXEffectParametersV3, IID_IAAXEffectParametersV4 })
    {
        void* out = nullptr;
        ASSERT_EQ (effect->QueryInterface (iid, &out), ACF_OK);
        // The cast matters because out is a void pointer: the comparison is by address, and a base
        // part may lie at another address than the object.
        EXPECT_EQ (out, static_cast<AAX_IACFEffectParameters_V4*> (effect.object));
        static_cast<IACFUnknown*> (out)->Release();
    }
    void* out = nullptr;
    EXPECT_EQ (effect->QueryInterface (IID_IAAXEffectGUIV1, &out), ACF_E_NOINTERFACE);
    EXPECT_EQ (out, nullptr);
    // Four queries and four releases cancel out and the refused query added nothing, which leaves
    // the holder's reference.
    EXPECT_EQ (effect->GetReferenceCount(), 1u);
}

TEST (AcfObject, GuiAnswersItsInterfaceAndTheUnknown)
{
    ComHolder<SilentGUI> gui;
    void* out = nullptr;
    ASSERT_EQ (gui->QueryInterface (IID_IAAXEffectGUIV1, &out), ACF_OK);
    EXPECT_EQ (out, static_cast<AAX_IACFEffectGUI*> (gui.object));
    static_cast<IACFUnknown*> (out)->Release();
    ASSERT_EQ (gui->QueryInterface (IID_IACFUnknown, &out), ACF_OK);
    EXPECT_EQ (out, gui->GetPrivateUnknown());
    static_cast<IACFUnknown*> (out)->Release();
    EXPECT_EQ (gui->QueryInterface (IID_IAAXEffectParametersV1, &out), ACF_E_NOINTERFACE);
}

TEST (AcfPtr, ReleasesOnDestructionAndBeforeReuseAndThrowsWhenEmpty)
{
    auto log = std::make_shared<CallLog>();
    auto transport = makeFake<FakeTransport> (log);
    {
        ACFPtr<AAX_IACFTransport> held;
        // An empty holder throws an int from its arrow operator, so the null argument never
        // reaches a transport.
        EXPECT_THROW (held->GetCurrentTempo (nullptr), int);
        transport->QueryInterface (IID_IAAXTransportV1, held.outPtr());
        EXPECT_EQ (transport->refCount(), 2u);
        // The count goes 2, 1, 2 here; if outPtr kept the old reference it would reach 3 and never
        // return to 1.
        transport->QueryInterface (IID_IAAXTransportV1, held.outPtr()); // the old reference goes first
        EXPECT_EQ (transport->refCount(), 2u);
    }
    EXPECT_EQ (transport->refCount(), 1u);
    ACFPtr<AAX_IACFTransport> empty; // destroying an empty holder calls nothing
}
