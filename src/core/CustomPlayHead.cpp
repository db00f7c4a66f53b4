/*
 * Copies the host's transport position into separate atomics and builds a position back from them
 * on request. One flags word says which optional fields hold a value and carries the transport
 * state. The writer stores it after the fields and the reader loads it before them. Several
 * instances may offer their host's position, but an ownership check lets one through and turns the
 * others away until the owner leaves or falls silent.
 */
#include "core/CustomPlayHead.h"

#include <cmath>

namespace vexley
{
juce::Optional<juce::AudioPlayHead::PositionInfo> CustomPlayHead::getPosition() const
{
    PositionInfo p;
    // The acquire load pairs with the release store that ends copyFromHost: a reader that sees a
    // newly set bit also sees the value stored before it.
    const auto f = flags.load (std::memory_order_acquire);

    if ((f & hasTimeSignature) != 0)
        p.setTimeSignature (getTimeSignature());
    p.setBpm (getBpm());
    p.setPpqPosition (getPpqPosition());
    p.setPpqPositionOfLastBarStart (getPpqPositionOfLastBarStart());
    if ((f & hasFrameRate) != 0)
        p.setFrameRate (juce::AudioPlayHead::FrameRate (juce::AudioPlayHead::FrameRateType (frameRateType.load (std::memory_order_relaxed))));
    if ((f & hasTimeInSeconds) != 0)
        p.setTimeInSeconds (timeInSeconds.load (std::memory_order_relaxed));
    if ((f & hasTimeInSamples) != 0)
        p.setTimeInSamples (timeInSamples.load (std::memory_order_relaxed));
    p.setIsPlaying ((f & playingFlag) != 0);
    p.setIsRecording ((f & recordingFlag) != 0);
    p.setIsLooping ((f & loopingFlag) != 0);
    return p;
}

juce::AudioPlayHead::TimeSignature CustomPlayHead::getTimeSignature() const noexcept
{
    const auto packed = timeSignature.load (std::memory_order_relaxed);
    return { (int) (uint32_t) (packed >> 32), (int) (uint32_t) packed };
}

void CustomPlayHead::copyFromHost (const PositionInfo& host) noexcept
{
    // Only the time signature bit carries over. Frame rate, seconds and samples must be supplied
    // again in each block, or getPosition leaves them out although their old values stay stored.
    uint32_t f = flags.load (std::memory_order_relaxed) & hasTimeSignature;

    // A zero denominator must not get in, because getBarLengthMs divides by it.
    if (auto sig = host.getTimeSignature(); sig.hasValue() && sig->numerator > 0 && sig->denominator > 0)
    {
        storeIfChanged (timeSignature, packSignature (sig->numerator, sig->denominator));
        f |= hasTimeSignature;
    }

    if (auto hostBpm = host.getBpm(); hostBpm.hasValue() && std::isfinite (*hostBpm) && *hostBpm > 0.0)
        storeIfChanged (bpm, *hostBpm);

    const double ppq = [&] {
        if (auto hostPpq = host.getPpqPosition(); hostPpq.hasValue() && std::isfinite (*hostPpq))
            return *hostPpq;
        return lastPpqPosition.load (std::memory_order_relaxed);
    }();
    storeIfChanged (ppqPosition, ppq);
    storeIfChanged (lastPpqPosition, ppq);

    const auto barStart = host.getPpqPositionOfLastBarStart();
    storeIfChanged (ppqLastBarStart, barStart.hasValue() && std::isfinite (*barStart) ? *barStart : 0.0);

    if (auto rate = host.getFrameRate(); rate.hasValue())
    {
        storeIfChanged (frameRateType, (int) rate->getType());
        f |= hasFrameRate;
    }
    if (auto seconds = host.getTimeInSeconds(); seconds.hasValue())
    {
        storeIfChanged (timeInSeconds, *seconds);
        f |= hasTimeInSeconds;
    }
    if (auto samples = host.getTimeInSamples(); samples.hasValue())
    {
        storeIfChanged (timeInSamples, *samples);
        f |= hasTimeInSamples;
    }

    if (host.getIsPlaying()) f |= playingFlag;
    if (host.getIsRecording()) f |= recordingFlag;
    if (host.getIsLooping()) f |= loopingFlag;

    storeIfChanged (flags, f, std::memory_order_release);
}

bool CustomPlayHead::copyFromHostWhenOwner (const void* instance, const PositionInfo& host, juce::uint32 nowMs) noexcept
{
    // Long enough for an owner with far longer blocks than the others, short enough that a bypassed or
    // suspended owner leaves the clock standing only a moment.
    constexpr juce::uint32 ownerStillMs = 500;

    if (const void* current = owner.load (std::memory_order_relaxed); current != instance)
    {
        // Unsigned subtraction survives the counter's wrap: a write at 4294967196 seen at 100
        // gives 200 ms, so the owner still counts as active.
        if (current != nullptr && nowMs - ownerWroteAtMs.load (std::memory_order_relaxed) < ownerStillMs)
            return false;
        // When several instances see the same stale owner, one exchange succeeds; the losers
        // return without writing.
        if (! owner.compare_exchange_strong (current, instance))
            return false;
    }

    copyFromHost (host);
    storeIfChanged (ownerWroteAtMs, nowMs);
    return true;
}

void CustomPlayHead::leave (const void* instance) noexcept
{
    // Does nothing unless the instance is still the owner, so a late call cannot evict a
    // successor.
    owner.compare_exchange_strong (instance, nullptr);
}

void CustomPlayHead::setBpm (double newBpm) noexcept
{
    if (std::isfinite (newBpm) && newBpm > 0.0)
        bpm.store (newBpm, std::memory_order_relaxed);
}

double CustomPlayHead::getBarLengthMs() const noexcept
{
    const auto sig = getTimeSignature();
    // In 6/8 this gives 3 quarters, which at 120 bpm last 1500 ms.
    const double quartersPerBar = 4.0 * sig.numerator / (double) sig.denominator;
    return quartersPerBar * 60000.0 / getBpm();
}
} // namespace vexley
