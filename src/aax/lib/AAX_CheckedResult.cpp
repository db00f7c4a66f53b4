/*
 * Turns result codes into readable text and into exceptions. AsStringResult finds the name,
 * ResultMessage adds the number, and ResultError uses that message as its description.
 * AAX_CheckedResult::Check ties them together: it compares the current code with the accepted set
 * and, for a code outside it, records, traces and throws.
 */
#include "aax/lib/AAX_CheckedResult.h"

#include "aax/lib/AAX_CHostServices.h"

namespace
{
// Names of -20001 ... -20046 in code order.
constexpr const char* kErrorNames[] = {
    "AAX_ERROR_INVALID_PARAMETER_ID",
    "AAX_ERROR_INVALID_STRING_CONVERSION",
    "AAX_ERROR_INVALID_METER_INDEX",
    "AAX_ERROR_NULL_OBJECT",
    "AAX_ERROR_OLDER_VERSION",
    "AAX_ERROR_INVALID_CHUNK_INDEX",
    "AAX_ERROR_INVALID_CHUNK_ID",
    "AAX_ERROR_INCORRECT_CHUNK_SIZE",
    "AAX_ERROR_UNIMPLEMENTED",
    "AAX_ERROR_INVALID_PARAMETER_INDEX",
    "AAX_ERROR_NOT_INITIALIZED",
    "AAX_ERROR_ACF_ERROR",
    "AAX_ERROR_INVALID_METER_TYPE",
    "AAX_ERROR_CONTEXT_ALREADY_HAS_METERS",
    "AAX_ERROR_NULL_COMPONENT",
    "AAX_ERROR_PORT_ID_OUT_OF_RANGE",
    "AAX_ERROR_FIELD_TYPE_DOES_NOT_SUPPORT_DIRECT_ACCESS",
    "AAX_ERROR_DIRECT_ACCESS_OUT_OF_BOUNDS",
    "AAX_ERROR_FIFO_FULL",
    "AAX_ERROR_INITIALIZING_PACKET_STREAM_THREAD",
    "AAX_ERROR_POST_PACKET_FAILED",
    "AAX_RESULT_PACKET_STREAM_NOT_EMPTY",
    "AAX_RESULT_ADD_FIELD_UNSUPPORTED_FIELD_TYPE",
    "AAX_ERROR_MIXER_THREAD_FALLING_BEHIND",
    "AAX_ERROR_INVALID_FIELD_INDEX",
    "AAX_ERROR_MALFORMED_CHUNK",
    "AAX_ERROR_TOD_BEHIND",
    "AAX_RESULT_NEW_PACKET_POSTED",
    "AAX_ERROR_PLUGIN_NOT_AUTHORIZED",
    "AAX_ERROR_PLUGIN_NULL_PARAMETER",
    "AAX_ERROR_NOTIFICATION_FAILED",
    "AAX_ERROR_INVALID_VIEW_SIZE",
    "AAX_ERROR_SIGNED_INT_OVERFLOW",
    "AAX_ERROR_NO_COMPONENTS",
    "AAX_ERROR_DUPLICATE_EFFECT_ID",
    "AAX_ERROR_DUPLICATE_TYPE_ID",
    "AAX_ERROR_EMPTY_EFFECT_NAME",
    "AAX_ERROR_UNKNOWN_PLUGIN",
    "AAX_ERROR_PROPERTY_UNDEFINED",
    "AAX_ERROR_INVALID_PATH",
    "AAX_ERROR_UNKNOWN_ID",
    "AAX_ERROR_UNKNOWN_EXCEPTION",
    "AAX_ERROR_INVALID_ARGUMENT",
    "AAX_ERROR_NULL_ARGUMENT",
    "AAX_ERROR_INVALID_INTERNAL_DATA",
    "AAX_ERROR_ARGUMENT_BUFFER_OVERFLOW",
};
// The table is indexed by code without a further bound check, so its length has to match the range
// tested in AsStringResult.
static_assert (sizeof (kErrorNames) / sizeof (kErrorNames[0]) == 46);
} // namespace

const char* AAX::AsStringResult (AAX_Result result)
{
    if (result == AAX_SUCCESS)
        return "AAX_SUCCESS";
    // The codes run downwards, so the first one is the upper bound. The distance from it is the
    // index: -20003 gives 2, the third name, and -20046 gives 45, the last.
    if (result <= AAX_ERROR_INVALID_PARAMETER_ID && result >= AAX_ERROR_ARGUMENT_BUFFER_OVERFLOW)
        return kErrorNames[-(result - AAX_ERROR_INVALID_PARAMETER_ID)];
    if (result <= AAX_ERROR_PLUGIN_BEGIN && result >= AAX_ERROR_PLUGIN_END)
        return "plug-in defined error";
    return "<unknown error code>";
}

std::string AAX::ResultMessage (AAX_Result result)
{
    // For example, -20004 gives "AAX_ERROR_NULL_OBJECT (-20004)".
    return std::string (AsStringResult (result)) + " (" + std::to_string (result) + ")";
}

AAX::Exception::Any::Any (const std::string& description, const std::string& function, const std::string& line)
    : mDesc (description), mFunction (function), mLine (line), mWhat (description)
{
}

AAX::Exception::Any::~Any() = default;

AAX::Exception::ResultError::ResultError (AAX_Result result)
    : Any (ResultMessage (result)), mResult (result)
{
}

AAX::Exception::ResultError::~ResultError() = default;

void AAX_CheckedResult::Check()
{
    // An accepted code stays as the current result; LastError is left alone.
    if (mAcceptedResults.count (mCurResult) != 0)
        return;

    // Built before the reset below, since it takes its code and message from mCurResult. The state
    // is settled before the throw, so a caller that catches it can go on using this object.
    const AAX::Exception::ResultError error (mCurResult);
    mLastError = mCurResult;
    mCurResult = AAX_SUCCESS;
    AAX_CHostServices::Trace (AAX_eTracePriorityHost_Normal, "AAX_CheckedResult - throwing %s", error.What().c_str());
    throw error;
}
