#pragma once

// Beat and pitch quantisation of a parameter's plain value: the selections a value object stores
// (beat step, scale mask, key) and the pure functions that apply them.
// Threads: every function here is pure, allocates nothing and takes no lock; any thread may call it
// (the audio thread does so for every automated or host-set value).

#include <array>

namespace vexley
{
/** Which group of ranges a value object uses. */
enum QuantizeType : int
{
    unquantized = 0,
    beatQuantized = 1,
    pitchQuantized = 2
};

namespace BeatQuantizations
{
/** A beat step, stored as the value object's beatIndex ("QIndex" in scenes). */
enum Beat : int
{
    none = 0,
    magnitude = 1,          // no quantisation, sign dropped
    dotted = 2,             // 0.75 of a power of two
    straight = 3,           // powers of two
    triplets = 4,           // two thirds of a power of two
    common = 5,             // nearest of dotted, straight or triplet
    allInts = 6,            // setBeatQuant only makes the value whole-numbered
    nextEven = 7,           // smallest even number above trunc(m)
    evenOrOne = 8,          // 2 at 0, 1 below 1, else the even number not below trunc(m)
    wholeNumbers = 9,       // like allInts
    wholeOrReciprocal = 10, // nearest whole number, or of 1/m below 1
    everyFifth = 11         // 1, 6, 11, ...
};

struct MenuEntry
{
    Beat beat;
    const char* label;
};

/** The steps the slider's quantisation menu offers, in menu order. */
inline constexpr std::array<MenuEntry, 6> menuEntries { {
    { none, "none" },
    { dotted, "dotted" },
    { straight, "straight" },
    { triplets, "triplets" },
    { common, "common" },
    { allInts, "all ints" },
} };
} // namespace BeatQuantizations

namespace MusicalScales
{
/** A scale, stored as the value object's scale ("pitch_QIndex" in scenes): 1 (or anything below 2)
        is off; otherwise bit i set means the degree i semitones above the key belongs to the scale. */
enum Scale : int
{
    none = 1,
    semis = 4095,
    major = 2741,
    minor = 1453,
    majPent = 661,
    minPent = 1193,
    majBlue = 669,
    minBlue = 1257,
    spanish = 1459,
    gypsy = 2483,
    mixolydian = 1717,
    dorian = 1709,
    phrygian = 1451,
    locrian = 2773,
    wholeTone = 1365,
    diminished = 2925,
    halfDim = 1755,
    melMinorAsc = 2733
};

struct MenuEntry
{
    Scale scale;
    const char* label;
};

/** The scales the slider's scale menu offers, in menu order. */
inline constexpr std::array<MenuEntry, 18> menuEntries { {
    { none, "none" },
    { semis, "semis" },
    { major, "major" },
    { minor, "minor" },
    { majPent, "maj pent" },
    { minPent, "min pent" },
    { majBlue, "maj blue" },
    { minBlue, "min blue" },
    { spanish, "spanish" },
    { gypsy, "gypsy" },
    { mixolydian, "mixolydian" },
    { dorian, "dorian" },
    { phrygian, "phrygian" },
    { locrian, "locrian" },
    { wholeTone, "whole tone" },
    { diminished, "diminished" },
    { halfDim, "half Dim" },
    { melMinorAsc, "Mel Minor Asc" },
} };
} // namespace MusicalScales

/** Snaps the magnitude of v (a length in measures) to the beat step and restores the sign. A step outside
    2..11 returns |v|. Non-finite input, or a result too large for a float, returns fallback. */
float quantizeBeat (float v, int beatIndex, float fallback) noexcept;

/** Moves v (semitones) up to the next degree of the scale mask over the key; the result is a whole number
    never below trunc(v). A scale below 2 returns v. Non-finite input returns fallback. */
float quantizePitch (float v, int scale, int key, float fallback) noexcept;

/** Beat quantisation when beatIndex is not 0, else pitch quantisation. Non-finite input returns fallback,
    so a NaN or an infinity never replaces a good value. */
float quantizeValue (float v, int beatIndex, int scale, int key, float fallback) noexcept;
} // namespace vexley
