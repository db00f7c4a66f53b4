#pragma once
// Basic types, enumerations and records shared by the plug-in and the host.
// The host platform fixes: the property IDs, the stem-format encoding, support level 4, the trace
// priorities 0x08000000 and 0x04000000, parameter type 1, MIDI node type 0, data-in port type 1, the
// 'ASPv' notification and the chunk record layout. Every other numeric value here is ours and frozen.

#include "aax/interfaces/AAX_Errors.h"

#include <cstddef>
#include <cstdint>

typedef uint32_t acfUInt32;
typedef uint8_t AAX_CBoolean;
typedef uint32_t AAX_CTypeID;
typedef int32_t AAX_CPropertyValue;
typedef int32_t AAX_CFieldIndex;
typedef int32_t AAX_CSelector;
typedef int32_t AAX_CProcPtrID;
typedef int64_t AAX_CTimestamp;
typedef const char* AAX_CParamID;

// 16-byte interface or component identifier in the usual GUID layout.
struct acfUID
{
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
typedef acfUID acfIID;
typedef acfUID acfCLSID;

inline constexpr bool operator== (const acfUID& a, const acfUID& b)
{
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3)
        return false;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i])
            return false;
    return true;
}
inline constexpr bool operator!= (const acfUID& a, const acfUID& b) { return ! (a == b); }

// Four-character code, first character in the most significant byte.
inline constexpr uint32_t AAX_FourCC (char a, char b, char c, char d)
{
    return (uint32_t (uint8_t (a)) << 24) | (uint32_t (uint8_t (b)) << 16) | (uint32_t (uint8_t (c)) << 8) | uint32_t (uint8_t (d));
}

// Property IDs. Host-platform values; names of unnamed ones are ours.
enum AAX_EProperty : int32_t
{
    AAX_eProperty_NoID = 0,
    AAX_eProperty_MinProp = 10,
    AAX_eProperty_ManufacturerID = 11,
    AAX_eProperty_ProductID = 12,
    AAX_eProperty_PlugInID_Native = 13,
    AAX_eProperty_PlugInID_AudioSuite = 14,
    AAX_eProperty_PlugInID_TI = 15,
    AAX_eProperty_NativeProcessProc = 36,
    AAX_eProperty_NativeInstanceInitProc = 37,
    AAX_eProperty_NativeBackgroundProc = 38,
    AAX_eProperty_TIDLLFileName = 39,
    AAX_eProperty_TIProcessProc = 40,
    AAX_eProperty_TIInstanceInitProcName = 41,
    AAX_eProperty_TIBackgroundProcName = 42,
    AAX_eProperty_InputStemFormat = 51,
    AAX_eProperty_OutputStemFormat = 52,
    AAX_eProperty_NativeAudioBufferLength = 54,
    AAX_eProperty_CanBypass = 60,
    AAX_eProperty_Meter_Type = 200,
    AAX_eProperty_Meter_Orientation = 201,
    AAX_eProperty_HostDefined304 = 304,
    AAX_eProperty_HostDefined309 = 309,
    AAX_eProperty_MaxProp = 401
};

// Stem format: (layout index << 16) | channel count.
enum AAX_EStemFormat : int32_t
{
    AAX_eStemFormat_Mono = 0x00000001,
    AAX_eStemFormat_Stereo = 0x00010002,
    AAX_eStemFormat_Ambi_1_ACN = 0x000E0004,
    AAX_eStemFormat_Ambi_2_ACN = 0x00120009,
    AAX_eStemFormat_LastKnown = 0x000CFFFF, // highest value with a layout index of at most 12
    AAX_eStemFormat_Any = -65536,           // 0xFFFF0000
    AAX_eStemFormat_None = -6553600         // 0xFF9C0000
};

// Plug-in category flags (host-platform values); an effect's category is their bitwise or.
enum AAX_EPlugInCategory : uint32_t
{
    AAX_ePlugInCategory_None = 0,
    AAX_ePlugInCategory_EQ = 0x00000001,
    AAX_ePlugInCategory_Dynamics = 0x00000002,
    AAX_ePlugInCategory_Effect = 0x00002000
};

enum AAX_ESupportLevel : int32_t
{
    AAX_eSupportLevel_Uninitialized = 0,
    AAX_eSupportLevel_Unsupported = 1,
    AAX_eSupportLevel_Supported = 2,
    AAX_eSupportLevel_Disabled = 3,
    AAX_eSupportLevel_ByProperty = 4 // host-platform value
};

enum AAX_ETracePriorityHost : int32_t
{
    AAX_eTracePriorityHost_None = 0,
    AAX_eTracePriorityHost_Critical = 0x10000000,
    AAX_eTracePriorityHost_High = 0x08000000,   // registration and chunk errors
    AAX_eTracePriorityHost_Normal = 0x04000000, // checked results
    AAX_eTracePriorityHost_Low = 0x02000000,
    AAX_eTracePriorityHost_Lowest = 0x01000000
};

enum AAX_EParameterType : int32_t
{
    AAX_eParameterType_Discrete = 0,
    AAX_eParameterType_Continuous = 1
};

enum AAX_EParameterOrientation : int32_t
{
    AAX_eParameterOrientation_Default = 0
};

enum AAX_EUpdateSource : int32_t
{
    AAX_eUpdateSource_Unspecified = 0,
    AAX_eUpdateSource_Parameter = 1,
    AAX_eUpdateSource_Chunk = 2,
    AAX_eUpdateSource_Delay = 3
};

enum AAX_EResourceType : int32_t
{
    AAX_eResourceType_None = 0,
    AAX_eResourceType_PageTable = 1,
    AAX_eResourceType_PageTableDir = 2
};

enum AAX_EMIDINodeType : int32_t
{
    AAX_eMIDINodeType_LocalInput = 0,
    AAX_eMIDINodeType_LocalOutput = 1,
    AAX_eMIDINodeType_Global = 2,
    AAX_eMIDINodeType_Transport = 3
};

enum AAX_EDataInPortType : int32_t
{
    AAX_eDataInPortType_Unbuffered = 0,
    AAX_eDataInPortType_Buffered = 1,
    AAX_eDataInPortType_Incremental = 2
};

enum AAX_ETextEncoding : int32_t
{
    AAX_eTextEncoding_Undefined = -1,
    AAX_eTextEncoding_UTF8 = 0
};

enum AAX_EFrameRate : int32_t
{
    AAX_eFrameRate_Undeclared = 0,
    AAX_eFrameRate_24Frame = 1,
    AAX_eFrameRate_25Frame = 2,
    AAX_eFrameRate_30Frame = 3
};

enum AAX_EFeetFramesRate : int32_t
{
    AAX_eFeetFramesRate_23976 = 0,
    AAX_eFeetFramesRate_24 = 1,
    AAX_eFeetFramesRate_25 = 2
};

enum AAX_EPlugInStrings : int32_t
{
    AAX_ePlugInStrings_Analysis = 0,
    AAX_ePlugInStrings_MonoMode = 1,
    AAX_ePlugInStrings_MultiInputMode = 2,
    AAX_ePlugInStrings_ClipIndicator = 3
};

enum AAX_EHighlightColor : int32_t
{
    AAX_eHighlightColor_Red = 0,
    AAX_eHighlightColor_Blue = 1,
    AAX_eHighlightColor_Green = 2,
    AAX_eHighlightColor_Yellow = 3
};

enum AAX_EViewContainer_Type : int32_t
{
    AAX_eViewContainer_Type_NULL = 0,
    AAX_eViewContainer_Type_NSView = 1,
    AAX_eViewContainer_Type_UIView = 2,
    AAX_eViewContainer_Type_HWND = 3
};

// Notification type: audio-suite preview state (host-platform value 'ASPv').
inline constexpr uint32_t AAX_eNotificationEvent_ASPreviewState = AAX_FourCC ('A', 'S', 'P', 'v');

// DMA access modes (only passed through).
class AAX_IDma
{
public:
    enum EMode : int32_t
    {
        eMode_Error = 0,
        eMode_Burst = 1,
        eMode_Gather = 2,
        eMode_Scatter = 3
    };
};

struct AAX_Point
{
    float vert = 0.0f;
    float horz = 0.0f;
};

struct AAX_Rect
{
    float top = 0.0f;
    float left = 0.0f;
    float width = 0.0f;
    float height = 0.0f;
};

struct AAX_CMidiPacket
{
    uint32_t mTimestamp;
    uint32_t mLength;
    uint8_t mData[4];
    AAX_CBoolean mIsImmediate;
};

struct AAX_SPlugInIdentifierTriad
{
    AAX_CTypeID mManufacturerID;
    AAX_CTypeID mProductID;
    AAX_CTypeID mPlugInID;
};

struct AAX_SHybridRenderInfo
{
    float** mAudioInputs;
    int32_t* mNumAudioInputs;
    float** mAudioOutputs;
    int32_t* mNumAudioOutputs;
    int32_t* mNumSamples;
    AAX_CTimestamp* mClock;
};

// A state chunk exchanged with the host; the data follow the 56-byte header.
struct AAX_SPlugInChunk
{
    int32_t fSize; // data size in bytes
    int32_t fVersion;
    AAX_CTypeID fManID;
    AAX_CTypeID fProdID;
    AAX_CTypeID fPlugID;
    AAX_CTypeID fChunkID;
    char fName[32];
    char fData[1]; // fSize bytes in the host's allocation
};

static_assert (offsetof (AAX_SPlugInChunk, fVersion) == 4);
static_assert (offsetof (AAX_SPlugInChunk, fChunkID) == 20);
static_assert (offsetof (AAX_SPlugInChunk, fName) == 24);
static_assert (offsetof (AAX_SPlugInChunk, fData) == 56);
inline constexpr size_t kAAX_ChunkHeaderSize = 56;

// Process procedures as the host calls them.
typedef void (*AAX_CProcessProc) (void* const inInstancesBegin[], const void* inInstancesEnd);
typedef int32_t (*AAX_CInstanceInitProc) (const void* inInstanceContextPtr, int32_t inAction);
typedef int32_t (*AAX_CBackgroundProc)();
