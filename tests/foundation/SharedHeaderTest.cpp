/*
 * Pins down the values that the rest of the program takes from the shared header: folder paths,
 * the button and spectrum ranges, and the file extension lists. The folder tests rebuild each path
 * from the platform's user data folder or from environment variables, so both must be in place
 * before the program starts. The range tests feed tables of inputs and expected outputs through
 * the free conversion functions and through the range objects, including inputs outside the range.
 */
#include "foundation/Shared.h"

#include <gtest/gtest.h>

TEST (SharedHeader, FoldersComposeUnderTheMakersFolder)
{
    const auto userBase = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
    EXPECT_EQ (appDir, userBase.getChildFile ("Orvane Software"));
    EXPECT_EQ (sysAppDir, juce::File (juce::String (std::getenv ("VEXLEY_TEST_SYSTEM_DATA_DIR"))).getChildFile ("Orvane Software"));
    EXPECT_EQ (factoryPresetDir, sysAppDir.getChildFile ("Presets"));

    // The table holds pointers to the shared folder objects, and each name is also streamed into
    // the failure message to show which folder is wrong.
    const std::pair<const juce::File*, const char*> children[] = {
        { &downloadDirectory, "Downloads" },
        { &settingsDir, "Settings" },
        { &layoutsDir, "Layouts" },
        { &mapsDir, "Midi Maps" },
        { &testsDir, "Tests" },
        { &updateDir, "Updates" },
        { &libraryDir, "Library" },
        { &presetDir, "Presets" },
        { &sampleBanksDir, "SampleBanks" },
    };
    for (const auto& [folder, name] : children)
    {
        EXPECT_EQ (folder->getParentDirectory(), appDir) << name;
        EXPECT_EQ (folder->getFileName(), juce::String (name));
    }

    EXPECT_EQ (mediaDirectory.getFileName(), "Media");
    EXPECT_EQ (mediaDirectory.getParentDirectory().getFileName(), "API");
    EXPECT_EQ (mediaDirectory.getParentDirectory().getParentDirectory(), downloadDirectory);
}

TEST (SharedHeader, FoldersStayInsideTheTestsTemporaryHome)
{
    const juce::File home (juce::String (std::getenv ("HOME")));
    EXPECT_TRUE (appDir.isAChildOf (home)) << appDir.getFullPathName();
}

TEST (SharedHeader, ButtonRangeSnapsAtOneHalf)
{
    // The threshold itself belongs to the upper side: 0.5 gives 1 and 0.49999 gives 0. Values
    // outside 0 to 1 land on the nearer end, and NaN gives 0.
    const std::pair<float, float> cases[] = { { 0.5f, 1.0f }, { 0.49999f, 0.0f }, { 1.7f, 1.0f }, { -3.0f, 0.0f }, { std::numeric_limits<float>::quiet_NaN(), 0.0f } };
    for (auto [in, out] : cases)
    {
        EXPECT_EQ (vexley::buttonSnap (0, 1, in), out) << in;
        if (! std::isnan (in))
        {
            EXPECT_EQ (buttonRange.snapToLegalValue (in), out) << in;
        }
    }
}

TEST (SharedHeader, SpectrumRangeIsLogarithmicOverThreeDecades)
{
    // The curve is 20 + 19980 * 10^(1 + 3q) / 10000. At q = 0 this leaves 19.98 above the minimum,
    // hence 39.98 rather than 20. Proportions outside 0 to 1 are clamped first.
    const std::pair<float, float> toHz[] = { { 0.0f, 39.98f }, { 0.5f, 651.81f }, { 1.0f, 20000.0f }, { -1.0f, 39.98f }, { 2.0f, 20000.0f } };
    for (auto [q, hz] : toHz)
        EXPECT_NEAR (vexley::convertSpectrumFullRange (20, 20000, q), hz, hz * 1e-4f) << q;

    // The inverse clamps too: 30 Hz gives log10 (5.005) - 1, which is negative, so it becomes 0,
    // like everything else below 39.98 Hz.
    const std::pair<float, float> toProportion[] = { { 20.0f, 0.0f }, { 39.98f, 0.0f }, { 30.0f, 0.0f }, { 1000.0f, (float) ((std::log10 (980.0 / 19980.0 * 10000.0) - 1.0) / 3.0) }, { 20000.0f, 1.0f }, { 50000.0f, 1.0f } };
    for (auto [hz, q] : toProportion)
        EXPECT_NEAR (vexley::convertSpectrumNormalized (20, 20000, hz), q, 1e-4f) << hz;

    // Steps of 0.125 are exact in binary, so the loop does reach 1.0.
    for (float q = 0.0f; q <= 1.0f; q += 0.125f)
        EXPECT_NEAR (AudioSpectrumRange.convertTo0to1 (AudioSpectrumRange.convertFrom0to1 (q)), q, 1e-5f) << q;
}

TEST (SharedHeader, MelRangeMapsTheAudibleBand)
{
    // The figures agree with the mel formula 2595 * log10 (1 + hz / 700): 20 Hz is about 31.7 mel
    // and 20000 Hz about 3817, so the midpoint of 1924 mel lies near 3161 Hz.
    const std::pair<float, float> toHz[] = { { 0.0f, 20.0f }, { 0.5f, 3162.0f }, { 1.0f, 20000.0f } };
    for (auto [q, hz] : toHz)
        EXPECT_NEAR (AudioSpectrumMel.convertFrom0to1 (q), hz, hz * 2e-3f) << q;

    EXPECT_NEAR (vexley::convertSpectrumFullRange_Mel (20, 20000, 0.0f), 20.0f, 1e-3f);
    EXPECT_NEAR (vexley::convertSpectrumFullRange_Mel (20, 20000, 1.0f), 20000.0f, 0.1f);
    EXPECT_NEAR (vexley::convertSpectrumNormalized_Mel (20, 20000, 20.0f), 0.0f, 1e-6f);
    EXPECT_NEAR (vexley::convertSpectrumNormalized_Mel (20, 20000, 1000.0f), 0.256f, 1e-3f);
    EXPECT_NEAR (vexley::convertSpectrumNormalized_Mel (20, 20000, 20000.0f), 1.0f, 1e-5f);
    EXPECT_NEAR (AudioSpectrumMel.convertFrom0to1 (AudioSpectrumMel.convertTo0to1 (1000.0f)), 1000.0f, 0.01f);
}

TEST (SharedHeader, ExtensionListsKeepTheirOrder)
{
    EXPECT_EQ (audio_exts, juce::StringArray ({ ".wav", ".aif", ".aiff", ".flac", ".mp3" }));
    EXPECT_EQ (image_exts, juce::StringArray ({ ".jpg", ".jpeg", ".png" }));
    EXPECT_EQ (PLUGIN_FORMAT_INTERNAL, "Orvane");
}
