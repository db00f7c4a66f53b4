// The hashed look-ups by text answer as the framework's comparisons do: exact texts by their bytes, and texts
// ignoring case as their lower-case copies compare, also beyond ASCII.

#include "foundation/TextHash.h"

#include <gtest/gtest.h>

#include <vector>

using namespace vexley;

TEST (TextHash, KeysMatchAsTheFrameworkComparesThem)
{
    const std::vector<juce::String> texts { "", "Lead", "lead", "LEAD", "Lead ", "Leads", juce::String::fromUTF8 ("Café"),
                                            juce::String::fromUTF8 ("CAFÉ"), "Cafe", juce::String::fromUTF8 ("Ünder"),
                                            juce::String::fromUTF8 ("ünder"), juce::String::fromUTF8 ("Straße"),
                                            juce::String::fromUTF8 ("ΣΟΦΙΑ"), juce::String::fromUTF8 ("σοφια"), "Pad 10" };
    for (const auto& a : texts)
        for (const auto& b : texts)
        {
            const bool same = a == b;
            EXPECT_EQ (TextBytesEqual() (a, b), same) << a << " / " << b;
            EXPECT_TRUE (! same || TextBytesHash() (a) == TextBytesHash() (b)) << a << " / " << b;

            const bool sameIgnoringCase = a.toLowerCase() == b.toLowerCase();
            EXPECT_EQ (LowerCaseTextEqual() (a, b), sameIgnoringCase) << a << " / " << b;
            EXPECT_TRUE (! sameIgnoringCase || LowerCaseTextHash() (a) == LowerCaseTextHash() (b)) << a << " / " << b;
        }

    LowerCaseTextMap<int> firstIndex;
    firstIndex["Lead"] = 1;
    EXPECT_EQ (firstIndex.count ("LEAD"), 1u);
    EXPECT_EQ (firstIndex.count ("Leads"), 0u);
}
