/*
 * Plays the host's part around a processor: it supplies a transport position, records what the
 * processor reports to its listeners and feeds it audio and MIDI blocks. BlockDriver hands its
 * play head to the processor in prepare, which has to come before the first block because the
 * processing calls do not prepare anything themselves. Blocks run either on the calling thread or
 * on a thread of their own, paced against the caller's message pumping. The play head and the
 * listener guard their state with locks of their own, so a test can read or change it while blocks
 * run.
 */
#include "support/TestHost.h"

#include "support/TestSupport.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace vexley::test
{
//==============================================================================
TestPlayHead::TestPlayHead()
{
    position = playingAt();
}

juce::Optional<juce::AudioPlayHead::PositionInfo> TestPlayHead::getPosition() const
{
    const juce::SpinLock::ScopedLockType sl (lock);
    return position;
}

void TestPlayHead::setPosition (const PositionInfo& newPosition)
{
    const juce::SpinLock::ScopedLockType sl (lock);
    position = newPosition;
}

void TestPlayHead::clearPosition()
{
    const juce::SpinLock::ScopedLockType sl (lock);
    position = juce::nullopt;
}

// Only tempo and ppq follow the arguments; bar start and both times stay at zero. Nothing advances
// the position between blocks, so a test that needs movement calls setPosition itself.
juce::AudioPlayHead::PositionInfo TestPlayHead::playingAt (double bpm, double ppq)
{
    PositionInfo info;
    info.setBpm (bpm);
    info.setTimeSignature (TimeSignature { 4, 4 });
    info.setPpqPosition (ppq);
    info.setPpqPositionOfLastBarStart (0.0);
    info.setIsPlaying (true);
    info.setTimeInSamples (0);
    info.setTimeInSeconds (0.0);
    return info;
}

//==============================================================================
HostListener::HostListener (juce::AudioProcessor& processorToWatch)
    : processor (processorToWatch)
{
    // Registers for the listener's whole life, so the processor must outlive it: the destructor
    // calls back into it to unregister.
    processor.addListener (this);
}

HostListener::~HostListener()
{
    processor.removeListener (this);
}

void HostListener::audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value)
{
    const juce::ScopedLock sl (lock);
    parameterChanges.push_back ({ index, value });
}

void HostListener::audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details)
{
    const juce::ScopedLock sl (lock);
    displayUpdates.push_back (details);
}

void HostListener::audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index)
{
    const juce::ScopedLock sl (lock);
    gestures.push_back ({ index, true });
}

void HostListener::audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index)
{
    const juce::ScopedLock sl (lock);
    gestures.push_back ({ index, false });
}

// Returns a copy taken under the lock, so the caller can walk it while further changes arrive.
// Changes and gestures sit in separate lists, so their order relative to each other is not kept.
std::vector<HostListener::ParameterChange> HostListener::getParameterChanges() const
{
    const juce::ScopedLock sl (lock);
    return parameterChanges;
}

std::vector<HostListener::Gesture> HostListener::getGestures() const
{
    const juce::ScopedLock sl (lock);
    return gestures;
}

std::vector<juce::AudioProcessorListener::ChangeDetails> HostListener::getDisplayUpdates() const
{
    const juce::ScopedLock sl (lock);
    return displayUpdates;
}

int HostListener::countProgramChanges() const
{
    const juce::ScopedLock sl (lock);
    int count = 0;

    for (const auto& d : displayUpdates)
        if (d.programChanged)
            ++count;

    return count;
}

void HostListener::clear()
{
    const juce::ScopedLock sl (lock);
    parameterChanges.clear();
    gestures.clear();
    displayUpdates.clear();
}

//==============================================================================
BlockDriver::BlockDriver (juce::AudioProcessor& p, TestPlayHead* head, double rate, int size, int channels)
    : processor (p), playHead (head), sampleRate (rate), blockSize (size), numChannels (channels)
{
}

void BlockDriver::prepare()
{
    if (playHead != nullptr)
        processor.setPlayHead (playHead);

    // Channel count, rate and block size are set first so that prepareToPlay can already query
    // them from the processor.
    processor.setPlayConfigDetails (numChannels, numChannels, sampleRate, blockSize);

    const juce::ScopedLock sl (processor.getCallbackLock());
    processor.prepareToPlay (sampleRate, blockSize);
}

void BlockDriver::process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, int pumpMs)
{
    {
        // The inner scope releases the callback lock before pumping, so another thread that needs
        // it is not held up for pumpMs.
        const juce::ScopedLock sl (processor.getCallbackLock());
        processor.processBlock (buffer, midi);
    }

    if (pumpMs > 0)
        pumpFor (pumpMs);
}

juce::AudioBuffer<float> BlockDriver::processConstant (float value, int numSamples, juce::MidiBuffer& midi, int pumpMs)
{
    juce::AudioBuffer<float> buffer (numChannels, numSamples);

    for (int c = 0; c < numChannels; ++c)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (c), value, numSamples);

    process (buffer, midi, pumpMs);
    return buffer;
}

// Runs the blocks on a new thread while the caller pumps messages, keeping both at about the same
// fraction of their work. beforeBlock and afterBlock run on the audio thread outside the callback
// lock, whilePumping on the calling thread.
void BlockDriver::runOnAudioThread (const AudioThreadRun& run)
{
    juce::AudioBuffer<float> buffer (numChannels, blockSize);
    buffer.clear();
    juce::MidiBuffer midi;
    midi.ensureSize (65536);

    const std::int64_t blocks = std::max (1, run.numBlocks);
    const std::int64_t pumps = run.numPumps > 0 ? run.numPumps : blocks;
    // Each side may lead by about a sixteenth of its own total, at least one. With 160 blocks and
    // 40 passes the leads are 10 and 2: before any pass is done, blocks 0 to 8 may start (8 * 40
    // <= 2 * 160) and block 9 waits.
    const std::int64_t blockLead = std::max<std::int64_t> (1, blocks / 16);
    const std::int64_t pumpLead = std::max<std::int64_t> (1, pumps / 16);
    std::atomic<std::int64_t> blocksDone { 0 }, pumpsDone { 0 };

    // Block b may start once the message thread has come within blockLead blocks' share of it, and pass r once
    // the audio thread has come within pumpLead passes' share: both cannot wait at once.
    const auto audioMayRun = [&] (std::int64_t b) { return b * pumps <= (pumpsDone.load() + pumpLead) * blocks; };
    const auto messageMayRun = [&] (std::int64_t r) { return r * blocks <= (blocksDone.load() + blockLead) * pumps; };

    std::thread audio ([&] {
        for (int block = 0; block < run.numBlocks; ++block)
        {
            while (! audioMayRun (block))
                std::this_thread::sleep_for (std::chrono::microseconds (100));

            // Only the MIDI is emptied; the audio buffer still holds the previous block's output
            // unless beforeBlock overwrites it.
            midi.clear();

            if (run.beforeBlock)
                run.beforeBlock (block, buffer, midi);

            {
                const juce::ScopedLock sl (processor.getCallbackLock());
                processor.processBlock (buffer, midi);
            }

            if (run.afterBlock)
                run.afterBlock (block, buffer, midi);

            blocksDone = block + 1;
        }

        // With numBlocks at zero or below the loop never runs, yet blocks is 1; without this store
        // the final wait below would never end.
        blocksDone = blocks;
    });

    for (std::int64_t pass = 0; pass < pumps; ++pass)
    {
        while (! messageMayRun (pass))
            pumpFor (1);

        if (run.whilePumping)
            run.whilePumping();

        pumpFor (1);
        pumpsDone = pass + 1;
    }

    // Only a deadlock in the processor keeps the audio thread from ending.
    while (blocksDone.load() < blocks)
        pumpFor (1);

    audio.join();
    // Gives messages posted by the last blocks a chance to be delivered before the caller checks
    // results.
    pumpFor (5);
}

//==============================================================================
juce::MidiBuffer midiAt (std::initializer_list<std::pair<juce::MidiMessage, int>> events)
{
    juce::MidiBuffer buffer;

    for (const auto& [message, position] : events)
        buffer.addEvent (message, position);

    return buffer;
}
} // namespace vexley::test
