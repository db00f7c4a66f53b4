/*
 * Drives the host wrapper classes against fake host objects that offer a chosen interface version,
 * and checks what a wrapper answers when a version is missing. A test builds its fakes around a
 * CallLog, hands them to a wrapper as interface pointers, and compares the answers with the calls
 * that reached the log. Reference counts on the fakes show whether a wrapper gives back what it
 * took. The error for a missing interface differs between methods, so the tables spell it out.
 */
#include "AaxTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>

using namespace vexley::test;

namespace
{
// An instance context offering the controller in the given versions (0: no controller at all).
struct ControllerHost
{
    // Passing 0 as the controller version alone still creates a fake controller, because the
    // page-table version defaults to 2. A host with no controller needs 0 for both, as in
    // ControllerHost (0, 0).
    explicit ControllerHost (int controllerVersion, int pageTableVersion = 2, bool factory = true)
    {
        if (controllerVersion > 0 || pageTableVersion > 0)
        {
            controller = makeFake<FakeController> (log, controllerVersion, pageTableVersion, factory);
            context->setController (controller.get());
        }
    }
    // Must stay ahead of the context: members are initialised in declaration order, and the
    // context's initialiser already uses the log.
    std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
    FakePtr<FakeInstanceContext> context { new FakeInstanceContext (log) };
    FakePtr<FakeController> controller;
};

struct ForwardCase
{
    const char* name;
    int version; // version the host offers
    std::function<AAX_Result (AAX_VController&)> call;
    AAX_Result expected;   // what the wrapper answers
    const char* forwarded; // log prefix when the host is reached, null when it must not be
};
} // namespace

TEST (ControllerWrapper, ForwardsToTheOldestVersionThatHasTheMethod)
{
    // Rows sit on both sides of a version step: SendNotification is unimplemented at version 1 and
    // forwarded at version 2, and GetPlugInTargetPlatform changes between 2 and 3. With no
    // controller at all, GetSampleRate answers a null object, not unimplemented.
    const ForwardCase cases[] = {
        { "sample rate, v1", 1, [] (AAX_VController& c) { float r = 0; return c.GetSampleRate (&r); }, AAX_SUCCESS, "GetSampleRate(" },
        { "sample rate, none", 0, [] (AAX_VController& c) { float r = 0; return c.GetSampleRate (&r); }, AAX_ERROR_NULL_OBJECT, nullptr },
        { "post packet, none", 0, [] (AAX_VController& c) { return c.PostPacket (1, nullptr, 0); }, AAX_ERROR_NULL_OBJECT, nullptr },
        { "notification, v1", 1, [] (AAX_VController& c) { return c.SendNotification (7); }, AAX_ERROR_UNIMPLEMENTED, nullptr },
        { "notification, v2", 2, [] (AAX_VController& c) { return c.SendNotification (7); }, AAX_SUCCESS, "SendNotification(7, 0)" },
        { "host name, v1", 1, [] (AAX_VController& c) { AAX_CString n; return c.GetHostName (&n); }, AAX_ERROR_UNIMPLEMENTED, nullptr },
        { "target platform, v2", 2, [] (AAX_VController& c) { int32_t p = 0; return c.GetPlugInTargetPlatform (&p); }, AAX_ERROR_UNIMPLEMENTED, nullptr },
        { "target platform, v3", 3, [] (AAX_VController& c) { int32_t p = 0; return c.GetPlugInTargetPlatform (&p); }, AAX_SUCCESS, "GetPlugInTargetPlatform(" },
        { "audio suite, v2", 2, [] (AAX_VController& c) { AAX_CBoolean a = 0; return c.GetIsAudioSuite (&a); }, AAX_ERROR_UNIMPLEMENTED, nullptr },
    };
    for (const auto& c : cases)
    {
        ControllerHost host (c.version, 0);
        AAX_VController wrapper (host.context->unknown());
        EXPECT_EQ (c.call (wrapper), c.expected) << c.name;
        // Exactly one entry shows that the call was not repeated on a second interface where the
        // host offers several versions. Where nothing is to be forwarded the whole log must be
        // empty, which covers the wrapper's construction too.
        if (c.forwarded != nullptr)
            EXPECT_EQ (host.log->count (c.forwarded), 1u) << c.name;
        else
            EXPECT_TRUE (host.log->entries().empty()) << c.name;
    }
}

TEST (ControllerWrapper, AutomationTimestampWithoutVersionTwoIsZeroed)
{
    ControllerHost host (1);
    AAX_VController wrapper (host.context->unknown());
    // A nonzero start shows that the wrapper writes 0 although it answers an error; an untouched
    // output would still be 77.
    int64_t stamp = 77;
    EXPECT_EQ (wrapper.GetCurrentAutomationTimestamp (&stamp), AAX_ERROR_UNIMPLEMENTED);
    EXPECT_EQ (stamp, 0);
    float rate = 0.0f;
    EXPECT_EQ (wrapper.GetSampleRate (&rate), AAX_SUCCESS);
    EXPECT_EQ (rate, 48000.0f);
}

TEST (ControllerWrapper, NoControllerGivesNoPageTables)
{
    ControllerHost empty (0, 0);
    // Two ways to have no controller: a null host pointer and a context that offers none. The cast
    // gives both list elements one type, without which the type of the braced list can't be
    // deduced.
    for (IACFUnknown* host : { static_cast<IACFUnknown*> (nullptr), empty.context->unknown() })
    {
        AAX_VController wrapper (host);
        EXPECT_EQ (wrapper.CreateTableCopyForEffect (1, 2, 3, 4, 5), nullptr);
        EXPECT_EQ (wrapper.CreateTableCopyForLayout ("a", "b", 4, 5), nullptr);
        EXPECT_EQ (wrapper.CreateTableCopyForEffectFromFile ("p", AAX_eTextEncoding_UTF8, 1, 2, 3, 4, 5), nullptr);
        EXPECT_EQ (wrapper.CreateTableCopyForLayoutFromFile ("p", AAX_eTextEncoding_UTF8, "b", 4, 5), nullptr);
    }
}

TEST (ControllerWrapper, PageTableCopiesWrapTheTableOrReleaseIt)
{
    ControllerHost host (3, 1);
    {
        AAX_VController wrapper (host.context->unknown());
        // The copy belongs to the caller, and deleting it has to drop the wrapper's references to
        // the host's table: the count goes from 3 to 1.
        std::unique_ptr<AAX_IPageTable> table (wrapper.CreateTableCopyForEffect (1, 2, 3, 4, 5));
        ASSERT_NE (table, nullptr);
        EXPECT_TRUE (host.log->contains ("CreateTableCopyForEffect(1, 2, 3, 4, 5, ptr)"));
        ASSERT_EQ (host.controller->pageTables.size(), 1u);
        EXPECT_EQ (host.controller->pageTables[0]->refCount(), 3u); // ours, the wrapper's two versions
        EXPECT_EQ (table->MapParameterID ("gain", 0, 1), AAX_SUCCESS);
        table.reset();
        EXPECT_EQ (host.controller->pageTables[0]->refCount(), 1u);

        // Version 1 of the page-table controller has no file copies.
        EXPECT_EQ (wrapper.CreateTableCopyForLayoutFromFile ("p", AAX_eTextEncoding_UTF8, "b", 4, 5), nullptr);

        // The fake still makes a table when told to answer -1, so pageTables grows to 2. The
        // wrapper has to release that table although it returns null; otherwise the count would
        // stay above 1.
        host.controller->setResult ("CreateTableCopyForLayout", -1);
        EXPECT_EQ (wrapper.CreateTableCopyForLayout ("a", "b", 4, 5), nullptr);
        ASSERT_EQ (host.controller->pageTables.size(), 2u);
        EXPECT_EQ (host.controller->pageTables[1]->refCount(), 1u); // the failed copy's table was released
    }
}

TEST (HostWrappers, MissingVersionsAnswerTheFixedResults)
{
    auto log = std::make_shared<CallLog>();
    auto transportV1 = makeFake<FakeTransport> (log, 1);
    auto transportV2 = makeFake<FakeTransport> (log, 2);
    auto noDelegate = makeFake<FakeAutomationDelegate> (log, 0);
    auto tableV1 = makeFake<FakePageTable> (log, 1);
    auto noTable = makeFake<FakePageTable> (log, 0);

    AAX_VTransport t1 (static_cast<AAX_IACFTransport*> (transportV1.get()));
    AAX_VTransport t2 (static_cast<AAX_IACFTransport*> (transportV2.get()));
    AAX_VTransport none (nullptr);
    AAX_VAutomationDelegate delegate (static_cast<AAX_IACFAutomationDelegate*> (noDelegate.get()));
    AAX_VPageTable p1 (static_cast<AAX_IACFPageTable*> (tableV1.get()));
    AAX_VPageTable p0 (static_cast<AAX_IACFPageTable*> (noTable.get()));

    double tempo = 0;
    AAX_EFrameRate rate {};
    int32_t offset32 = 0;
    int64_t offset64 = 0;
    int32_t n = 0;
    AAX_CBoolean touched = 0;
    AAX_CString text;

    // The calls run while the array is filled, in the order written; the loop below only compares
    // results. A null transport answers a null object for GetCurrentTempo but unimplemented for
    // GetTimelineSelectionStartPosition, and a page table without an interface answers
    // unimplemented even for Clear.
    const std::pair<AAX_Result, AAX_Result> cases[] = {
        { t1.GetCurrentTempo (&tempo), AAX_SUCCESS },
        { t1.GetTimeCodeInfo (&rate, &offset32), AAX_ERROR_UNIMPLEMENTED },
        { t1.IsMetronomeEnabled (&offset32), AAX_ERROR_UNIMPLEMENTED },
        { t2.IsMetronomeEnabled (&offset32), AAX_SUCCESS },
        { t2.GetHDTimeCodeInfo (&rate, &offset64), AAX_ERROR_UNIMPLEMENTED },
        { none.GetCurrentTempo (&tempo), AAX_ERROR_NULL_OBJECT },
        { none.GetTimelineSelectionStartPosition (&offset64), AAX_ERROR_UNIMPLEMENTED },
        { delegate.RegisterParameter ("gain"), AAX_ERROR_NULL_OBJECT },
        { delegate.PostSetValueRequest ("gain", 0.5), AAX_ERROR_NULL_OBJECT },
        { delegate.GetTouchState ("gain", &touched), AAX_ERROR_NULL_OBJECT },
        { p1.GetNumPages (n), AAX_SUCCESS },
        { p1.GetNumParametersWithNameVariations (n), AAX_ERROR_UNIMPLEMENTED },
        { p1.SetParameterNameVariation ("gain", text, 4), AAX_ERROR_UNIMPLEMENTED },
        { p0.Clear(), AAX_ERROR_UNIMPLEMENTED },
    };
    for (size_t i = 0; i < std::size (cases); ++i)
        EXPECT_EQ (cases[i].first, cases[i].second) << "case " << i;
    // The 120 was written by the first case. The later call on the transport without a host got
    // the same variable and must have left it alone.
    EXPECT_EQ (tempo, 120.0);
}

TEST (HostWrappers, TransportStateIsWhatEachGetterGivesInOneCall)
{
    auto log = std::make_shared<CallLog>();
    auto host = makeFake<FakeTransport> (log, 1);
    host->tempo = 93.5;
    host->numerator = 7;
    host->denominator = 8;
    host->playing = true;
    host->tickPosition = 1234567;
    host->samplePosition = 48000;
    host->ticksPerQuarter = 480;
    AAX_VTransport transport (static_cast<AAX_IACFTransport*> (host.get()));

    AAX_STransportState state;
    // Drops anything logged before this point, so the count below covers GetTransportState alone.
    log->clear();
    transport.GetTransportState (state);
    EXPECT_EQ (log->entries().size(), 7u); // one host call for each value, none twice

    AAX_STransportState one;
    one.tempoResult = transport.GetCurrentTempo (&one.tempo);
    one.meterResult = transport.GetCurrentMeter (&one.meterNumerator, &one.meterDenominator);
    one.playingResult = transport.IsTransportPlaying (&one.playing);
    one.ticksPerQuarterResult = transport.GetTicksPerQuarter (&one.ticksPerQuarter);
    one.sampleLocationResult = transport.GetCurrentNativeSampleLocation (&one.sampleLocation);
    one.tickPositionResult = transport.GetCurrentTickPosition (&one.tickPosition);
    one.loopResult = transport.GetCurrentLoopPosition (&one.looping, &one.loopStartTick, &one.loopEndTick);
    // Gathers results and values into one tuple of 17, so a single comparison covers them
    // together. A member added to the struct has to be added here as well, or a difference in it
    // goes unnoticed.
    const auto fields = [] (const AAX_STransportState& s) {
        return std::make_tuple (s.tempoResult, s.tempo, s.meterResult, s.meterNumerator, s.meterDenominator, s.playingResult, s.playing,
                                s.ticksPerQuarterResult, s.ticksPerQuarter, s.sampleLocationResult, s.sampleLocation, s.tickPositionResult,
                                s.tickPosition, s.loopResult, s.looping, s.loopStartTick, s.loopEndTick);
    };
    EXPECT_EQ (fields (state), fields (one));
    // Fixed numbers as well, because the comparison above would also pass if both ways gave the
    // same wrong value.
    EXPECT_EQ (state.tempo, 93.5);
    EXPECT_EQ (state.ticksPerQuarter, 480u);

    // Without a host transport every value is missing, as each getter says, and nothing is left from before.
    AAX_VTransport none (nullptr);
    // The state still holds 93.5 and the other values from above, which must be overwritten. The
    // expected outcome is a default-constructed struct, so its result members have to start as a
    // null-object error.
    none.GetTransportState (state);
    EXPECT_EQ (fields (state), fields (AAX_STransportState {}));
    EXPECT_EQ (state.tempoResult, AAX_ERROR_NULL_OBJECT);
    EXPECT_EQ (state.loopResult, AAX_ERROR_NULL_OBJECT);
}

TEST (ViewContainerWrapper, WithoutContainerAnswersNeutrally)
{
    AAX_VViewContainer none (nullptr);
    AAX_Point size;
    // Setting a size counts as success even with no container, whereas the modifier and mouse
    // calls answer unimplemented.
    EXPECT_EQ (none.SetViewSize (size), AAX_SUCCESS);
    EXPECT_EQ (none.GetType(), 0);
    EXPECT_EQ (none.GetPtr(), nullptr);
    uint32_t modifiers = 0;
    EXPECT_EQ (none.GetModifiers (&modifiers), AAX_ERROR_UNIMPLEMENTED);
    EXPECT_EQ (none.HandleParameterMouseDown ("gain", 0), AAX_ERROR_UNIMPLEMENTED);

    auto log = std::make_shared<CallLog>();
    auto containerV1 = makeFake<FakeViewContainer> (log, 1);
    AAX_VViewContainer v1 (static_cast<AAX_IACFViewContainer*> (containerV1.get()));
    EXPECT_EQ (v1.HandleParameterMouseDown ("gain", 2), AAX_SUCCESS);
    AAX_CParamID ids[] = { "gain" };
    EXPECT_EQ (v1.HandleMultipleParametersMouseDown (ids, 1, 0), AAX_ERROR_UNIMPLEMENTED);
    EXPECT_EQ (v1.GetType(), AAX_eViewContainer_Type_NSView);
}

TEST (ViewContainerWrapper, ReleasesBothReferencesWhenDestroyed)
{
    auto log = std::make_shared<CallLog>();
    auto container = makeFake<FakeViewContainer> (log);
    {
        AAX_VViewContainer wrapper (static_cast<AAX_IACFViewContainer*> (container.get()));
        // One reference is the test's own and two are held by the wrapper. The inner scope
        // destroys the wrapper, so the count must be back at 1 while the container still exists.
        EXPECT_EQ (container->refCount(), 3u);
    }
    EXPECT_EQ (container->refCount(), 1u);
}

TEST (HostServicesWrapper, EachMethodNeedsItsVersion)
{
    struct Case
    {
        int version;
        AAX_Result trace, stackTrace, assertFailure;
    };
    // Trace needs version 1, StackTrace version 2 and HandleAssertFailure version 3. Below its
    // version StackTrace answers unimplemented, while the other two answer a null object.
    const Case cases[] = {
        { 3, AAX_SUCCESS, AAX_SUCCESS, AAX_SUCCESS },
        { 2, AAX_SUCCESS, AAX_SUCCESS, AAX_ERROR_NULL_OBJECT },
        { 1, AAX_SUCCESS, AAX_ERROR_UNIMPLEMENTED, AAX_ERROR_NULL_OBJECT },
        { 0, AAX_ERROR_NULL_OBJECT, AAX_ERROR_UNIMPLEMENTED, AAX_ERROR_NULL_OBJECT },
    };
    for (const auto& c : cases)
    {
        auto log = std::make_shared<CallLog>();
        HostConfig config;
        config.hostServicesVersion = c.version;
        auto host = makeFake<FakeHost> (log, config);
        AAX_VHostServices services (host->unknown());
        EXPECT_EQ (services.Trace (1, "t"), c.trace) << c.version;
        EXPECT_EQ (services.StackTrace (1, 2, "s"), c.stackTrace) << c.version;
        EXPECT_EQ (services.HandleAssertFailure ("f", 1, "e", 1), c.assertFailure) << c.version;
        // Three component requests are made whatever the host offers, so a refused one doesn't
        // stop the others. The count relies on the log being new for each case.
        EXPECT_EQ (log->count ("CreateComponent(hostservices"), 3u);
    }
}

TEST (HostServicesWrapper, HostWithoutFactoryLeavesAllSlotsEmptyAndNullFactoryThrows)
{
    auto log = std::make_shared<CallLog>();
    HostConfig noFactory;
    // Having no factory is tolerated: the wrapper is built and Trace answers a null object. A host
    // whose factory comes back null is treated differently, and the constructor throws an int.
    noFactory.factoryVersion = 0;
    auto host = makeFake<FakeHost> (log, noFactory);
    AAX_VHostServices services (host->unknown());
    EXPECT_EQ (services.Trace (1, "t"), AAX_ERROR_NULL_OBJECT);

    HostConfig nullFactory;
    nullFactory.factoryGivesNull = true;
    auto broken = makeFake<FakeHost> (log, nullFactory);
    EXPECT_THROW (AAX_VHostServices { broken->unknown() }, int);
}

TEST (HostServicesTrace, SendsNothingWithoutServicesAndCutsLongText)
{
    // The first Trace below exercises the path without services, so the global pointer has to be
    // null here; a test that left one set would make that check meaningless.
    ASSERT_EQ (sHostServices, nullptr);
    AAX_CHostServices::Trace (AAX_eTracePriorityHost_High, "%s", "nobody listens"); // must not crash

    ScopedHostServices services;
    const std::string longText (600, 'x');
    AAX_CHostServices::Trace (AAX_eTracePriorityHost_High, "%s", longText.c_str());
    AAX_CHostServices::Trace (AAX_eTracePriorityHost_Normal, "value %d", 42);
    // Of the 600 characters 511 arrive, so long text is cut and still sent. The number before the
    // text is the priority passed to Trace, written in decimal.
    EXPECT_TRUE (services.log->contains ("Trace(134217728, " + std::string (511, 'x') + ")"));
    EXPECT_TRUE (services.log->contains ("Trace(67108864, value 42)"));
}
