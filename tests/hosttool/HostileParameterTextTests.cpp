// Text a host hands the plug-in for a parameter's value, as hostile as a host or a user's --set-text can make
// it: bytes that are not UTF-8 (the framework read them past their end) and numbers whose exponent lies past
// int's range (the framework's reader kept it in an int). The plug-in refuses the first unread and reads the
// second as strtod does, through its own entry point and through the host tool's reading of --set-text.

#include "support/HostTestSupport.h"

#include "aax/lib/AAX_CString.h"
#include "hosttool/EffectParameterText.h"

#include "../support/ProcessLocale.h"

namespace vexley::test
{
using namespace host;

namespace
{
std::string shownFor (HostedEffect& effect, const std::string& id, double value)
{
    AAX_CString shown;
    effect.effectParameters()->GetParameterStringFromValue (id.c_str(), value, &shown, 64);
    return shown.StdString();
}
} // namespace

class HostileParameterText : public LoadedPlugin
{
};

TEST_F (HostileParameterText, TextThatIsNotUtf8IsRefusedUnread)
{
    HostedEffect effect (library, 2, 48000.0);
    ASSERT_TRUE (effect.isValid()) << effect.errorText();

    // A lead byte at the end (three bytes in all with the id and the NUL found it), a stray continuation, an
    // over-long NUL, a surrogate, a sequence cut short.
    const std::string texts[] = { "\xcd", "On\xcd", "\x80", "1\xc0\x80", "\xed\xa0\x80", "Track \xe2\x82" };
    for (const char* id : { "Mode", "Base", "MasterBypassID" })
    {
        for (const auto& text : texts)
        {
            double value = -1.0;
            EXPECT_EQ (effect.effectParameters()->GetParameterValueFromString (id, &value, AAX_CString (text)), AAX_ERROR_INVALID_STRING_CONVERSION) << id;
            EXPECT_EQ (value, -1.0) << id;

            std::string problem;
            EXPECT_FALSE (parameterValueFromText (effect, id, text, value, problem)) << id;
            EXPECT_NE (problem.find ("does not understand"), std::string::npos) << id << ": " << problem;
        }
    }
}

TEST_F (HostileParameterText, ExponentsPastRangeReadAsStrtodReadsThem)
{
    HostedEffect effect (library, 2, 48000.0);
    ASSERT_TRUE (effect.isValid()) << effect.errorText();

    struct Case
    {
        const char* id;
        const char* text;
        const char* shown; // what the plug-in then shows; nullptr: refused
    };
    // The framework's reader overflowed on these exponents (undefined); strtod reads zero or infinity, and
    // infinity is no value.
    const Case cases[] = {
        { "Mode", "1e-9999999999", "Track Mode" },
        { "Mode", "1e4294967297", nullptr },
        { "Mode", "-1e4294967297", nullptr },
        { "Base", "1e-9999999999", "20 Hz" },
        { "Base", "1e4294967297", nullptr },
        { "Base", "1e4294967297 Hz", nullptr },
        { "Base", "2.5e+0000000000000000000002", "250 Hz" },
        { "Res", "1e-9999999999", "0.1" },
    };
    for (const auto& c : cases)
    {
        double value = -1.0;
        const auto result = effect.effectParameters()->GetParameterValueFromString (c.id, &value, AAX_CString (c.text));
        if (c.shown == nullptr)
        {
            EXPECT_EQ (result, AAX_ERROR_INVALID_STRING_CONVERSION) << c.id << "=" << c.text << " taken as " << shownFor (effect, c.id, value);
            continue;
        }
        ASSERT_EQ (result, AAX_SUCCESS) << c.id << "=" << c.text;
        EXPECT_EQ (shownFor (effect, c.id, value), c.shown) << c.id << "=" << c.text;
    }

    // --set-text's road: a bare number past int's exponents is zero, so Track Mode, or infinity, refused.
    double value = -1.0;
    std::string problem;
    EXPECT_TRUE (parameterValueFromText (effect, "Mode", "1e-9999999999", value, problem)) << problem;
    EXPECT_EQ (shownFor (effect, "Mode", value), "Track Mode");
    EXPECT_FALSE (parameterValueFromText (effect, "Mode", "1e4294967297", value, problem));
}

// One table of number texts through both readers of a typed value: the plug-in's own (a host's text straight to
// its entry point) and the host tool's --set-text, in the "C" locale and in a host that set a decimal-comma one.
// Both read decimal only, as C reads it: hex is no number, a comma is no point, and a number past double's range
// is outside every range.
TEST_F (HostileParameterText, NumberTextsAreDecimalAndReadAlikeByTheToolAndThePlugInInAnyLocale)
{
    HostedEffect effect (library, 2, 48000.0);
    ASSERT_TRUE (effect.isValid()) << effect.errorText();

    struct Case
    {
        const char* id;
        const char* text;
        const char* shown;   // what the plug-in then shows; nullptr: refused by both
        const char* because; // the tool's words for a refusal
    };
    const Case cases[] = {
        { "Attack", "12.5", "12.5 ms", "" },
        { "Attack", "12.5 ms", "12.5 ms", "" },
        { "Attack", " .5e1 ", "5 ms", "" },
        { "Attack", "1,5", nullptr, "does not understand '1,5'" },
        { "Attack", "0x10", nullptr, "does not understand '0x10'" },
        { "Attack", "0x1p1 s", nullptr, "does not understand '0x1p1 s'" },
        { "Base", "0x1A", nullptr, "does not understand '0x1A'" },
        { "Base", "0X3E8 Hz", nullptr, "does not understand '0X3E8 Hz'" },
        { "Mode", "0x1", nullptr, "does not understand '0x1'" },
        // The master bypass is the host's switch: its numbers are the same decimal ones.
        { "MasterBypassID", "1", "On", "" },
        { "MasterBypassID", "0x1", nullptr, "does not understand '0x1'" },
        { "MasterBypassID", "0x0", nullptr, "does not understand '0x0'" },
        { "MasterBypassID", "1,0", nullptr, "does not understand '1,0'" },
        // Infinite or past double's range: outside the range, in the tool's words.
        { "Attack", "1e4294967297 ms", nullptr, "1e4294967297 ms is outside the range: the value must be from 0.1 ms to 6000 ms" },
        { "Attack", "1e4294967297", nullptr, "outside the range" },
        { "Attack", "-1e999 s", nullptr, "outside the range" },
        { "Base", "inf Hz", nullptr, "outside the range" },
        { "Base", "1e308 kHz", nullptr, "outside the range" },
        { "Attack", "nan", nullptr, "does not understand 'nan'" },
    };

    for (const char* locale : { "C", commaLocaleName })
    {
        const ScopedProcessLocale hostsLocale (locale);
        ASSERT_TRUE (hostsLocale.isSet) << commaLocaleMissing;
        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::string (locale) + ": " + c.id + "=" + c.text);

            double fromPlugIn = -1.0;
            const auto result = effect.effectParameters()->GetParameterValueFromString (c.id, &fromPlugIn, AAX_CString (c.text));
            double fromTool = -1.0;
            std::string problem;
            const bool taken = parameterValueFromText (effect, c.id, c.text, fromTool, problem);

            if (c.shown == nullptr)
            {
                EXPECT_NE (result, AAX_SUCCESS) << "the plug-in took it as " << shownFor (effect, c.id, fromPlugIn);
                EXPECT_FALSE (taken) << "the tool took it as " << shownFor (effect, c.id, fromTool);
                EXPECT_NE (problem.find (c.because), std::string::npos) << problem;
                continue;
            }
            ASSERT_EQ (result, AAX_SUCCESS);
            ASSERT_TRUE (taken) << problem;
            EXPECT_EQ (shownFor (effect, c.id, fromPlugIn), c.shown);
            EXPECT_EQ (shownFor (effect, c.id, fromTool), c.shown);
            EXPECT_TRUE (sameSetting (fromPlugIn, fromTool)) << fromPlugIn << " and " << fromTool;
        }
    }
}
} // namespace vexley::test
