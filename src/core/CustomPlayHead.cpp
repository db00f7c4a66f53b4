#include "core/CustomPlayHead.h"

#include <cmath>

namespace vexley
{
juce::Optional<juce::AudioPlayHead::PositionInfo> CustomPlayHead::getPosition() const
{
    PositionInfo p;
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
    uint32_t f = flags.load (std::memory_order_relaxed) & hasTimeSignature;

    if (auto sig = host.getTimeSignature(); sig.hasValue() && sig->numerator > 0 && sig->denominator > 0)
    {
        timeSignature.store (packSignature (sig->numerator, sig->denominator), std::memory_order_relaxed);
        f |= hasTimeSignature;
    }

    if (auto hostBpm = host.getBpm(); hostBpm.hasValue() && std::isfinite (*hostBpm) && *hostBpm > 0.0)
        bpm.store (*hostBpm, std::memory_order_relaxed);

    const double ppq = [&] {
        if (auto hostPpq = host.getPpqPosition(); hostPpq.hasValue() && std::isfinite (*hostPpq))
            return *hostPpq;
        return lastPpqPosition.load (std::memory_order_relaxed);
    }();
    ppqPosition.store (ppq, std::memory_order_relaxed);
    lastPpqPosition.store (ppq, std::memory_order_relaxed);

    const auto barStart = host.getPpqPositionOfLastBarStart();
    ppqLastBarStart.store (barStart.hasValue() && std::isfinite (*barStart) ? *barStart : 0.0, std::memory_order_relaxed);

    if (auto rate = host.getFrameRate(); rate.hasValue())
    {
        frameRateType.store ((int) rate->getType(), std::memory_order_relaxed);
        f |= hasFrameRate;
    }
    if (auto seconds = host.getTimeInSeconds(); seconds.hasValue())
    {
        timeInSeconds.store (*seconds, std::memory_order_relaxed);
        f |= hasTimeInSeconds;
    }
    if (auto samples = host.getTimeInSamples(); samples.hasValue())
    {
        timeInSamples.store (*samples, std::memory_order_relaxed);
        f |= hasTimeInSamples;
    }

    if (host.getIsPlaying()) f |= playingFlag;
    if (host.getIsRecording()) f |= recordingFlag;
    if (host.getIsLooping()) f |= loopingFlag;

    flags.store (f, std::memory_order_release);
}

bool CustomPlayHead::copyFromHostWhenOwner (const void* instance, const PositionInfo& host, juce::uint32 nowMs) noexcept
{
    // Long enough for an owner with far longer blocks than the others, short enough that a bypassed or
    // suspended owner leaves the clock standing only a moment.
    constexpr juce::uint32 ownerStillMs = 500;

    if (const void* current = owner.load (std::memory_order_relaxed); current != instance)
    {
        if (current != nullptr && nowMs - ownerWroteAtMs.load (std::memory_order_relaxed) < ownerStillMs)
            return false;
        if (! owner.compare_exchange_strong (current, instance))
            return false;
    }

    copyFromHost (host);
    ownerWroteAtMs.store (nowMs, std::memory_order_relaxed);
    return true;
}

void CustomPlayHead::leave (const void* instance) noexcept
{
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
    const double quartersPerBar = 4.0 * sig.numerator / (double) sig.denominator;
    return quartersPerBar * 60000.0 / getBpm();
}
} // namespace vexley
