#pragma once

// The effect-parameters object around one juce::AudioProcessor made by the plug-in factory: the host's
// parameters ("Master Bypass" first, then every processor parameter), value and gesture traffic in both
// directions, the state chunks 'elck' and 'juce', the play head from the host's transport, and the
// process procedure that runs the processor on the host's audio.

#include "aax/interfaces/AAX_Process.h"
#include "aax/lib/AAX_CEffectParameters.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace vexley::AAXClasses
{
/** The native process procedure of every component: runs each instance of the call on its audio. */
void algorithmProcessCallback (void* const instancesBegin[], const void* instancesEnd);

// Threads: the host's calls arrive on its threads (never two at once for one parameter or chunk, as the host
// platform promises); process() on the host's audio thread; the processor's listener calls on whichever
// thread changed a parameter. The processor itself is made, changed in layout, restored and deleted on the
// library's message thread.
class JuceAAX_Processor final : public AAX_CEffectParameters,
                                public juce::AudioPlayHead,
                                private juce::AudioProcessorListener
{
public:
    /** Creation procedure 0: a new object without a reference, or null when the factory failed. */
    static IACFUnknown* Create();

    ~JuceAAX_Processor() override;

    juce::AudioProcessor& getPluginInstance() const noexcept { return *pluginInstance; }

    /** Runs one block of one instance on the host's audio thread. Throws nothing but the cancellation of that
        thread by the host, which goes on. */
    void process (const AAX_SInstanceContext& context);

    // Effect-parameters operations this object answers itself.
    AAX_Result Initialize (IACFUnknown* controller) override;
    AAX_Result GenerateCoefficients() override;
    AAX_Result EffectInit() override;
    AAX_Result Uninitialize() override;
    AAX_Result NotificationReceived (AAX_CTypeID type, const void* data, uint32_t size) override;
    AAX_Result GetParameterNumberOfSteps (AAX_CParamID id, int32_t* outSteps) const override;
    AAX_Result GetParameterName (AAX_CParamID id, AAX_IString* outName) const override;
    AAX_Result GetParameterNameOfLength (AAX_CParamID id, AAX_IString* outName, int32_t length) const override;
    AAX_Result GetParameterDefaultNormalizedValue (AAX_CParamID id, double* outValue) const override;
    AAX_Result GetParameterValueFromString (AAX_CParamID id, double* outValue, const AAX_IString& text) const override;
    AAX_Result GetParameterStringFromValue (AAX_CParamID id, double value, AAX_IString* outText, int32_t maxLength) const override;
    AAX_Result GetParameterNormalizedValue (AAX_CParamID id, double* outValue) const override;
    AAX_Result SetParameterNormalizedValue (AAX_CParamID id, double value) override;
    AAX_Result SetParameterNormalizedRelative (AAX_CParamID id, double delta) override;
    AAX_Result UpdateParameterNormalizedValue (AAX_CParamID id, double value, AAX_EUpdateSource source) override;
    AAX_Result ResetFieldData (AAX_CFieldIndex field, void* data, uint32_t size) const override;
    AAX_Result GetNumberOfChunks (int32_t* outCount) const override;
    AAX_Result GetChunkIDFromIndex (int32_t index, AAX_CTypeID* outID) const override;
    AAX_Result GetChunkSize (AAX_CTypeID chunkID, uint32_t* outSize) const override;
    AAX_Result GetChunk (AAX_CTypeID chunkID, AAX_SPlugInChunk* outChunk) const override;
    AAX_Result SetChunk (AAX_CTypeID chunkID, const AAX_SPlugInChunk* chunk) override;
    AAX_Result GetNumberOfChanges (int32_t* outChanges) const override;
    AAX_Result GetCurveData (AAX_CTypeID curveType, const float* values, uint32_t count, float* outValues) const override;
    AAX_Result GetCurveDataMeterIds (AAX_CTypeID curveType, uint32_t* outXMeterID, uint32_t* outYMeterID) const override;
    AAX_Result GetCurveDataDisplayRange (AAX_CTypeID curveType, float* outXMin, float* outXMax, float* outYMin, float* outYMax) const override;
    AAX_Result GetCustomData (AAX_CTypeID dataBlockID, uint32_t size, void* outData, uint32_t* outSize) const override;

    /** The host's transport as the processor's play head; audio thread. Fields the host leaves out stay empty. */
    juce::Optional<PositionInfo> getPosition() const override;

    /** Passes audio-thread changes waiting for the message thread to the host; whether there were any.
        Message thread. */
    bool flushPendingParameterChanges();

    /** Prepares again for a rate that a process call met and could not prepare for; message thread. */
    void prepareForRateSeenInProcess();

    /** The longest block the processor is prepared for; a longer host block is processed in pieces. */
    static constexpr int kPreparedBlockSize = 4096;
    /** What a restored state that is still not heard after this long reports to the host. */
    static constexpr AAX_Result kStateNotAppliedInTime = AAX_ERROR_PLUGIN_BEGIN - 1;
    /** A notification private to this product's host tool: answered once the instance is ready (see
        awaitReady); its data, when given, is the longest wait in milliseconds as an int32_t. */
    static constexpr AAX_CTypeID kReadyNotification = AAX_FourCC ('V', 'x', 'R', 'y');
    /** What kReadyNotification answers when the instance was not ready within the wait. */
    static constexpr AAX_Result kNotReadyInTime = AAX_ERROR_PLUGIN_BEGIN - 2;

private:
    struct BoundParameter
    {
        std::string id;                                // the host's identifier
        juce::AudioProcessorParameter* juce = nullptr; // null: the master bypass without a processor bypass
        std::atomic<float> pendingValue { 0.0f };
        std::atomic<bool> pending { false };
    };
    class PendingFlusher;

    explicit JuceAAX_Processor (std::unique_ptr<juce::AudioProcessor> processor);

    void bindParameters();
    const BoundParameter* find (AAX_CParamID id) const;
    BoundParameter* find (AAX_CParamID id);
    void applyHostValue (const BoundParameter& parameter, float value);
    void passChangeToHost (BoundParameter& parameter, float value);
    void adoptHostLayout();
    /** Prepares the processor for a rate on the message thread (rate and block size are only ever set
        there); from any thread but the audio thread. */
    void prepareOnMessageThread (double sampleRate);
    void prepare (double sampleRate, int blockSize);
    /** The controller's sample rate, or `fallback` when it has none. */
    double controllerSampleRate (double fallback) const;
    /** Waits (not on the message thread) until the processor has applied every state handed to it, its
        members' included; false when that took longer than the time-out. */
    bool awaitStateApplied() const;
    /** Waits (not on the message thread) until the instance is ready: every state handed to it applied, the
        work it left for the message thread done and every change it made passed to the host. Woken by the
        work itself, never by a timer; kNotReadyInTime after `timeoutMs`. */
    AAX_Result awaitReady (int timeoutMs);
    /** Runs the processor on the block or piece the buffer refers to; audio thread. */
    void runProcessor (juce::MidiBuffer& midi, bool bypassed);
    /** A block longer than the processor is prepared for, piece by piece; audio thread. */
    void processPieces (const AAX_SInstanceContext& context, int numOutputs, int numSamples, int pieceLength, bool bypassed);
    AAX_Result setJuceChunk (const AAX_SPlugInChunk* chunk);
    /** Why the processor refused a state, in words. */
    juce::String whyStateRefused (const juce::MemoryBlock& state) const;
    AAX_Result setControlsChunk (AAX_CTypeID chunkID, const AAX_SPlugInChunk* chunk);
    void syncProcessorFromHostParameters();

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override;
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override;
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override;
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override;

    std::unique_ptr<juce::AudioProcessor> pluginInstance;
    juce::AudioProcessorParameter* processorBypass = nullptr;
    std::vector<std::unique_ptr<BoundParameter>> parameters; // fixed after construction
    std::vector<BoundParameter*> parametersByJuceIndex;      // fixed after construction
    std::unique_ptr<PendingFlusher> flusher;

    // Host parameters exist from EffectInit to Uninitialize; listener calls from other threads check under this lock.
    mutable std::recursive_mutex hostParameterLock;
    bool hostParametersLive = false;

    mutable std::mutex chunkLock;
    mutable juce::MemoryBlock juceChunkCache;
    mutable bool juceChunkCached = false;
    std::atomic<int32_t> processorChanges { 0 };

    /** Who has the processor's audio state: nobody, the audio thread for one block, or the message thread
        while it prepares or releases the processor. The audio thread never waits for it (a block that finds
        it taken is silent); the message thread waits out at most the block that runs. */
    enum ProcessorUse : int
    {
        processorIdle,
        processorInBlock,
        processorBeingPrepared
    };
    /** Takes the processor from the audio thread for preparing or releasing it; not on the audio thread. */
    void claimProcessorOffTheAudioThread();

    std::atomic<int> processorUse { processorIdle };

    // Audio thread inside a block, and the message thread while it has claimed the processor.
    juce::AudioBuffer<float> audioBuffer;
    juce::MidiBuffer midiBuffer;
    juce::MidiBuffer pieceMidi; // a long block's MIDI, piece by piece
    double preparedRate = 0.0;
    int preparedBlockSize = 0;
    std::atomic<bool> prepared { false };
    std::atomic<double> rateToPrepare { 0.0 }; // a rate a process call met; 0 for none
    std::atomic<double> hostSampleRate { 0.0 };
    std::atomic<bool> initialised { false };
};
} // namespace vexley::AAXClasses
