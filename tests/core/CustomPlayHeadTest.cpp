#include "core/CustomPlayHead.h"

#include <gtest/gtest.h>

namespace
{
using Position = juce::AudioPlayHead::PositionInfo;

Position hostPosition (std::optional<double> bpm, std::optional<juce::AudioPlayHead::TimeSignature> sig,
                       std::optional<double> ppq, bool playing = true)
{
    Position p;
    if (bpm) p.setBpm (*bpm);
    if (sig) p.setTimeSignature (*sig);
    if (ppq) p.setPpqPosition (*ppq);
    p.setIsPlaying (playing);
    return p;
}
} // namespace

TEST (CustomPlayHead, StartsAt120BpmInFourFourAndPlaying)
{
    vexley::CustomPlayHead clock;
    const auto p = clock.getPosition();
    ASSERT_TRUE (p.hasValue());
    EXPECT_EQ (*p->getBpm(), 120.0);
    EXPECT_EQ (p->getTimeSignature()->numerator, 4);
    EXPECT_EQ (p->getTimeSignature()->denominator, 4);
    EXPECT_EQ (*p->getPpqPosition(), 0.0);
    EXPECT_EQ (*p->getPpqPositionOfLastBarStart(), 0.0);
    EXPECT_TRUE (p->getFrameRate().hasValue());
    EXPECT_FALSE (p->getTimeInSamples().hasValue());
    EXPECT_TRUE (p->getIsPlaying());
    EXPECT_FALSE (p->getIsRecording());
    EXPECT_DOUBLE_EQ (clock.getBarLengthMs(), 2000.0);
}

TEST (CustomPlayHead, KeepsWhatTheHostLeavesOut)
{
    vexley::CustomPlayHead clock;
    auto first = hostPosition (100.0, juce::AudioPlayHead::TimeSignature { 3, 4 }, 16.5);
    first.setPpqPositionOfLastBarStart (15.0);
    first.setTimeInSamples (44100);
    clock.copyFromHost (first);
    EXPECT_EQ (*clock.getPosition()->getTimeInSamples(), 44100);

    clock.copyFromHost (hostPosition ({}, {}, {}, true));
    const auto p = *clock.getPosition();
    EXPECT_EQ (*p.getBpm(), 100.0);
    EXPECT_EQ (p.getTimeSignature()->numerator, 3);
    EXPECT_EQ (*p.getPpqPosition(), 16.5) << "the clock does not advance by itself";
    EXPECT_EQ (*p.getPpqPositionOfLastBarStart(), 0.0);
    EXPECT_FALSE (p.getTimeInSamples().hasValue());
    EXPECT_FALSE (p.getFrameRate().hasValue());
    EXPECT_DOUBLE_EQ (clock.getBarLengthMs(), 3 * 600.0);
}

TEST (CustomPlayHead, TransportFlagsAreTheHosts)
{
    vexley::CustomPlayHead clock;
    clock.copyFromHost (hostPosition (120.0, {}, 0.0, false));
    EXPECT_FALSE (clock.isPlaying());

    auto rolling = hostPosition ({}, {}, {}, true);
    rolling.setIsRecording (true);
    clock.copyFromHost (rolling);
    EXPECT_TRUE (clock.getPosition()->getIsPlaying());
    EXPECT_TRUE (clock.getPosition()->getIsRecording());
    EXPECT_FALSE (clock.getPosition()->getIsLooping());
}

TEST (CustomPlayHead, MetronomeTempoHoldsUntilTheHostReportsOne)
{
    vexley::CustomPlayHead clock;
    clock.setBpm (90.0);
    clock.copyFromHost (hostPosition ({}, {}, 1.0));
    EXPECT_EQ (clock.getBpm(), 90.0);

    clock.copyFromHost (hostPosition (128.0, {}, 2.0));
    EXPECT_EQ (clock.getBpm(), 128.0);

    for (double bad : { 0.0, -5.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity() })
    {
        clock.setBpm (bad);
        clock.copyFromHost (hostPosition (bad, juce::AudioPlayHead::TimeSignature { 0, 0 }, std::numeric_limits<double>::quiet_NaN()));
        EXPECT_EQ (clock.getBpm(), 128.0) << bad;
        EXPECT_EQ (clock.getTimeSignature().denominator, 4) << bad;
        EXPECT_EQ (clock.getPpqPosition(), 2.0) << bad;
    }
}
