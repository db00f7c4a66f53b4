// A parameter's value from typed text (the host tool's --set-text): units converted or refused, every
// parameter's range refused alike at both ends, and the words the plug-in shows taken back.

#include "support/HostTestSupport.h"

#include "aax/lib/AAX_CString.h"
#include "hosttool/EffectParameterText.h"

#include <cstdlib>

namespace vexley::test
{
using namespace host;

namespace
{
// An empty part is found in any text, so table rows that give no refusal pass this check whatever
// the problem says.
bool contains (const std::string& text, const std::string& part) { return text.find (part) != std::string::npos; }

// Asks the plug-in itself for the text of a normalised value, so expectations are in the words a
// user sees and do not depend on how a range is scaled.
std::string shownFor (HostedEffect& effect, const std::string& id, double value)
{
    AAX_CString shown;
    effect.effectParameters()->GetParameterStringFromValue (id.c_str(), value, &shown, 64);
    return shown.StdString();
}
} // namespace

class ParameterText : public LoadedPlugin
{
};

// Each row types a text and checks either what the plug-in shows for the value it gave, or the
// reason for the refusal.
TEST_F (ParameterText, TakesUnitsOfTheSameDimensionAndTheShownWordsAndRefusesTheRest)
{
    HostedEffect effect (library, 2, 48000.0);
    ASSERT_TRUE (effect.isValid()) << effect.errorText();
    struct Case
    {
        const char* id;
        const char* text;
        // Also decides the outcome: a row with any text here must be accepted, an empty one
        // refused.
        const char* stored;  // what the plug-in then shows; empty: refused
        const char* because; // part of the refusal
    };
    // Prefixes follow their case: "0.000005 Ms" is 0.000005 megaseconds, which is 5 s and shows as
    // 5000 ms, and "20000 mHz" is 20 Hz. A bare number is taken in the shown unit, so "5" for
    // Attack is 5 ms. For a choice it is the index, and "0.5" is refused since it lies between
    // two.
    const Case cases[] = {
        { "Attack", "5 s", "5000 ms", "" },
        { "Attack", "5", "5 ms", "" },
        { "Attack", "5 ms", "5 ms", "" },
        { "Release", "1 s", "1000 ms", "" },
        { "Release", "0.3 s", "300 ms", "" },
        { "Release", "300000 us", "300 ms", "" },
        { "Base", "1 kHz", "1000 Hz", "" },
        { "Base", "300 hz", "300 Hz", "" },
        { "Base", "20", "20 Hz", "" },
        { "Phase", "-180 \xc2\xb0", "-180 \xc2\xb0", "" },
        { "MasterBypassID", "Off", "Off", "" },
        { "MasterBypassID", "on", "On", "" },
        { "MasterBypassID", "1", "On", "" },
        { "Mode", "Trigger Mode", "Trigger Mode", "" },
        { "Mode", "0", "Track Mode", "" },
        { "Base", "0.3 KHZ", "300 Hz", "" },
        { "Base", "300 dB", "", "takes a number in Hz or kHz, from 20 Hz to 20000 Hz" },
        // A prefix's case tells milli from mega, and a second is "s" alone.
        { "Attack", "5 MS", "", "does not understand '5 MS' (it takes a number in ms or s, from 0.1 ms to 6000 ms)" },
        { "Attack", "5 mS", "", "does not understand '5 mS'" },
        { "Attack", "5 S", "", "does not understand '5 S'" },
        { "Attack", "0.000005 Ms", "5000 ms", "" },
        { "Base", "0.01 MHz", "10000 Hz", "" },
        { "Base", "20000 mHz", "20 Hz", "" },
        { "Attack", "5 Hz", "", "takes a number in ms or s, from 0.1 ms to 6000 ms" },
        { "Res", "1 Hz", "", "takes a number, from 0.1 to 2" },
        { "Base", "5", "", "outside the range: the value must be from 20 Hz to 20000 Hz" },
        { "Base", "5 Hz", "", "outside the range: the value must be from 20 Hz to 20000 Hz" },
        { "Attack", "0.01 ms", "", "outside the range: the value must be from 0.1 ms to 6000 ms" },
        { "Attack", "0.01", "", "outside the range: the value must be from 0.1 ms to 6000 ms" },
        { "Attack", "6.1 s", "", "outside the range: the value must be from 0.1 ms to 6000 ms" },
        { "Mode", "5", "", "outside the range: the value must be from Track Mode to Trigger Mode" },
        { "Mode", "0.5", "", "does not understand '0.5'" },
        { "MasterBypassID", "2", "", "outside the range: the value must be from Off to On" },
        { "MasterBypassID", "Maybe", "", "does not understand 'Maybe' (it takes a value from Off to On)" },
        { "Nothing", "1", "", "has no parameter 'Nothing'" },
    };
    for (const auto& c : cases)
    {
        double value = -1.0;
        std::string problem;
        const bool taken = parameterValueFromText (effect, c.id, c.text, value, problem);
        if (*c.stored != 0)
        {
            EXPECT_TRUE (taken) << c.id << "=" << c.text << ": " << problem;
            // Compares the shown text rather than the number, so the typed text goes to a
            // normalised value and back again.
            EXPECT_EQ (shownFor (effect, c.id, value), c.stored) << c.id << "=" << c.text;
        }
        else
        {
            EXPECT_FALSE (taken) << c.id << "=" << c.text << " taken as " << shownFor (effect, c.id, value);
            // The table holds only a part of the message, so the wording around it may change
            // without breaking the row.
            EXPECT_TRUE (contains (problem, c.because)) << c.id << "=" << c.text << ": " << problem;
        }
    }
}

// Takes the ends from the plug-in instead of a table, so a new parameter is covered without a
// change here.
TEST_F (ParameterText, EveryParameterTakesItsEndsAndRefusesANumberPastEitherNamingTheRange)
{
    HostedEffect effect (library, 2, 48000.0);
    ASSERT_TRUE (effect.isValid()) << effect.errorText();
    for (const auto& p : effect.parameters())
    {
        // Normalised 0 and 1 are the two ends, and their shown texts are what a refusal has to
        // quote: for Base, "from 20 Hz to 20000 Hz".
        const std::string low = shownFor (effect, p.id, 0.0), high = shownFor (effect, p.id, 1.0);
        const std::string range = "from " + low + " to " + high;
        double value = -1.0;
        std::string problem;
        // The shown text is typed back in and must land on the end it came from. The value is
        // looked at only if the text was accepted, as a refusal may leave the earlier one in
        // place.
        EXPECT_TRUE (parameterValueFromText (effect, p.id, low, value, problem) && value <= 1.0e-6) << p.id << "=" << low << ": " << problem;
        EXPECT_TRUE (parameterValueFromText (effect, p.id, high, value, problem) && value >= 1.0 - 1.0e-6) << p.id << "=" << high << ": " << problem;

        // Past each end by a tenth of the span, as a bare number (a choice's numbers are 0 and up).
        char* unit = nullptr;
        // strtod leaves its end pointer at the start when it finds no number. "20 Hz" gives 20 and
        // moves the pointer to the unit, while "Off" does not move it, which marks a choice shown
        // in words.
        const double lowNumber = std::strtod (low.c_str(), &unit);
        const bool numbers = unit != low.c_str();
        // A choice in words is given the numbers 0 and 1 with a step of 1, so Off to On is tried
        // with -1 and 2.
        const double highNumber = numbers ? std::strtod (high.c_str(), nullptr) : 1.0;
        const double step = numbers ? std::abs (highNumber - lowNumber) / 10.0 : 1.0;
        // For Base the step is 1998, which tries -1978 and 21998. The smaller and the larger of
        // the two ends are picked first, so a range whose low end shows the higher number is still
        // left on both sides.
        for (const double past : { std::min (numbers ? lowNumber : 0.0, highNumber) - step, std::max (numbers ? lowNumber : 0.0, highNumber) + step })
        {
            const std::string text = plainNumber (past);
            // Clears the last message, so that a refusal without one cannot pass on the text of
            // the number before it.
            problem.clear();
            EXPECT_FALSE (parameterValueFromText (effect, p.id, text, value, problem)) << p.id << "=" << text;
            EXPECT_TRUE (contains (problem, "outside the range: the value must be " + range)) << p.id << "=" << text << ": " << problem;
        }
    }
}
// A range whose ends show different units is compared in the base unit, each end in its own: "1 s" lies between
// "500 ms" and "2 s". The plug-in is handed a bare number in the unit its low end shows.
TEST (ParameterTextOfMixedUnits, ComparesTheTypedValueAndBothEndsInTheBaseUnit)
{
    // Records what reaches the plug-in's side; it stays empty when the text is refused before
    // that.
    std::string handed;
    // This callback accepts whatever it is given, so each refusal in the table must come from
    // valueFromText's own comparison with the two ends.
    const ParameterTexts parameter { "500 ms", "2 s", [&handed] (const std::string& text, double& normalised) {
                                        handed = text;
                                        normalised = 0.5;
                                        return true;
                                    } };
    struct Case
    {
        const char* text;
        const char* handed; // empty: refused
        const char* because;
    };
    // "1 s" is handed on as "1000" because the low end shows ms. A bare number is read in that
    // unit too, so "3000" is 3 s and lies past the 2 s end. Both ends belong to the range: "0.5 s"
    // equals the low one and "2 s" the high one.
    const Case cases[] = {
        { "1 s", "1000", "" },
        { "2 s", "2000", "" },
        { "1500", "1500", "" },
        { "0.5 s", "500", "" },
        { "400 ms", "", "400 ms is outside the range: the value must be from 500 ms to 2 s" },
        { "2.5 s", "", "2.5 s is outside the range: the value must be from 500 ms to 2 s" },
        { "3000", "", "3000 is outside the range" },
    };
    for (const auto& c : cases)
    {
        // Emptied for each row, or a refused text would seem to have been handed on with the text
        // of the row before.
        handed.clear();
        double value = -1.0;
        std::string problem;
        const bool taken = valueFromText (parameter, c.text, value, problem);
        // Accepted and handed on go together: a row that expects no text for the plug-in expects a
        // refusal.
        EXPECT_EQ (taken, *c.handed != 0) << c.text << ": " << problem;
        EXPECT_EQ (handed, c.handed) << c.text;
        EXPECT_TRUE (contains (problem, c.because)) << c.text << ": " << problem;
    }
}
} // namespace vexley::test
