/*
 * Feeds hand-built host positions to a clock and checks what it then reports. Tempo, time
 * signature and quarter-note position stay when the host leaves them out or sends unusable values,
 * while bar start, sample time, frame rate and the transport flags follow each copied position.
 * Where several instances share the clock, copyFromHostWhenOwner() copies for the owner alone, and
 * ownership passes on after 500 ms without a block from the owner or as soon as it leaves.
 */
#include "core/CustomPlayHead.h"

#include <gtest/gtest.h>

namespace
{
using Position = juce::AudioPlayHead::PositionInfo;

// An empty optional leaves the field unset, as a host does that does not report it. The playing
// flag has no unset state and so always counts as reported.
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
    // A quarter note at 120 BPM lasts 60000 / 120 = 500 ms, and the bar has four.
    EXPECT_DOUBLE_EQ (clock.getBarLengthMs(), 2000.0);
}

TEST (CustomPlayHead, KeepsWhatTheHostLeavesOut)
{
    vexley::CustomPlayHead clock;
    // In 3/4 the sixth bar starts at quarter note 15, so 16.5 lies one and a half quarter notes
    // into it.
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
    // The bar start is not kept like the position: left out by the host, it falls back to 0
    // instead of staying at 15.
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
    // The host position never set this flag, and unset means false here, not unknown.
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

    // Each bad tempo is tried through both setBpm() and the host, together with a 0/0 signature
    // and a position that is not a number. The values of the last good copy must survive: 128 BPM,
    // a denominator of 4 and position 2.
    for (double bad : { 0.0, -5.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity() })
    {
        clock.setBpm (bad);
        clock.copyFromHost (hostPosition (bad, juce::AudioPlayHead::TimeSignature { 0, 0 }, std::numeric_limits<double>::quiet_NaN()));
        EXPECT_EQ (clock.getBpm(), 128.0) << bad;
        EXPECT_EQ (clock.getTimeSignature().denominator, 4) << bad;
        EXPECT_EQ (clock.getPpqPosition(), 2.0) << bad;
    }
}

TEST (CustomPlayHead, OneInstanceAtATimeWritesTheSharedClock)
{
    vexley::CustomPlayHead clock;
    // Only the addresses of these two serve, as identities of the instances; their values are
    // never read.
    int first = 0, second = 0;

    // The first to write owns it; the other's host position is not copied while the owner keeps writing.
    juce::uint32 ms = 1000;
    EXPECT_TRUE (clock.copyFromHostWhenOwner (&first, hostPosition (100.0, {}, 1.0), ms));
    // Two seconds of blocks, four times the takeover delay, show that repeated requests from the
    // other instance do not wear the ownership down. The last position copied is 1 + 199 = 200.
    for (int b = 0; b < 200; ++b, ms += 10)
    {
        EXPECT_FALSE (clock.copyFromHostWhenOwner (&second, hostPosition (140.0, {}, 50.0), ms));
        EXPECT_TRUE (clock.copyFromHostWhenOwner (&first, hostPosition (100.0, {}, 1.0 + b), ms));
    }
    EXPECT_EQ (clock.getBpm(), 100.0);
    EXPECT_EQ (clock.getPpqPosition(), 200.0);

    // An owner that stops processing: the clock stands for half a second, then the other takes it.
    const juce::uint32 ownersLastBlock = ms - 10;
    // The request is repeated every 10 ms and is still refused at 490 ms. The 5000 ms limit only
    // ends the loop if the clock is never handed over.
    while (! clock.copyFromHostWhenOwner (&second, hostPosition (140.0, {}, 60.0), ms) && ms < ownersLastBlock + 5000)
        ms += 10;
    EXPECT_EQ (ms - ownersLastBlock, 500u);
    EXPECT_EQ (clock.getBpm(), 140.0);
    EXPECT_FALSE (clock.copyFromHostWhenOwner (&first, hostPosition (100.0, {}, 2.0), ms));

    // An owner that goes hands it over at once.
    clock.leave (&first); // not the owner: nothing changes
    EXPECT_FALSE (clock.copyFromHostWhenOwner (&first, hostPosition (100.0, {}, 2.0), ms));
    clock.leave (&second);
    // The time is the same as in the refused call above, so it is leave() and not the delay that
    // frees the clock.
    EXPECT_TRUE (clock.copyFromHostWhenOwner (&first, hostPosition (90.0, {}, 3.0), ms));
    EXPECT_EQ (clock.getBpm(), 90.0);

    // The millisecond counter wraps round without stopping the owner.
    EXPECT_TRUE (clock.copyFromHostWhenOwner (&first, hostPosition (90.0, {}, 4.0), 0xfffffff0u));
    // Unsigned subtraction carries across the wrap: 0x10 - 0xfffffff0 is 0x20, or 32 ms, well
    // under the 500 ms that would free the clock.
    EXPECT_FALSE (clock.copyFromHostWhenOwner (&second, hostPosition (140.0, {}, 4.0), 0x10u));
}
