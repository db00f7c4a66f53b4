/*
 * Checks quantisation to beat steps and to musical scales, first with a table of worked examples
 * run through quantizeValue. A slow reference search, pitchByOctaveLoop, then cross-checks
 * quantizePitch over the menu's scales, twelve keys and a range of pitches. Further tests feed in
 * numbers too large or not finite, where the result is either the input or the previous value
 * passed in. The last test goes through ParameterValueObject, which supplies scale, key, beat step
 * and previous value from its own state.
 */
#include "core/ParameterValueObject.h"
#include "core/Quantisation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vexley
{
namespace
{
struct QuantCase
{
    const char* what;
    int beatIndex;
    // A bit mask of degrees: bit j set means that the note j semitones above the key belongs to
    // the scale.
    int scale;
    int key;
    float input;
    // The straight rows fit rounding log2 of the magnitude: 3 gives 1.58, which rounds to 2 and so
    // to 4, while 0.4 gives -1.32 and so 0.5.
    float expected;
};

constexpr int noBeat = BeatQuantizations::none;
constexpr int noScale = MusicalScales::none;

// The worked examples of beat and pitch quantisation, plus the steps' stated value sets.
const QuantCase quantCases[] = {
    { "straight 0.3", BeatQuantizations::straight, noScale, 0, 0.3f, 0.25f },
    { "straight 0.4", BeatQuantizations::straight, noScale, 0, 0.4f, 0.5f },
    { "straight 3", BeatQuantizations::straight, noScale, 0, 3.0f, 4.0f },
    { "straight -0.3", BeatQuantizations::straight, noScale, 0, -0.3f, -0.25f },
    { "straight below 1/256", BeatQuantizations::straight, noScale, 0, 0.003f, 0.0f },
    { "triplets 0.25", BeatQuantizations::triplets, noScale, 0, 0.25f, static_cast<float> (1.0 / 6.0) },
    { "triplets 0.3", BeatQuantizations::triplets, noScale, 0, 0.3f, static_cast<float> (1.0 / 3.0) },
    { "dotted 1", BeatQuantizations::dotted, noScale, 0, 1.0f, 0.75f },
    { "dotted 1.2", BeatQuantizations::dotted, noScale, 0, 1.2f, 1.5f },
    { "common 1.2", BeatQuantizations::common, noScale, 0, 1.2f, static_cast<float> (4.0 / 3.0) },
    { "common 0.75", BeatQuantizations::common, noScale, 0, 0.75f, 0.75f },
    { "common 1", BeatQuantizations::common, noScale, 0, 1.0f, 1.0f },
    { "common 1.4", BeatQuantizations::common, noScale, 0, 1.4f, 1.5f },
    { "common 0.78 lies in [0.707p, 0.8p]", BeatQuantizations::common, noScale, 0, 0.78f, 0.75f },
    { "common -1.2 keeps the sign", BeatQuantizations::common, noScale, 0, -1.2f, static_cast<float> (-4.0 / 3.0) },
    { "step 7 2.5", BeatQuantizations::nextEven, noScale, 0, 2.5f, 4.0f },
    { "step 8 at 0", BeatQuantizations::evenOrOne, noScale, 0, 0.0f, 2.0f },
    { "step 8 0.5", BeatQuantizations::evenOrOne, noScale, 0, 0.5f, 1.0f },
    { "step 8 3.2", BeatQuantizations::evenOrOne, noScale, 0, 3.2f, 4.0f },
    { "step 8 4.7", BeatQuantizations::evenOrOne, noScale, 0, 4.7f, 4.0f },
    { "step 11 7.9", BeatQuantizations::everyFifth, noScale, 0, 7.9f, 6.0f },
    { "step 10 0.3", BeatQuantizations::wholeOrReciprocal, noScale, 0, 0.3f, 3.0f },
    { "step 10 2.6", BeatQuantizations::wholeOrReciprocal, noScale, 0, 2.6f, 3.0f },
    { "step 10 at 0", BeatQuantizations::wholeOrReciprocal, noScale, 0, 0.0f, 0.0f },
    { "step 9 rounds halves away", BeatQuantizations::wholeNumbers, noScale, 0, -2.5f, -3.0f },
    { "step 1 drops the sign", BeatQuantizations::magnitude, noScale, 0, -0.3f, 0.3f },
    { "step 12 drops the sign", 12, noScale, 0, -7.25f, 7.25f },
    { "beat wins over a scale", BeatQuantizations::straight, MusicalScales::major, 0, 3.0f, 4.0f },
    { "major 1", noBeat, MusicalScales::major, 0, 1.0f, 2.0f },
    { "major 3.9", noBeat, MusicalScales::major, 0, 3.9f, 4.0f },
    { "major 11.5", noBeat, MusicalScales::major, 0, 11.5f, 11.0f },
    { "major -0.5", noBeat, MusicalScales::major, 0, -0.5f, 0.0f },
    { "major 6", noBeat, MusicalScales::major, 0, 6.0f, 7.0f },
    { "maj pent over D 10", noBeat, MusicalScales::majPent, 2, 10.0f, 11.0f },
    { "min pent wraps to the next octave", noBeat, MusicalScales::minPent, 0, 11.0f, 12.0f },
    { "major far below the key", noBeat, MusicalScales::major, 0, -1000.5f, -999.0f },
    { "major far above the key", noBeat, MusicalScales::major, 0, 1200003.0f, 1200004.0f },
    { "no scale leaves the value", noBeat, noScale, 0, -3.7f, -3.7f },
    { "scale 0 counts as none", noBeat, 0, 0, 3.7f, 3.7f },
    { "negative scale counts as none", noBeat, -5, 0, 3.7f, 3.7f },
};

// The octave search exactly as first written, for inputs small enough for its loop.
float pitchByOctaveLoop (float v, int scale, int key)
{
    // Brings the key down by octaves until it is at or below v. For -1000.5 and key 0 it stops at
    // -1008. A key already below v stays put, and the remainder below absorbs the extra octaves.
    double o = key;
    while (o > static_cast<double> (v))
        o -= 12.0;

    // Truncation goes towards zero, so n is never below o and r stays within 0 to 11. For -0.5 and
    // key 0, n is 0 and o is -12, which gives r = 0.
    const int n = static_cast<int> (std::trunc (v));
    const int r = (n - static_cast<int> (o)) % 12;

    int highest = 0, lowest = 0;
    // Walks from the top bit down, so the last set bit met is the lowest degree.
    for (int bit = 31; bit >= 0; --bit)
        if ((scale >> bit) & 1)
        {
            highest = std::max (highest, bit);
            lowest = bit;
        }

    // Takes the first degree at or above r. Major pentatonic over key 2 turns 10 into r = 8, whose
    // next degree is 9, so the result is 10 - 8 + 9 = 11.
    for (int j = r; j <= highest; ++j)
        if ((scale >> j) & 1)
            return static_cast<float> (n - r + j);

    // No degree is left in this octave, so the lowest one of the next is used: minor pentatonic
    // over key 0 turns 11 into 11 - 11 + 12 + 0 = 12.
    return static_cast<float> (n - r + 12 + lowest);
}
} // namespace

TEST (Quantisation, WorkedExamples)
{
    // The previous value, -99, is expected by no row, so a wrong fallback to it shows up as a
    // failure.
    for (const auto& c : quantCases)
        EXPECT_FLOAT_EQ (quantizeValue (c.input, c.beatIndex, c.scale, c.key, -99.0f), c.expected) << c.what;
}

TEST (Quantisation, PitchMatchesTheOctaveLoopForEveryMenuScaleAndKey)
{
    for (const auto& entry : MusicalScales::menuEntries)
    {
        // Without a scale the value passes through unrounded, while the loop can only return whole
        // numbers, so the two cannot be compared.
        if (entry.scale == MusicalScales::none)
            continue;

        for (int key = 0; key < 12; ++key)
        {
            // Steps of 0.25 are exact in binary, so the sweep hits whole semitones exactly and
            // gathers no rounding error. It covers more than three octaves on both sides of zero.
            for (float v = -40.0f; v <= 40.0f; v += 0.25f)
            {
                const float result = quantizePitch (v, entry.scale, key, -99.0f);
                ASSERT_FLOAT_EQ (result, pitchByOctaveLoop (v, entry.scale, key))
                    << entry.label << " key " << key << " v " << v;
                // The bound is the truncated input, not v itself: in C major 11.5 becomes 11,
                // which is below v.
                ASSERT_GE (result, std::trunc (v)) << "pitch moves up, never down";
            }
        }
    }
}

TEST (Quantisation, HugeAndNonFiniteInputsEndWithADefinedResult)
{
    constexpr float previous = 0.5f;
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float biggest = std::numeric_limits<float>::max();

    // The same three inputs go through a scale, no quantisation at all, a beat step and the
    // sign-dropping step 12. Even the path that normally returns its input must give the previous
    // value.
    for (const float bad : { nan, inf, -inf })
    {
        EXPECT_EQ (quantizeValue (bad, noBeat, MusicalScales::major, 0, previous), previous);
        EXPECT_EQ (quantizeValue (bad, noBeat, noScale, 0, previous), previous);
        EXPECT_EQ (quantizeValue (bad, BeatQuantizations::common, noScale, 0, previous), previous);
        EXPECT_EQ (quantizeValue (bad, 12, noScale, 0, previous), previous);
    }

    // Beyond whole-semitone resolution a float is its own nearest degree: it comes back unchanged.
    for (const float huge : { -1.0e30f, 1.0e30f, -biggest, biggest, -3.0e9f })
        EXPECT_EQ (quantizeValue (huge, noBeat, MusicalScales::minPent, 7, previous), huge) << huge;

    // A beat step whose result no float can hold keeps the previous value; one that fits is returned.
    EXPECT_EQ (quantizeValue (biggest, BeatQuantizations::straight, noScale, 0, previous), previous);
    // A float this large is already whole, so rounding returns it. The straight step above would
    // need 2^128, just past the largest float.
    EXPECT_EQ (quantizeValue (-biggest, BeatQuantizations::wholeNumbers, noScale, 0, previous), -biggest);
}

TEST (Quantisation, ValueObjectUsesItsSelectionKeyAndCurrentValue)
{
    ParameterValueObject::Ptr vo = new ParameterValueObject();
    // The ranges of both modes are widened to hold 5, 10 and 11, the values used below.
    vo->editProps (unquantized, [] (QuantizeProperties& props) { props.maxRange = props.currentRange = { -24.0f, 24.0f }; });
    vo->editProps (pitchQuantized, [] (QuantizeProperties& props) { props.maxRange = props.currentRange = { -24.0f, 24.0f }; });
    vo->storeValue (5.0f);

    vo->setPitchQuant (MusicalScales::majPent);
    // The key decides the result: over key 2 the value 10 moves to 11, whereas over key 0 it would
    // wrap to 12.
    vo->editProps (pitchQuantized, [] (QuantizeProperties& props) { props.key = 2; });
    EXPECT_FLOAT_EQ (vo->quantizeValue (10.0f), 11.0f);
    // The previous value is not passed in here; the object falls back to its stored 5.
    EXPECT_EQ (vo->quantizeValue (std::numeric_limits<float>::quiet_NaN()), 5.0f);
    EXPECT_FLOAT_EQ (vo->getValue(), 5.0f) << "quantising changes nothing";

    vo->editProps (beatQuantized, [] (QuantizeProperties& props) { props.maxRange = props.currentRange = { 0.0f, 8.0f }; });
    vo->setBeatQuant (BeatQuantizations::straight);
    EXPECT_FLOAT_EQ (vo->quantizeValue (3.0f), 4.0f);
}
} // namespace vexley
