/*
 * Checks the life of an effect GUI: initialising over a context, receiving, replacing and losing a
 * view container, and uninitialising. RecordingGUI overrides the view hooks and writes each call
 * as text into a vector, so a test can compare the exact order of events. GuiHarness builds the
 * effect, fills a fake context with its controller, transport and parameters, and only then
 * initialises the GUI. Reference counts on the fake containers show what the GUI still holds.
 */
#include "AaxTestSupport.h"

#include "aax/lib/AAX_CEffectGUI.h"

#include <gtest/gtest.h>

using namespace vexley::test;

namespace
{
// ParameterUpdated does not call the base class, so an announcement leaves only its text in the
// list.
class RecordingGUI : public AAX_CEffectGUI
{
public:
    explicit RecordingGUI (std::vector<std::string>& events) : mEvents (events) {}
    AAX_Result ParameterUpdated (AAX_CParamID id) override
    {
        mEvents.push_back (std::string ("updated ") + id);
        return AAX_SUCCESS;
    }

protected:
    void CreateViewContents() override { mEvents.push_back ("contents"); }
    void CreateViewContainer() override { mEvents.push_back ("create container"); }
    void DeleteViewContainer() override { mEvents.push_back ("delete container"); }

private:
    // Only a reference: the vector must outlive the GUI, so owners declare it first.
    std::vector<std::string>& mEvents;
};

/** A GUI initialised over a context whose effect-parameters object holds `parameterCount` parameters. */
struct GuiHarness
{
    explicit GuiHarness (int parameterCount)
        : effect ([parameterCount] (TestEffect& e) {
              for (int i = 0; i < parameterCount; ++i)
                  e.manager().AddParameter (makeFloatParameter (("p" + std::to_string (i)).c_str(), 0.5f));
          })
    {
        // The context must be filled before Initialize, which gets the unknown and nothing else to
        // find these objects through.
        guiContext->setController (effect.controller.get());
        guiContext->setTransport (effect.transport.get());
        guiContext->setEffectParameters (effect.effect->GetPrivateUnknown());
        initResult = gui->Initialize (guiContext->unknown());
    }
    // Runs while the members are still alive, so the hooks can write to events. A test may already
    // have called Uninitialize, so a second call must be harmless.
    ~GuiHarness() { gui->Uninitialize(); }

    // The order matters: guiContext takes its log from effect, and gui is given a reference to
    // events.
    EffectHarness effect;
    FakePtr<FakeInstanceContext> guiContext { new FakeInstanceContext (effect.log) };
    std::vector<std::string> events;
    ComHolder<RecordingGUI> gui { events };
    AAX_Result initResult = AAX_SUCCESS;
};
} // namespace

TEST (EffectGUI, NewContainerAnnouncesEveryParameterOnce)
{
    GuiHarness h (3);
    ASSERT_EQ (h.initResult, AAX_SUCCESS);
    auto container = makeFake<FakeViewContainer> (h.effect.log);
    EXPECT_EQ (h.gui->SetViewContainer (static_cast<AAX_IACFViewContainer*> (container.get())), AAX_SUCCESS);
    // The container hook comes before the announcements, which follow the order in which the
    // parameters were added.
    EXPECT_EQ (h.events, (std::vector<std::string> { "contents", "create container", "updated p0", "updated p1", "updated p2" }));
    ASSERT_NE (h.gui->GetViewContainer(), nullptr);
    EXPECT_EQ (h.gui->GetViewContainer()->GetType(), AAX_eViewContainer_Type_NSView);
}

TEST (EffectGUI, ReplacingAndClosingReleaseTheHostWindow)
{
    GuiHarness h (2);
    auto first = makeFake<FakeViewContainer> (h.effect.log);
    auto second = makeFake<FakeViewContainer> (h.effect.log, 1);
    h.gui->SetViewContainer (static_cast<AAX_IACFViewContainer*> (first.get()));
    // One reference is the test's own and two belong to the GUI; the second container, made with
    // version 1, gets only one from the GUI.
    EXPECT_EQ (first->refCount(), 3u);
    h.gui->SetViewContainer (static_cast<AAX_IACFViewContainer*> (second.get()));
    EXPECT_EQ (first->refCount(), 1u);
    EXPECT_EQ (second->refCount(), 2u);
    h.gui->SetViewContainer (nullptr);
    EXPECT_EQ (second->refCount(), 1u);
    // Replacing a container runs the create hook and announces the parameters again but does not
    // run the delete hook; that comes only with the null container. The contents are made once.
    EXPECT_EQ (h.events, (std::vector<std::string> { "contents", "create container", "updated p0", "updated p1", "create container",
                                                     "updated p0", "updated p1", "delete container" }));
}

TEST (EffectGUI, ClosingWithoutAContainerStillCallsTheHookAndNoParametersAnnounceNothing)
{
    GuiHarness h (0);
    h.gui->SetViewContainer (nullptr);
    auto container = makeFake<FakeViewContainer> (h.effect.log, 0); // offers no version at all
    h.gui->SetViewContainer (static_cast<AAX_IACFViewContainer*> (container.get()));
    EXPECT_EQ (h.events, (std::vector<std::string> { "contents", "delete container", "create container" }));
    AAX_Point size;
    // The GUI still has a wrapper for a container without a usable interface, and setting the size
    // on it answers success.
    EXPECT_EQ (h.gui->GetViewContainer()->SetViewSize (size), AAX_SUCCESS);
}

TEST (EffectGUI, UninitializeDetachesAndReleasesTheEffect)
{
    GuiHarness h (1);
    auto container = makeFake<FakeViewContainer> (h.effect.log);
    h.gui->SetViewContainer (static_cast<AAX_IACFViewContainer*> (container.get()));
    // Taken before Uninitialize because the harness holds references too; only the drop by one
    // matters.
    const acfUInt32 effectRefs = h.effect.effect->GetReferenceCount();
    EXPECT_EQ (h.gui->Uninitialize(), AAX_SUCCESS);
    EXPECT_EQ (h.events.back(), "delete container");
    EXPECT_EQ (container->refCount(), 1u);
    EXPECT_EQ (h.effect.effect->GetReferenceCount(), effectRefs - 1);
    EXPECT_EQ (h.gui->GetController(), nullptr);
    EXPECT_EQ (h.gui->GetEffectParameters(), nullptr);
}

TEST (EffectGUI, NullUnknownAndDefaults)
{
    std::vector<std::string> events;
    ComHolder<RecordingGUI> gui (events);
    // The call fails, yet a controller object exists afterwards and stays until Uninitialize.
    EXPECT_EQ (gui->Initialize (nullptr), AAX_ERROR_NOT_INITIALIZED);
    EXPECT_NE (gui->GetController(), nullptr);
    EXPECT_TRUE (events.empty());
    AAX_CString label;
    for (const auto which : { AAX_ePlugInStrings_Analysis, AAX_ePlugInStrings_MonoMode, AAX_ePlugInStrings_ClipIndicator })
        EXPECT_EQ (gui->GetCustomLabel (which, &label), AAX_ERROR_NULL_OBJECT);
    AAX_Point size;
    EXPECT_EQ (gui->GetViewSize (&size), AAX_SUCCESS);
    EXPECT_EQ (gui->Uninitialize(), AAX_SUCCESS);
    EXPECT_EQ (gui->GetController(), nullptr);
}
