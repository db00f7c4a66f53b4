#pragma once

// The plug-in's identity towards the host: fixed configuration values of this product. Changing any of
// them makes hosts treat the plug-in as a different one and orphans saved sessions.

#include "aax/interfaces/AAX.h"
#include "foundation/Version.h"

namespace vexley::AAXClasses
{
inline constexpr const char* kPluginName = "OV Vexley";
inline constexpr const char* kManufacturerName = "Orvane Software";
inline constexpr const char* kEffectID = "com.OrvaneSoftware.VexleyAAX";
inline constexpr AAX_CTypeID kManufacturerCode = AAX_FourCC ('O', 'r', 'V', 'n');
inline constexpr AAX_CTypeID kProductCode = AAX_FourCC ('V', 'x', 'L', 'y');
/** EQ (0x0001), dynamics (0x0002) and effect (0x2000). */
inline constexpr uint32_t kCategory = 0x2003;
/** Major, minor and patch in the three low bytes. */
inline constexpr uint32_t kPackageVersion = version::packageNumber;
/** SDK version 0x0204 in the upper half, revision 20204000 in the lower. */
inline constexpr uint64_t kSDKVersion = 0x00000204013449E0ull;
/** MIDI input on all 16 channels. */
inline constexpr uint32_t kMidiChannelMask = 0xFFFF;

/** The state chunk that carries the processor's own state, beside the library's 'elck'. */
inline constexpr AAX_CTypeID kJuceChunkID = AAX_FourCC ('j', 'u', 'c', 'e');
inline constexpr const char* kJuceChunkName = "Plug-in State";
/** Larger states are refused: no real state comes near it, and a host's size field cannot make us read past it. */
inline constexpr int32_t kMaxStateChunkSize = 64 * 1024 * 1024;

/** The trace priority at which every message shown to the user is passed on to the host as well. */
inline constexpr AAX_ETracePriorityHost kUserMessageTracePriority = AAX_eTracePriorityHost_Normal;

/** The master bypass parameter's name (its identifier is the library's kAAX_MasterBypassID). */
inline constexpr const char* kMasterBypassName = "Master Bypass";
} // namespace vexley::AAXClasses
