/*
 * Checks the effect parameters object: queries and changes by parameter ID, the change counter,
 * set-up and tear-down, and the posting of coefficient packets. EffectHarness takes a callback in
 * which a test adds parameters and registers packets, then keeps the result of initialising in
 * initResult. Set calls go out as requests that the fake host answers at once, while Update calls
 * apply a value directly, so tests use Update to set a starting point. GenerateCoefficients turns
 * changed parameters into packets, which the fake controller collects in its packets list.
 */
#include "AaxTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <future>

using namespace vexley::test;

namespace
{
// The order fixes the indices used by the tests: "gain" is 0 and the bypass is 1.
void addGainAndBypass (TestEffect& e)
{
    e.manager().AddParameter (makeFloatParameter ("gain", 0.5f));
    e.manager().AddParameter (makeFloatParameter (kAAX_MasterBypassID, 0.0f));
}

// Copies the bytes because a packet's payload need not be aligned for a float. A payload of the
// wrong size is a test failure and gives 0; a fatal ASSERT is not possible in a function that
// returns a value.
float floatOf (const PostedPacket& packet)
{
    float v = 0.0f;
    EXPECT_EQ (packet.payload.size(), sizeof (v));
    if (packet.payload.size() == sizeof (v))
        std::memcpy (&v, packet.payload.data(), sizeof (v));
    return v;
}

/** A filler that leaves the packet without data (the buffer is emptied, then 0 is answered or the error escapes). */
class EmptyingHandler : public AAX_IPacketHandler
{
public:
    explicit EmptyingHandler (bool swallow) : mSwallow (swallow) {}
    // The handler passed to RegisterPacket below is local to the set-up callback, so what runs
    // later has to be a copy like this one.
    AAX_IPacketHandler* Clone() const override { return new EmptyingHandler (*this); }
    AAX_Result Call (AAX_CParamID, AAX_CPacket& packet) const override
    {
        try
        {
            packet.GetBytes (0);
        }
        catch (...)
        {
            // With mSwallow false the exception leaves the handler, and GenerateCoefficients has
            // to deal with it.
            if (! mSwallow)
                throw;
        }
        return AAX_SUCCESS;
    }

private:
    bool mSwallow;
};
} // namespace

TEST (EffectParameters, UnknownIdentifiersGiveTheDocumentedCodes)
{
    EffectHarness h (addGainAndBypass);
    ASSERT_EQ (h.initResult, AAX_SUCCESS);
    auto& e = *h.effect;
    // The outputs start with values no call should leave behind, so that a later 0 or null proves
    // the call wrote it. The pointer 0x1 is only compared, never followed.
    AAX_CBoolean automatable = 9;
    int32_t i32 = 7;
    double d = 0.0;
    AAX_EParameterType type {};
    AAX_IParameter* parameter = reinterpret_cast<AAX_IParameter*> (0x1);
    AAX_CString s ("old");

    // The calls run in the order written, and GetParameterName is the last one to touch s, which
    // is why s is empty afterwards. Note the last two rows: these calls answer success for an
    // unknown ID. A null ID counts as unknown.
    const std::pair<AAX_Result, AAX_Result> cases[] = {
        { e.GetParameterIsAutomatable ("nope", &automatable), AAX_ERROR_INVALID_PARAMETER_ID },
        { e.GetParameterNumberOfSteps ("nope", &i32), AAX_ERROR_INVALID_PARAMETER_ID },
        { e.GetParameterDefaultNormalizedValue ("nope", &d), AAX_ERROR_INVALID_PARAMETER_ID },
        { e.SetParameterDefaultNormalizedValue ("nope", 0.1), AAX_ERROR_INVALID_PARAMETER_ID },
        { e.GetParameterType ("nope", &type), AAX_ERROR_INVALID_PARAMETER_ID },
        { e.GetParameterOrientation ("nope", &i32), AAX_ERROR_INVALID_PARAMETER_ID },
        { e.GetParameterValueFromString ("nope", &d, AAX_CString ("1")), AAX_ERROR_INVALID_PARAMETER_ID },
        { e.GetParameterStringFromValue ("nope", 0.5, &s, 8), AAX_ERROR_INVALID_PARAMETER_ID },
        { e.GetParameterValueString ("nope", &s, 8), AAX_ERROR_INVALID_PARAMETER_ID },
        { e.GetParameterNormalizedValue ("nope", &d), AAX_ERROR_INVALID_PARAMETER_ID },
        { e.SetParameterNormalizedValue ("nope", 0.1), AAX_ERROR_INVALID_PARAMETER_ID },
        { e.SetParameterNormalizedRelative ("nope", 0.1), AAX_ERROR_INVALID_PARAMETER_ID },
        { e.TouchParameter ("nope"), AAX_ERROR_INVALID_PARAMETER_ID },
        { e.ReleaseParameter (nullptr), AAX_ERROR_INVALID_PARAMETER_ID },
        { e.UpdateParameterNormalizedValue ("nope", 0.1, AAX_eUpdateSource_Unspecified), AAX_ERROR_INVALID_PARAMETER_ID },
        { e.UpdateParameterNormalizedRelative ("nope", 0.1), AAX_ERROR_INVALID_PARAMETER_ID },
        { e.UpdateParameterTouch ("nope", 1), AAX_SUCCESS },
        { e.GetParameterName ("nope", &s), AAX_SUCCESS },
    };
    for (size_t i = 0; i < std::size (cases); ++i)
        EXPECT_EQ (cases[i].first, cases[i].second) << "case " << i;
    // The query failed but still cleared its output, so callers see 0 and not the old 9.
    EXPECT_EQ (automatable, 0);
    EXPECT_EQ (s.StdString(), "");

    EXPECT_EQ (e.GetParameter ("nope", &parameter), AAX_ERROR_INVALID_PARAMETER_ID);
    EXPECT_EQ (parameter, nullptr);

    EXPECT_EQ (e.GetParameterIndex ("nope", &i32), AAX_ERROR_INVALID_PARAMETER_ID);
    EXPECT_EQ (i32, -1);
    EXPECT_EQ (e.GetParameterIndex ("gain", &i32), AAX_SUCCESS);
    EXPECT_EQ (i32, 0);
    EXPECT_EQ (e.GetParameterIndex (nullptr, &i32), AAX_ERROR_INVALID_PARAMETER_ID);

    // One step outside either end of the valid range, 0 to 1.
    for (const int32_t index : { -1, 2 })
    {
        // Filled again on each round, so that an empty result comes from this call and not from
        // the one before.
        s = "old";
        EXPECT_EQ (e.GetParameterIDFromIndex (index, &s), AAX_ERROR_INVALID_PARAMETER_ID);
        EXPECT_EQ (s.StdString(), "");
    }
    EXPECT_EQ (e.GetParameterIDFromIndex (1, &s), AAX_SUCCESS);
    EXPECT_EQ (s.StdString(), kAAX_MasterBypassID);

    i32 = 5;
    // Unimplemented, yet the output is set to 0.
    EXPECT_EQ (e.GetParameterValueInfo ("gain", 1, &i32), AAX_ERROR_UNIMPLEMENTED);
    EXPECT_EQ (i32, 0);

    EXPECT_EQ (e.GetMasterBypassParameter (&s), AAX_SUCCESS);
    EXPECT_EQ (s.StdString(), kAAX_MasterBypassID);
}

TEST (EffectParameters, KnownParametersAnswerThroughTheirObjects)
{
    EffectHarness h ([] (TestEffect& e) { e.manager().AddParameter (makeFloatParameter ("gain", 0.5f, -24.0f, 12.0f)); });
    auto& e = *h.effect;
    double d = 0.0;
    // The unit after the number is ignored, and 12.5 lies above the maximum of 12, so it is
    // limited to 12, which is 1.0 when normalised.
    EXPECT_EQ (e.GetParameterValueFromString ("gain", &d, AAX_CString ("12.5 dB")), AAX_SUCCESS);
    EXPECT_EQ (d, 1.0);
    d = 0.3;
    // Text without a number is an error and leaves the output as it was.
    EXPECT_EQ (e.GetParameterValueFromString ("gain", &d, AAX_CString ("loud")), AAX_ERROR_INVALID_STRING_CONVERSION);
    EXPECT_EQ (d, 0.3);

    AAX_CString s;
    // Halfway through the range: -24 + 0.5 * 36 = -6, written in the four characters allowed.
    EXPECT_EQ (e.GetParameterStringFromValue ("gain", 0.5, &s, 4), AAX_SUCCESS);
    EXPECT_EQ (s.StdString(), "-6.0");
    // This reads the current value, which is the real default 0.5 and not a normalised one;
    // normalised it would be 24.5 / 36, about 0.68.
    EXPECT_EQ (e.GetParameterValueString ("gain", &s, 3), AAX_SUCCESS);
    EXPECT_EQ (s.StdString(), "0.5");

    EXPECT_EQ (e.SetParameterNormalizedValue ("gain", 0.5), AAX_SUCCESS); // the fake host answers the request at once
    EXPECT_EQ (h.value ("gain"), -6.0f);
    EXPECT_EQ (h.log->count ("PostSetValueRequest(gain, 0.5)"), 1u);
}

TEST (EffectParameters, RelativeChangesAreClampedToTheUnitRange)
{
    struct Case
    {
        double start, delta, expected;
    };
    // 0.9 + 0.3 = 1.2 is cut to 1, 0.1 - 0.5 = -0.4 is raised to 0, and the third sum stays inside
    // the range.
    const Case cases[] = { { 0.9, 0.3, 1.0 }, { 0.1, -0.5, 0.0 }, { 0.25, 0.5, 0.75 } };
    for (const auto& c : cases)
    {
        EffectHarness h ([] (TestEffect& e) { e.manager().AddParameter (makeFloatParameter ("gain", 0.5f)); });
        auto& e = *h.effect;
        double value = -1.0;
        e.UpdateParameterNormalizedValue ("gain", c.start, AAX_eUpdateSource_Unspecified);
        EXPECT_EQ (e.SetParameterNormalizedRelative ("gain", c.delta), AAX_SUCCESS);
        e.GetParameterNormalizedValue ("gain", &value);
        EXPECT_FLOAT_EQ (value, c.expected) << c.start << " + " << c.delta;

        // The first half has moved the parameter, so the start value is set again before the
        // direct update is tried.
        e.UpdateParameterNormalizedValue ("gain", c.start, AAX_eUpdateSource_Unspecified);
        EXPECT_EQ (e.UpdateParameterNormalizedRelative ("gain", c.delta), AAX_SUCCESS);
        e.GetParameterNormalizedValue ("gain", &value);
        EXPECT_FLOAT_EQ (value, c.expected) << c.start << " + " << c.delta << " (update)";
    }
}

TEST (EffectParameters, ChangeCounterCountsRealChangesOnly)
{
    EffectHarness h ([] (TestEffect& e) { e.manager().AddParameter (makeFloatParameter ("gain", 0.5f)); });
    auto& e = *h.effect;
    int32_t changes = -1;
    e.GetNumberOfChanges (&changes);
    EXPECT_EQ (changes, 0);
    // The parameter already holds 0.5, so this update is not a change.
    e.UpdateParameterNormalizedValue ("gain", 0.5, AAX_eUpdateSource_Unspecified);
    e.GetNumberOfChanges (&changes);
    EXPECT_EQ (changes, 0);
    e.UpdateParameterNormalizedValue ("gain", 0.75, AAX_eUpdateSource_Unspecified);
    e.GetNumberOfChanges (&changes);
    EXPECT_EQ (changes, 1);
    // NaN compares unequal to the stored value, and to itself, so this update counts as a change.
    e.UpdateParameterNormalizedValue ("gain", std::nan (""), AAX_eUpdateSource_Unspecified);
    e.GetNumberOfChanges (&changes);
    EXPECT_EQ (changes, 2);
}

TEST (EffectParameters, NameOfLengthPicksTheLongestLineThatFits)
{
    EffectHarness h ([] (TestEffect& e) {
        e.manager().AddParameter (makeFloatParameter ("cut", 0.5f, 0.0f, 1.0f, "Cutoff Frequency\nCutoff\nCut"));
    });
    auto& e = *h.effect;
    // For length 8 the first line, with 16 characters, is too long and "Cutoff" fits. For length 2
    // no line fits, so the name is cut to "Cu". Length 0 gives an empty name, not an error.
    const std::pair<int32_t, std::string> cases[] = { { 8, "Cutoff" }, { 3, "Cut" }, { 2, "Cu" }, { 0, "" }, { 40, "Cutoff Frequency" } };
    for (const auto& [length, expected] : cases)
    {
        AAX_CString name ("old");
        EXPECT_EQ (e.GetParameterNameOfLength ("cut", &name, length), AAX_SUCCESS);
        EXPECT_EQ (name.StdString(), expected) << length;
    }
    EXPECT_EQ (e.GetParameterNameOfLength ("cut", nullptr, 8), AAX_ERROR_INVALID_STRING_CONVERSION);
    AAX_CString name ("old");
    // An unknown ID is no error here, but the old text is cleared.
    EXPECT_EQ (e.GetParameterNameOfLength ("nope", &name, 8), AAX_SUCCESS);
    EXPECT_EQ (name.StdString(), "");
}

TEST (EffectParameters, StepCountsBeyondInt32Overflow)
{
    EffectHarness h ([] (TestEffect& e) {
        auto* p = makeFloatParameter ("gain", 0.5f);
        // 0x80000000 is 2147483648, one more than an int32_t can hold. The call reports this and
        // leaves the output at 3 instead of returning a negative count.
        p->SetNumberOfSteps (0x80000000u);
        e.manager().AddParameter (p);
    });
    int32_t steps = 3;
    EXPECT_EQ (h.effect->GetParameterNumberOfSteps ("gain", &steps), AAX_ERROR_SIGNED_INT_OVERFLOW);
    EXPECT_EQ (steps, 3);
}

TEST (EffectParameters, InitializeFiltersTheBypassOrTheEmptyIdentifier)
{
    {
        EffectHarness h (addGainAndBypass);
        EXPECT_EQ (h.effect->filtered(), (std::set<std::string> { kAAX_MasterBypassID }));
        // Of the two parameters, the bypass is filtered and "gain" is left.
        EXPECT_EQ (h.effect->numChunked(), 1);
        EXPECT_TRUE (h.log->contains ("RegisterParameter(gain)"));
    }
    {
        EffectHarness h ([] (TestEffect& e) {
            e.manager().AddParameter (makeFloatParameter ("a", 0.5f));
            e.manager().AddParameter (makeFloatParameter ("b", 0.5f));
        });
        // With no bypass parameter present, the set holds the empty identifier in its place.
        EXPECT_EQ (h.effect->filtered(), (std::set<std::string> { "" }));
        EXPECT_EQ (h.effect->numChunked(), 1);
    }
    {
        // The controller is already set when initialising fails, but the filter is still empty, so
        // it is filled only after the effect's own initialisation has succeeded.
        EffectHarness h ([] (TestEffect& e) { e.initResult = AAX_ERROR_NOT_INITIALIZED; });
        EXPECT_EQ (h.initResult, AAX_ERROR_NOT_INITIALIZED);
        EXPECT_TRUE (h.effect->filtered().empty());
        EXPECT_NE (h.effect->Controller(), nullptr);
    }
}

TEST (EffectParameters, UninitializeUnregistersAndDropsTheWrappers)
{
    EffectHarness h (addGainAndBypass);
    h.effect->Uninitialize();
    EXPECT_TRUE (h.log->contains ("UnregisterParameter(gain)"));
    EXPECT_EQ (h.effect->Controller(), nullptr);
    int32_t count = -1;
    h.effect->GetNumberOfParameters (&count);
    EXPECT_EQ (count, 0);
    EXPECT_EQ (h.controller->refCount(), 2u); // ours and the context's
    // With the controller gone and no parameters left, this must return quietly and not reach for
    // the controller.
    EXPECT_EQ (h.effect->GenerateCoefficients(), AAX_SUCCESS);
}

TEST (GenerateCoefficients, PostsEachDirtyPacketOnce)
{
    // Packet 3 has two feeds and packet 4 one. No handler is given, so each packet carries the
    // value of a parameter as a float.
    EffectHarness h ([] (TestEffect& e) {
        addGainAndBypass (e);
        e.manager().AddParameter (makeFloatParameter ("mix", 0.25f));
        e.dispatcher().RegisterPacket ("gain", 3);
        e.dispatcher().RegisterPacket ("mix", 3); // a second feed of the same packet
        e.dispatcher().RegisterPacket ("mix", 4);
    });
    auto& e = *h.effect;
    auto& posted = h.controller->packets;

    // Nothing has been changed yet, but both packets go out: they start out dirty.
    EXPECT_EQ (e.GenerateCoefficients(), AAX_SUCCESS);
    ASSERT_EQ (posted.size(), 2u);
    EXPECT_EQ (posted[0].field, 3); // "gain" comes first in identifier order and fills packet 3
    EXPECT_EQ (floatOf (posted[0]), 0.5f);
    EXPECT_EQ (posted[1].field, 4);
    EXPECT_EQ (floatOf (posted[1]), 0.25f);

    // Posting has cleared the dirty state, so a second call adds nothing.
    EXPECT_EQ (e.GenerateCoefficients(), AAX_SUCCESS);
    EXPECT_EQ (posted.size(), 2u);

    // "mix" feeds both packets, so both become dirty, although packet 3 is filled from "gain" and
    // goes out with the same 0.5 as before.
    e.UpdateParameterNormalizedValue ("mix", 0.75, AAX_eUpdateSource_Unspecified);
    EXPECT_EQ (e.GenerateCoefficients(), AAX_SUCCESS);
    ASSERT_EQ (posted.size(), 4u);
    EXPECT_EQ (posted[2].field, 3);
    EXPECT_EQ (floatOf (posted[2]), 0.5f); // the packet's first feed in walk order fills it
    EXPECT_EQ (posted[3].field, 4);
    EXPECT_EQ (floatOf (posted[3]), 0.75f);
}

TEST (GenerateCoefficients, NoPacketsPostNothing)
{
    EffectHarness h (addGainAndBypass);
    EXPECT_EQ (h.effect->GenerateCoefficients(), AAX_SUCCESS);
    EXPECT_TRUE (h.controller->packets.empty());
}

TEST (GenerateCoefficients, PacketWithoutDataIsSkippedAndTheLockReleased)
{
    // Both ways of ending up without data, a normal return and an exception, must have the same
    // outcome.
    for (const bool swallow : { true, false })
    {
        EffectHarness h ([swallow] (TestEffect& e) {
            addGainAndBypass (e);
            const EmptyingHandler handler (swallow);
            e.dispatcher().RegisterPacket ("gain", 1, &handler);
            // Registered after the failing packet, to show that the walk goes on past it.
            e.dispatcher().RegisterPacket ("gain", 2);
        });
        auto& e = *h.effect;
        AAX_Result result = AAX_SUCCESS;
        EXPECT_NO_THROW (result = e.GenerateCoefficients());
        // The error is kept and returned although the later packet was posted.
        EXPECT_EQ (result, AAX_ERROR_NULL_OBJECT);
        ASSERT_EQ (h.controller->packets.size(), 1u); // the healthy packet still goes out
        EXPECT_EQ (h.controller->packets[0].field, 2);

        // Another thread can take the dispatcher's lock afterwards.
        auto other = std::async (std::launch::async, [&e] {
            return e.UpdateParameterNormalizedValue ("gain", 0.25, AAX_eUpdateSource_Unspecified);
        });
        // Not being ready in time means the update is still blocked; get() would wait without a
        // limit.
        ASSERT_EQ (other.wait_for (std::chrono::seconds (5)), std::future_status::ready);
        EXPECT_EQ (other.get(), AAX_SUCCESS);
    }
}

TEST (EffectParameters, DefaultsOfTheRemainingOperations)
{
    EffectHarness h (addGainAndBypass);
    auto& e = *h.effect;
    uint8_t field[4] = { 1, 2, 3, 4 };
    EXPECT_EQ (e.ResetFieldData (0, field, sizeof (field)), AAX_SUCCESS);
    // The OR is 0 only if each of the four bytes has been cleared.
    EXPECT_EQ (field[0] | field[1] | field[2] | field[3], 0);
    uint32_t size = 9;
    // The null data pointer is accepted because nothing is written to it; the size reports 0
    // bytes.
    EXPECT_EQ (e.GetCustomData (0, 4, nullptr, &size), AAX_SUCCESS);
    EXPECT_EQ (size, 0u);
    EXPECT_EQ (e.GetCurveData (0, nullptr, 0, nullptr), AAX_ERROR_UNIMPLEMENTED);
    EXPECT_EQ (e.RenderAudio_Hybrid (nullptr), AAX_ERROR_UNIMPLEMENTED);
    EXPECT_EQ (e.GetCurveDataMeterIds (0, nullptr, nullptr), AAX_ERROR_UNIMPLEMENTED);

    auto table = makeFake<FakePageTable> (h.log);
    EXPECT_EQ (e.UpdatePageTable (0, 0, nullptr, static_cast<AAX_IACFPageTable*> (table.get())), AAX_ERROR_UNIMPLEMENTED);
    // The answer depends on the table: with no interface offered the call ends in success, while
    // the table above gets the unimplemented default.
    auto noTable = makeFake<FakePageTable> (h.log, 0);
    EXPECT_EQ (e.UpdatePageTable (0, 0, nullptr, static_cast<AAX_IACFPageTable*> (noTable.get())), AAX_SUCCESS);
    // The call must not keep a reference to the table; the one left is the test's own.
    EXPECT_EQ (table->refCount(), 1u);
}
