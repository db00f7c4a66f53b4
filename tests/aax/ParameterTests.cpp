/*
 * Checks float parameters from the inside out: the linear taper between real and normalised
 * values, the number display between values and text, the parameter that combines them, and the
 * manager that holds parameters by identifier. Without an automation delegate a parameter stores a
 * new value at once. With one, a change made by the plug-in only becomes requests to the host, and
 * UpdateNormalizedValue plays the host's answer that stores it. A fake delegate logs that traffic,
 * so the tests can compare its order and count.
 */
#include "AaxTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vexley::test;

namespace
{
using Taper = AAX_CLinearTaperDelegate<float, 0>;
using Display = AAX_CNumberDisplayDelegate<float, 3u, 0u>;

// The string starts as "old" so that a limit of 0 or less has to clear it, not just leave it
// alone. The conversion reports success even then.
std::string text (float value, int32_t limit)
{
    AAX_CString s ("old");
    EXPECT_TRUE (Display().ValueToString (value, limit, &s));
    return s.StdString();
}
} // namespace

TEST (LinearTaper, ConstrainsAndMapsBothWays)
{
    const Taper unit (0.0f, 1.0f);
    EXPECT_EQ (unit.NormalizedToReal (1.5), 1.0f);
    EXPECT_EQ (unit.RealToNormalized (-2.0f), 0.0);
    EXPECT_EQ (unit.NormalizedToReal (0.25), 0.25f);

    // With equal ends the range is 0 wide and there is nothing to divide by, so any real value
    // maps to the middle, 0.5.
    const Taper flat (3.0f, 3.0f);
    EXPECT_EQ (flat.RealToNormalized (-100.0f), 0.5);
    EXPECT_EQ (flat.RealToNormalized (3.0f), 0.5);
    EXPECT_EQ (flat.ConstrainRealValue (7.0f), 3.0f);

    // The ends may be given high to low. Constraining still works between them, and 0.25 of the
    // way from 1 to 0 is 1 + 0.25 * (0 - 1) = 0.75.
    const Taper reversed (1.0f, 0.0f);
    EXPECT_EQ (reversed.ConstrainRealValue (2.0f), 1.0f);
    EXPECT_EQ (reversed.ConstrainRealValue (-1.0f), 0.0f);
    EXPECT_EQ (reversed.NormalizedToReal (0.25), 0.75f);
    EXPECT_EQ (reversed.RealToNormalized (0.75f), 0.25);

    const Taper gain (-24.0f, 12.0f);
    // -6 lies 18 above the lower end of a range 36 wide, hence 0.5.
    EXPECT_EQ (gain.RealToNormalized (-6.0f), 0.5);
    EXPECT_EQ (gain.ConstrainRealValue (std::nanf ("")), -24.0f); // a NaN lands on the lower end
}

TEST (NumberDisplay, WritesThreeDecimalsAndCutsToTheLimit)
{
    // The limit counts characters, and a decimal point left at the end goes too: 12.25 cut to 3
    // would be "12." and becomes "12", and 100 cut to 4 becomes "100". A minus sign takes one of
    // the characters.
    const std::pair<std::pair<float, int32_t>, std::string> cases[] = {
        { { 12.25f, 100 }, "12.250" },
        { { 12.25f, 3 }, "12" },
        { { 12.25f, 4 }, "12.2" },
        { { 0.5f, 8 }, "0.500" },
        { { 0.5f, 4 }, "0.50" },
        { { 100.0f, 4 }, "100" },
        { { 12.25f, 0 }, "" },
        { { 12.25f, -3 }, "" },
        { { -0.25f, 10 }, "-0.250" },
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ (text (input.first, input.second), expected) << input.first << " / " << input.second;

    AAX_CString unlimited;
    EXPECT_TRUE (Display().ValueToString (12.25f, &unlimited));
    EXPECT_EQ (unlimited.StdString(), "12.250");

    AAX_CString appended ("x=");
    appended.AppendNumber (1.5, 3);
    EXPECT_EQ (appended.StdString(), "x=1.500");
}

TEST (NumberDisplay, ParsesTheNumberAtTheStart)
{
    struct Case
    {
        const char* input;
        bool ok;
        float value;
    };
    const Case cases[] = {
        { "12.5 dB", true, 12.5f },
        { "  -3", true, -3.0f },
        { "dB", false, 0.0f },
        { "", false, 0.0f },
        { "1e999", false, 0.0f },
    };
    for (const auto& c : cases)
    {
        // Starting from 99 shows that a failed parse writes 0 to the output. "1e999" fails because
        // it is too large for the value type.
        float out = 99.0f;
        EXPECT_EQ (Display().StringToValue (AAX_CString (c.input), &out), c.ok) << c.input;
        EXPECT_EQ (out, c.value) << c.input;
    }
}

TEST (Parameter, StepsMapToNormalizedPositions)
{
    std::unique_ptr<AAX_CParameter<float>> p (makeFloatParameter ("gain", 0.5f));
    // With 128 steps the positions are step / 127, so 0.5 gives 63.5, which rounds up to step 64.
    // Steps and positions beyond the range are held at its ends, and a NaN gives step 0.
    EXPECT_EQ (p->GetNumberOfSteps(), 128u);
    EXPECT_EQ (p->GetStepValueFromNormalizedValue (0.5), 64u);
    EXPECT_EQ (p->GetNormalizedValueFromStep (127), 1.0);
    EXPECT_EQ (p->GetNormalizedValueFromStep (500), 1.0);
    EXPECT_EQ (p->GetStepValueFromNormalizedValue (7.0), 127u);
    EXPECT_EQ (p->GetStepValueFromNormalizedValue (std::nan ("")), 0u);
    EXPECT_EQ (p->GetStepValue(), 64u);

    // A single step would make the divisor steps - 1 zero, so both conversions answer 0. Setting a
    // step then does nothing, and the value stays 0.5.
    p->SetNumberOfSteps (1);
    EXPECT_EQ (p->GetStepValueFromNormalizedValue (0.5), 0u);
    EXPECT_EQ (p->GetNormalizedValueFromStep (1), 0.0);
    p->SetStepValue (1);
    EXPECT_EQ (p->GetValue(), 0.5f);

    p->SetNumberOfSteps (5);
    // Step 3 of 5 is 3 / 4 = 0.75.
    p->SetStepValue (3);
    EXPECT_EQ (p->GetValue(), 0.75f);
}

TEST (Parameter, ZeroStepsAreRefusedWithAReport)
{
    ScopedHostServices services;
    std::unique_ptr<AAX_CParameter<float>> p (makeFloatParameter ("gain", 0.5f));
    p->SetNumberOfSteps (0);
    EXPECT_EQ (p->GetNumberOfSteps(), 128u);
    // The log entry is matched with its line number and condition text, so both literals have to
    // agree with what the parameter header reports.
    EXPECT_TRUE (services.log->contains (formatCall ("HandleAssertFailure", kAAX_CParameterHeaderPath, 834, "0 < numSteps", 1)));
}

TEST (Parameter, LongIdentifiersAreCutWithAReport)
{
    ScopedHostServices services;
    const std::string longID (40, 'k');
    std::unique_ptr<AAX_CParameter<float>> p (makeFloatParameter (longID.c_str(), 0.0f));
    // Of 40 characters 31 are kept. The report is expected once, and the clone below carries the
    // identifier already cut.
    EXPECT_EQ (std::string (p->Identifier()), std::string (31, 'k'));
    EXPECT_EQ (services.log->count (formatCall ("HandleAssertFailure", kAAX_CParameterHeaderPath, 194, "len < eParemeterDefaultMaxIdentifierSize", 1)),
               1u);
    std::unique_ptr<AAX_IParameterValue> value (p->CloneValue());
    EXPECT_EQ (std::string (value->Identifier()), std::string (31, 'k'));
}

TEST (Parameter, ShortenedNamesPickTheLongestThatFits)
{
    std::unique_ptr<AAX_CParameter<float>> p (makeFloatParameter ("cut", 0.0f, 0.0f, 1.0f, "Cutoff Freq."));
    EXPECT_EQ (p->ShortenedName (3).StdString(), "Cutoff Freq."); // no shortened names yet
    p->AddShortenedName (AAX_CString ("Freq"));
    p->AddShortenedName (AAX_CString ("Cut Freq"));
    // The full name has 12 characters and wins from 12 up or for a negative length. At 11 the
    // longest that fits is "Cut Freq" with 8. When none fits, as at 3, the shortest name is given
    // although it is too long.
    const std::pair<int32_t, std::string> cases[] = {
        { 3, "Freq" },
        { 4, "Freq" },
        { 6, "Freq" },
        { 8, "Cut Freq" },
        { 11, "Cut Freq" },
        { 12, "Cutoff Freq." },
        { -1, "Cutoff Freq." },
    };
    for (const auto& [length, expected] : cases)
        EXPECT_EQ (p->ShortenedName (length).StdString(), expected) << length;

    // Two names of the same length compete for one place, and the one added last is kept.
    p->AddShortenedName (AAX_CString ("Alpha"));
    p->AddShortenedName (AAX_CString ("Omega"));
    EXPECT_EQ (p->ShortenedName (5).StdString(), "Omega");
}

TEST (Parameter, HostUpdatesReportOnceUnlessForced)
{
    auto log = std::make_shared<CallLog>();
    auto fake = makeFake<FakeAutomationDelegate> (log);
    AAX_VAutomationDelegate delegate (static_cast<AAX_IACFAutomationDelegate*> (fake.get()));
    // Created after the delegate, so it is destroyed first: its destructor still calls the
    // delegate to unregister.
    std::unique_ptr<AAX_CParameter<float>> p (makeFloatParameter ("gain", 0.5f));
    p->SetAutomationDelegate (&delegate);
    EXPECT_TRUE (log->contains ("RegisterParameter(gain)"));

    p->UpdateNormalizedValue (0.25);
    p->UpdateNormalizedValue (0.25);
    EXPECT_EQ (log->count ("PostCurrentValue(gain, 0.25)"), 1u);
    EXPECT_EQ (p->GetValue(), 0.25f);

    Taper wider (0.0f, 2.0f);
    p->SetTaperDelegate (wider, true); // keeps the real value and asks the host for its new position
    // The real value 0.25 on the new range 0 to 2 is at 0.25 / 2 = 0.125.
    EXPECT_TRUE (log->contains ("PostSetValueRequest(gain, 0.125)"));
    EXPECT_EQ (p->GetValue(), 0.25f);
    p->UpdateNormalizedValue (0.125); // the value is unchanged, yet reported after a new taper
    EXPECT_EQ (log->count ("PostCurrentValue(gain, 0.125)"), 1u);

    Taper unit (0.0f, 1.0f);
    p->SetTaperDelegate (unit, false); // keeps the normalised position instead
    EXPECT_EQ (p->GetValue(), 0.125f);

    p.reset();
    EXPECT_TRUE (log->contains ("UnregisterParameter(gain)"));
}

TEST (Parameter, PlugInChangesGoToTheHostAsRequests)
{
    auto log = std::make_shared<CallLog>();
    auto fake = makeFake<FakeAutomationDelegate> (log);
    AAX_VAutomationDelegate delegate (static_cast<AAX_IACFAutomationDelegate*> (fake.get()));
    std::unique_ptr<AAX_CParameter<float>> p (makeFloatParameter ("gain", 0.5f, -24.0f, 12.0f));
    EXPECT_EQ (p->GetValue(), 0.5f); // stored at once while unregistered
    p->SetAutomationDelegate (&delegate);
    log->clear();

    EXPECT_TRUE (p->SetValueFromString (AAX_CString ("-6 dB")));
    // "-6 dB" on -24 to 12 is position 0.5. The set request has to lie between touch and release.
    // The value checked next is also 0.5 but is the old real value; an applied change would read
    // -6.
    EXPECT_EQ (log->entries(), (std::vector<std::string> { "PostTouchRequest(gain)", "PostSetValueRequest(gain, 0.5)", "PostReleaseRequest(gain)" }));
    EXPECT_EQ (p->GetValue(), 0.5f); // nothing stored until the host answers
    EXPECT_FALSE (p->SetValueFromString (AAX_CString ("loud")));
    EXPECT_FALSE (p->SetValueWithBool (true));
    EXPECT_FALSE (p->SetValueWithDouble (1.0));
    // Still the three entries from before: text without a number, and the bool and double setters
    // that a float parameter refuses, send nothing, not even a touch.
    EXPECT_EQ (log->entries().size(), 3u);
}

TEST (Parameter, ConversionsOfTheFloatParameter)
{
    std::unique_ptr<AAX_CParameter<float>> p (makeFloatParameter ("gain", 0.5f, -24.0f, 12.0f));
    double n = -1.0;
    EXPECT_TRUE (p->GetNormalizedValueFromString (AAX_CString ("12.5 dB"), &n));
    // 12.5 is above the upper end of 12, so the text is accepted and the position held at 1.
    EXPECT_EQ (n, 1.0);
    EXPECT_TRUE (p->GetNormalizedValueFromFloat (-24.0f, &n));
    EXPECT_EQ (n, 0.0);
    EXPECT_FALSE (p->GetNormalizedValueFromDouble (1.0, &n));
    float f = 0.0f;
    EXPECT_TRUE (p->GetFloatFromNormalizedValue (0.5, &f));
    EXPECT_EQ (f, -6.0f);
    bool b = false;
    EXPECT_FALSE (p->GetValueAsBool (&b));
    EXPECT_FALSE (p->GetBoolFromNormalizedValue (1.0, &b));

    AAX_CString s;
    EXPECT_TRUE (p->GetStringFromNormalizedValue (0.5, 5, s));
    // The limit of 5 cuts "-6.000" by one character.
    EXPECT_EQ (s.StdString(), "-6.00");
    AAX_CString valueText;
    EXPECT_TRUE (p->GetValueAsString (&valueText));
    EXPECT_EQ (valueText.StdString(), "0.500");

    // Changing the default leaves the current value alone; only SetToDefaultValue moves it, at
    // once here because no delegate is set.
    p->SetNormalizedDefaultValue (1.0);
    EXPECT_EQ (p->GetDefaultValue(), 12.0f);
    EXPECT_EQ (p->GetValue(), 0.5f);
    p->SetToDefaultValue();
    EXPECT_EQ (p->GetValue(), 12.0f);
}

TEST (ParameterManager, KeepsOneParameterPerIdentifier)
{
    AAX_CParameterManager manager;
    EXPECT_TRUE (manager.AddParameter (makeFloatParameter ("gain", 0.1f)));
    EXPECT_FALSE (manager.AddParameter (makeFloatParameter ("gain", 0.9f)));
    EXPECT_EQ (manager.NumParameters(), 1);
    float v = 0.0f;
    manager.GetParameterByID ("gain")->GetValueAsFloat (&v);
    // Still the first parameter's value, so the second one with the same identifier was refused
    // and did not replace it.
    EXPECT_EQ (v, 0.1f);
    EXPECT_EQ (manager.GetParameterByID (nullptr), nullptr);
    // A prefix of an identifier is no match; the whole text has to agree.
    EXPECT_EQ (manager.GetParameterByID ("gai"), nullptr);
    EXPECT_EQ (manager.GetParameter (1), nullptr);
    EXPECT_EQ (manager.GetParameter (-1), nullptr);
}
