#pragma once
// What the bundle and a host agree on beyond the component-model interfaces: the entry points the
// bundle exports, the creation procedures it registers, the MIDI node, and the instance context that a
// process procedure receives, laid out field by field as the effect's component description declares it.
// Frozen like the rest of this folder: a host built against it drives any bundle built against it.

#include "aax/interfaces/AAX_Interfaces.h"

// ---- entry points (exported with C linkage, found by name) ----------------------------------------

extern "C"
{
    typedef ACFRESULT (*ACFStartupProc) (IACFUnknown* host);
    typedef ACFRESULT (*ACFShutdownProc) (IACFUnknown* host);
    typedef ACFRESULT (*ACFGetSDKVersionProc) (uint64_t* outVersion);
    typedef ACFRESULT (*ACFCanUnloadNowProc)();
    typedef ACFRESULT (*ACFRegisterPluginProc) (IACFUnknown* host, IACFPluginDefinition** outDefinition);
    typedef ACFRESULT (*ACFRegisterComponentProc) (IACFUnknown* host, acfUInt32 index, IACFUnknown** outDefinition);
    typedef ACFRESULT (*ACFGetClassFactoryProc) (IACFUnknown* host, const acfCLSID* componentID, const acfIID* iid, void** outFactory);
}

inline constexpr const char* kACFEntryPointNames[] = {
    "ACFStartup", "ACFShutdown", "ACFGetSDKVersion", "ACFCanUnloadNow", "ACFRegisterPlugin", "ACFRegisterComponent", "ACFGetClassFactory"
};

// ---- creation procedures --------------------------------------------------------------------------

/** A creation procedure registered with AddProcPtr: makes a new object and returns its IACFUnknown
    without a reference. The host's first QueryInterface takes the first reference, and the object
    deletes itself when the host releases its last one. Null when the object could not be made. */
typedef IACFUnknown* (*AAX_CCreateObjectProc)();

inline constexpr AAX_CProcPtrID kAAX_ProcPtrID_Create_EffectParameters = 0;
inline constexpr AAX_CProcPtrID kAAX_ProcPtrID_Create_EffectGUI = 1;

// ---- MIDI -----------------------------------------------------------------------------------------

/** The packets a MIDI node received for the current block, time stamps in samples from its start. */
struct AAX_CMidiStream
{
    uint32_t mBufferSize;     // number of packets
    AAX_CMidiPacket* mBuffer; // mBufferSize packets, owned by the host
};

/** A MIDI node of the instance context. The host owns it; it is valid during one process call. */
class AAX_IMIDINode
{
public:
    virtual ~AAX_IMIDINode() = default;
    virtual AAX_CMidiStream* GetNodeBuffer() = 0;
    virtual AAX_Result PostMIDIPacket (AAX_CMidiPacket* packet) = 0;
};

// ---- instance context -----------------------------------------------------------------------------

/** The fields of one instance's context, in the field order of the component description. The host
    fills one per instance before each call of the process procedure. Private-data fields point at blocks
    of the declared size that the host allocates per instance and lets the plug-in fill through
    ResetFieldData when the instance is set up. */
struct AAX_SInstanceContext
{
    float* const* mInputs;        // field 0: one buffer per input channel
    float* const* mOutputs;       // field 1: one buffer per output channel (may equal the inputs)
    const int32_t* mBufferLength; // field 2: samples in this block
    const void* mBypassPacket;    // field 3: the last packet posted to the data-in port (4 bytes), or null
    AAX_IMIDINode* mMidiNode;     // field 4: local MIDI input, or null
    void* mInstanceData;          // field 5: 8 bytes: the plug-in's own pointer to its instance
    void* mPreparedFlag;          // field 6: 4 bytes
    void* mMeterTaps;             // field 7: 8 bytes, unused by this plug-in
    void* mSideChain;             // field 8: 8 bytes, unused by this plug-in
};

enum AAX_EInstanceField : AAX_CFieldIndex
{
    kAAX_Field_AudioIn = 0,
    kAAX_Field_AudioOut = 1,
    kAAX_Field_BufferLength = 2,
    kAAX_Field_Bypass = 3,
    kAAX_Field_MidiNode = 4,
    kAAX_Field_Instance = 5,
    kAAX_Field_PreparedFlag = 6,
    kAAX_Field_MeterTaps = 7,
    kAAX_Field_SideChain = 8,
    kAAX_NumInstanceFields = 9
};

static_assert (sizeof (AAX_SInstanceContext) == kAAX_NumInstanceFields * sizeof (void*));

/** Private data asked for through GetCustomData: the effect-parameters object's own address, so that the
    GUI object of the same bundle finds the instance behind the interface it was given. */
inline constexpr AAX_CTypeID kAAX_CustomData_InstancePointer = AAX_FourCC ('j', 'u', 'c', 'p');
