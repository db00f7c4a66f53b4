#pragma once

// A small stand-in for a plug-in host: a play head whose position the test sets, a listener that records what
// a processor tells its host, and a block driver that prepares a processor and runs blocks through it under
// its callback lock, on the test thread or on an audio thread while the message loop is pumped.

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <vector>

namespace vexley::test
{
/** The host's play head: the position the test sets, or none at all (clearPosition).
    Threads: the setters on the test thread; getPosition on the audio thread (a spin lock guards the copy). */
class TestPlayHead : public juce::AudioPlayHead
{
public:
    TestPlayHead();

    juce::Optional<PositionInfo> getPosition() const override;

    void setPosition (const PositionInfo& newPosition);
    void clearPosition();

    /** The usual position: 120 bpm in 4/4, playing, at the start. */
    static PositionInfo playingAt (double bpm = 120.0, double ppq = 0.0);

private:
    mutable juce::SpinLock lock;
    juce::Optional<PositionInfo> position;
};

/** Records the host notifications of one processor: parameter values, gestures and display updates.
    Threads: the callbacks on whatever thread the processor calls them; the getters on the test thread. */
class HostListener : public juce::AudioProcessorListener
{
public:
    struct ParameterChange
    {
        int index = -1;
        float value = 0.0f;
    };

    struct Gesture
    {
        int index = -1;
        bool begins = false;
    };

    explicit HostListener (juce::AudioProcessor& processorToWatch);
    ~HostListener() override;

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override;
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override;
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override;
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override;

    std::vector<ParameterChange> getParameterChanges() const;
    std::vector<Gesture> getGestures() const;
    std::vector<ChangeDetails> getDisplayUpdates() const;

    /** Display updates that said the program changed. */
    int countProgramChanges() const;

    void clear();

private:
    juce::AudioProcessor& processor;
    mutable juce::CriticalSection lock;
    std::vector<ParameterChange> parameterChanges;
    std::vector<Gesture> gestures;
    std::vector<ChangeDetails> displayUpdates;
};

/** Drives a processor as a host does: sets its play head, prepares it and processes blocks while holding its
    callback lock. process runs a block on the calling thread; runOnAudioThread runs blocks on a thread of its
    own while the calling (message) thread pumps the message loop. */
class BlockDriver
{
public:
    /** The play head may be null: the processor then gets none. */
    BlockDriver (juce::AudioProcessor& processor, TestPlayHead* playHead, double sampleRate = 44100.0,
                 int blockSize = 512, int numChannels = 2);

    /** Sets the play head (when there is one), the channel layout and the rate, and calls prepareToPlay under
        the callback lock. */
    void prepare();

    /** One block on the calling thread, under the callback lock, then pumpMs of the message loop. */
    void process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, int pumpMs = 0);

    /** One block of the given value on every channel (and MIDI), returning the output. */
    juce::AudioBuffer<float> processConstant (float value, int numSamples, juce::MidiBuffer& midi, int pumpMs = 0);

    struct AudioThreadRun
    {
        int numBlocks = 1;
        /** Audio thread, before each block: fill the block (the buffer holds the previous output). */
        std::function<void (int block, juce::AudioBuffer<float>&, juce::MidiBuffer&)> beforeBlock;
        /** Audio thread, after each block. */
        std::function<void (int block, const juce::AudioBuffer<float>&, const juce::MidiBuffer&)> afterBlock;
        /** Message thread, before each of the numPumps passes of the message loop while the blocks run. */
        std::function<void()> whilePumping;
        /** How many passes of the message loop (each after one whilePumping) run beside the blocks; 0: one per
            block. */
        int numPumps = 0;
    };

    /** Runs the blocks on an audio thread of its own (its buffer and MIDI storage are allocated beforehand) while
        the calling thread makes its passes of the message loop. Neither side gets more than a sixteenth of its
        work ahead of the other, so the two meet all along the run however fast or loaded the machine is, and
        each side does exactly its own amount of work. */
    void runOnAudioThread (const AudioThreadRun& run);

    juce::AudioProcessor& processor;
    TestPlayHead* playHead;
    const double sampleRate;
    const int blockSize;
    const int numChannels;
};

/** A MIDI buffer of the given messages, at the given sample positions. */
juce::MidiBuffer midiAt (std::initializer_list<std::pair<juce::MidiMessage, int>> events);
} // namespace vexley::test
