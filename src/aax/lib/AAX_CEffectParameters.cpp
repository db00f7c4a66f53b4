/*
 * Holds an effect's parameters and answers the host's questions about them, mostly by finding a
 * parameter by identifier and passing the call on. Initialize wraps the host's services, lets the
 * subclass set itself up in EffectInit and then settles what stays out of saved state.
 * UpdateParameterNormalizedValue takes in new values, marks their packets for GenerateCoefficients
 * and counts changes. Saving calls GetChunkSize and then GetChunk, which must agree on the size.
 * SetChunk and CompareActiveChunk read a chunk through the same parser, so chunk calls must not
 * overlap.
 */
#include "aax/lib/AAX_CEffectParameters.h"

#include "aax/lib/AAX_CHostServices.h"
#include "aax/lib/AAX_VHostWrappers.h"

#include <climits>
#include <cstring>

// ---- interface glue -----------------------------------------------------------------------------

ACFRESULT AAX_IEffectParameters::InternalQueryInterface (const acfIID& iid, void** out)
{
    if (out == nullptr)
        return ACF_E_POINTER;
    // One pointer answers for all four versions, which holds as long as each newer interface just
    // adds methods after those of the older one.
    if (iid == IID_IAAXEffectParametersV1 || iid == IID_IAAXEffectParametersV2 || iid == IID_IAAXEffectParametersV3
        || iid == IID_IAAXEffectParametersV4)
    {
        *out = static_cast<AAX_IACFEffectParameters_V4*> (this);
        InternalAddRef();
        return ACF_OK;
    }
    return CACFUnknown::InternalQueryInterface (iid, out);
}

// ---- lifecycle ----------------------------------------------------------------------------------

AAX_CEffectParameters::AAX_CEffectParameters() = default;

AAX_CEffectParameters::~AAX_CEffectParameters()
{
    mFilteredParameters.clear();
    // Parameters unregister from the automation delegate, so they go before the wrappers.
    mParameterManager.RemoveAllParameters();
    delete mController;
    delete mAutomationDelegate;
    delete mTransport;
    mController = nullptr;
    mAutomationDelegate = nullptr;
    mTransport = nullptr;
}

AAX_Result AAX_CEffectParameters::Initialize (IACFUnknown* controller)
{
    mController = new AAX_VController (controller);
    mAutomationDelegate = new AAX_VAutomationDelegate (controller);
    mTransport = new AAX_VTransport (controller);

    // The manager and the dispatcher get their wrappers before EffectInit runs, so that parameters
    // and packets set up there find them in place.
    mParameterManager.Initialize (mAutomationDelegate);
    mPacketDispatcher.Initialize (mController, this);

    const AAX_Result initResult = EffectInit();
    // The wrappers stay alive after a failed EffectInit; Uninitialize or the destructor frees
    // them.
    if (initResult != AAX_SUCCESS)
        return initResult;

    AAX_CString bypassID;
    GetMasterBypassParameter (&bypassID);
    // Identifiers in this set are left out of saved state: BuildChunkData, SetChunk and
    // CompareActiveChunk pass over them. Loading a state therefore does not switch bypass.
    mFilteredParameters.insert (bypassID.StdString());

    int32_t count = 0;
    GetNumberOfParameters (&count);
    if (count > 0)
    {
        // With 10 parameters, one of them the bypass, 9 are left for the chunk. A negative result
        // is reported but does not make Initialize fail.
        mNumChunkedParameters = count - static_cast<int32_t> (mFilteredParameters.size());
        if (! (mNumChunkedParameters >= 0))
            AAX_CHostServices::HandleAssertFailure (__FILE__, 128, "mNumChunkedParameters >= 0", 1);
    }
    return AAX_SUCCESS;
}

AAX_Result AAX_CEffectParameters::Uninitialize()
{
    // As in the destructor, the parameters go first because they still use the automation
    // delegate.
    mParameterManager.RemoveAllParameters();
    delete mController;
    delete mAutomationDelegate;
    delete mTransport;
    mController = nullptr;
    mAutomationDelegate = nullptr;
    mTransport = nullptr;
    // Takes the deleted wrappers away from the manager and the dispatcher, which would otherwise
    // keep the pointers set in Initialize.
    mParameterManager.Initialize (nullptr);
    mPacketDispatcher.Initialize (nullptr, this);
    return AAX_SUCCESS;
}

// Hook for the subclass, called once the host wrappers are ready. Any result other than
// AAX_SUCCESS ends Initialize with that result.
AAX_Result AAX_CEffectParameters::EffectInit()
{
    return AAX_SUCCESS;
}

AAX_Result AAX_CEffectParameters::NotificationReceived (AAX_CTypeID type, const void* data, uint32_t size)
{
    if (type == AAX_eNotificationEvent_ASPreviewState)
    {
        if (AAX_IParameter* preview = mParameterManager.GetParameterByID (kAAX_PreviewID))
        {
            // Missing data, or fewer than 4 bytes of it, counts as state 0 and turns the preview
            // parameter off. The copy avoids reading an int32_t from an address that may not be
            // aligned for it.
            int32_t state = 0;
            if (data != nullptr && size >= sizeof (state))
                std::memcpy (&state, data, sizeof (state));
            preview->SetValueWithBool (state != 0);
        }
    }
    return AAX_SUCCESS;
}

// ---- parameter queries --------------------------------------------------------------------------

AAX_Result AAX_CEffectParameters::GetNumberOfParameters (int32_t* outCount) const
{
    *outCount = mParameterManager.NumParameters();
    return AAX_SUCCESS;
}

// An effect without a bypass parameter is no error: the identifier is then empty and the result is
// still success.
AAX_Result AAX_CEffectParameters::GetMasterBypassParameter (AAX_IString* outID) const
{
    if (mParameterManager.GetParameterByID (kAAX_MasterBypassID) != nullptr)
        *outID = kAAX_MasterBypassID;
    else
        *outID = "";
    return AAX_SUCCESS;
}

// The answer is set to 0 before the lookup, so an unknown identifier yields both an error and a
// defined value. Many of the getters below leave their output untouched in that case.
AAX_Result AAX_CEffectParameters::GetParameterIsAutomatable (AAX_CParamID id, AAX_CBoolean* out) const
{
    *out = 0;
    const AAX_IParameter* p = mParameterManager.GetParameterByID (id);
    if (p == nullptr)
        return AAX_ERROR_INVALID_PARAMETER_ID;
    *out = p->Automatable() ? 1 : 0;
    return AAX_SUCCESS;
}

AAX_Result AAX_CEffectParameters::GetParameterNumberOfSteps (AAX_CParamID id, int32_t* out) const
{
    const AAX_IParameter* p = mParameterManager.GetParameterByID (id);
    if (p == nullptr)
        return AAX_ERROR_INVALID_PARAMETER_ID;
    const uint32_t steps = p->GetNumberOfSteps();
    // The parameter counts in unsigned numbers and the interface in signed ones; a count above
    // INT32_MAX would turn negative, so it is refused.
    if (steps > static_cast<uint32_t> (INT32_MAX))
        return AAX_ERROR_SIGNED_INT_OVERFLOW;
    *out = static_cast<int32_t> (steps);
    return AAX_SUCCESS;
}

// An unknown identifier gives an empty name and success, unlike the value getters, which return an
// error.
AAX_Result AAX_CEffectParameters::GetParameterName (AAX_CParamID id, AAX_IString* outName) const
{
    const AAX_IParameter* p = mParameterManager.GetParameterByID (id);
    *outName = p != nullptr ? p->Name().Get() : "";
    return AAX_SUCCESS;
}

AAX_Result AAX_CEffectParameters::GetParameterNameOfLength (AAX_CParamID id, AAX_IString* outName, int32_t length) const
{
    if (outName == nullptr)
        return AAX_ERROR_INVALID_STRING_CONVERSION;
    const AAX_IParameter* p = mParameterManager.GetParameterByID (id);
    if (p == nullptr)
    {
        *outName = "";
        return AAX_SUCCESS;
    }

    const std::string& shortened = p->ShortenedName (length).StdString();
    // The search for a fitting line works on at most 255 characters.
    const std::string working = shortened.substr (0, 255);
    if (working.empty())
        return AAX_SUCCESS;

    // The shortened name may hold several candidates, one per line: take the longest that fits.
    size_t best = 0;
    bool chosen = false;
    size_t start = 0;
    while (start < working.size())
    {
        size_t end = working.find ('\n', start);
        if (end == std::string::npos)
            end = working.size();
        const size_t len = end - start;
        // A line has to fit and be longer than the best so far, so the first of two equal lines
        // wins. For "Frequency", "Freq" and "Frq" with length 6, the 9 characters of the first are
        // too many, "Freq" is taken with 4, and "Frq" is shorter than that.
        if (len > best && length > 0 && len <= static_cast<size_t> (length))
        {
            *outName = working.substr (start, len).c_str();
            best = len;
            chosen = true;
        }
        start = end + 1;
    }

    // No line fits, so the text is cut instead: "Frequency" with length 4 becomes "Freq". The cut
    // stays within the first line unless that line is empty, because a line that does not fit is
    // longer than length. A length below 1 gives an empty name.
    if (! chosen)
    {
        if (length < 1)
            *outName = "";
        else
            *outName = shortened.substr (0, static_cast<size_t> (length)).c_str();
    }
    return AAX_SUCCESS;
}

AAX_Result AAX_CEffectParameters::GetParameterDefaultNormalizedValue (AAX_CParamID id, double* out) const
{
    const AAX_IParameter* p = mParameterManager.GetParameterByID (id);
    if (p == nullptr)
        return AAX_ERROR_INVALID_PARAMETER_ID;
    *out = p->GetNormalizedDefaultValue();
    return AAX_SUCCESS;
}

// Changes just the default; the parameter's current value is not set here.
AAX_Result AAX_CEffectParameters::SetParameterDefaultNormalizedValue (AAX_CParamID id, double value)
{
    AAX_IParameter* p = mParameterManager.GetParameterByID (id);
    if (p == nullptr)
        return AAX_ERROR_INVALID_PARAMETER_ID;
    p->SetNormalizedDefaultValue (value);
    return AAX_SUCCESS;
}

AAX_Result AAX_CEffectParameters::GetParameterType (AAX_CParamID id, AAX_EParameterType* out) const
{
    const AAX_IParameter* p = mParameterManager.GetParameterByID (id);
    if (p == nullptr)
        return AAX_ERROR_INVALID_PARAMETER_ID;
    *out = p->GetType();
    return AAX_SUCCESS;
}

AAX_Result AAX_CEffectParameters::GetParameterOrientation (AAX_CParamID id, int32_t* out) const
{
    const AAX_IParameter* p = mParameterManager.GetParameterByID (id);
    if (p == nullptr)
        return AAX_ERROR_INVALID_PARAMETER_ID;
    *out = p->GetOrientation();
    return AAX_SUCCESS;
}

// The output is written even on failure, when it becomes null. The pointer still belongs to the
// parameter manager, so the caller must not delete it.
AAX_Result AAX_CEffectParameters::GetParameter (AAX_CParamID id, AAX_IParameter** out)
{
    *out = mParameterManager.GetParameterByID (id);
    return *out != nullptr ? AAX_SUCCESS : AAX_ERROR_INVALID_PARAMETER_ID;
}

AAX_Result AAX_CEffectParameters::GetParameterIndex (AAX_CParamID id, int32_t* out) const
{
    *out = -1;
    // Tested up front because strcmp must not be given a null pointer.
    if (id == nullptr)
        return AAX_ERROR_INVALID_PARAMETER_ID;
    // Compares the identifiers one by one in index order, the same order GetParameterIDFromIndex
    // uses, so the two methods undo each other as long as identifiers are unique.
    for (int32_t i = 0; i < mParameterManager.NumParameters(); ++i)
    {
        const AAX_IParameter* p = mParameterManager.GetParameter (i);
        if (p != nullptr && std::strcmp (p->Identifier(), id) == 0)
        {
            *out = i;
            return AAX_SUCCESS;
        }
    }
    return AAX_ERROR_INVALID_PARAMETER_ID;
}

AAX_Result AAX_CEffectParameters::GetParameterIDFromIndex (int32_t index, AAX_IString* outID) const
{
    const AAX_IParameter* p = mParameterManager.GetParameter (index);
    if (p == nullptr)
    {
        *outID = "";
        return AAX_ERROR_INVALID_PARAMETER_ID;
    }
    *outID = p->Identifier();
    return AAX_SUCCESS;
}

AAX_Result AAX_CEffectParameters::GetParameterValueInfo (AAX_CParamID, int32_t, int32_t* out) const
{
    *out = 0;
    return AAX_ERROR_UNIMPLEMENTED;
}

AAX_Result AAX_CEffectParameters::GetParameterValueFromString (AAX_CParamID id, double* out, const AAX_IString& text) const
{
    const AAX_IParameter* p = mParameterManager.GetParameterByID (id);
    if (p == nullptr)
        return AAX_ERROR_INVALID_PARAMETER_ID;
    const AAX_CString copy (text.Get());
    // Converts into a local first, so the caller's value is untouched when the text cannot be
    // read.
    double value = 0.0;
    if (! p->GetNormalizedValueFromString (copy, &value))
        return AAX_ERROR_INVALID_STRING_CONVERSION;
    *out = value;
    return AAX_SUCCESS;
}

AAX_Result AAX_CEffectParameters::GetParameterStringFromValue (AAX_CParamID id, double value, AAX_IString* outText, int32_t maxLength) const
{
    const AAX_IParameter* p = mParameterManager.GetParameterByID (id);
    if (p == nullptr)
        return AAX_ERROR_INVALID_PARAMETER_ID;
    AAX_CString text;
    if (! p->GetStringFromNormalizedValue (value, maxLength, text))
        return AAX_ERROR_INVALID_STRING_CONVERSION;
    *outText = text;
    return AAX_SUCCESS;
}

AAX_Result AAX_CEffectParameters::GetParameterValueString (AAX_CParamID id, AAX_IString* outText, int32_t maxLength) const
{
    const AAX_IParameter* p = mParameterManager.GetParameterByID (id);
    if (p == nullptr)
        return AAX_ERROR_INVALID_PARAMETER_ID;
    AAX_CString text;
    p->GetValueString (maxLength, &text);
    *outText = text;
    return AAX_SUCCESS;
}

AAX_Result AAX_CEffectParameters::GetParameterNormalizedValue (AAX_CParamID id, double* out) const
{
    const AAX_IParameter* p = mParameterManager.GetParameterByID (id);
    if (p == nullptr)
        return AAX_ERROR_INVALID_PARAMETER_ID;
    *out = p->GetNormalizedValue();
    return AAX_SUCCESS;
}

// Passes the value to the parameter and does nothing more here. Packets are marked and changes
// counted in UpdateParameterNormalizedValue, so code that needs those effects has to go through
// that method.
AAX_Result AAX_CEffectParameters::SetParameterNormalizedValue (AAX_CParamID id, double value)
{
    AAX_IParameter* p = mParameterManager.GetParameterByID (id);
    if (p == nullptr)
        return AAX_ERROR_INVALID_PARAMETER_ID;
    p->SetNormalizedValue (value);
    return AAX_SUCCESS;
}

namespace
{
// Limits a value to 0 to 1. A NaN fails both comparisons and is returned as it came.
double clampUnit (double value)
{
    if (value > 1.0)
        value = 1.0;
    if (value < 0.0)
        value = 0.0;
    return value;
}
} // namespace

// Adds to the current value and stops at the ends of the range: 0.9 with a delta of 0.25 becomes
// 1.0, not 1.15. An unknown identifier ends the call before anything is set.
AAX_Result AAX_CEffectParameters::SetParameterNormalizedRelative (AAX_CParamID id, double delta)
{
    double current = 0.0;
    const AAX_Result read = GetParameterNormalizedValue (id, &current);
    if (read != AAX_SUCCESS)
        return read;
    return SetParameterNormalizedValue (id, clampUnit (current + delta));
}

AAX_Result AAX_CEffectParameters::TouchParameter (AAX_CParamID id)
{
    AAX_IParameter* p = mParameterManager.GetParameterByID (id);
    if (p == nullptr)
        return AAX_ERROR_INVALID_PARAMETER_ID;
    p->Touch();
    return AAX_SUCCESS;
}

AAX_Result AAX_CEffectParameters::ReleaseParameter (AAX_CParamID id)
{
    AAX_IParameter* p = mParameterManager.GetParameterByID (id);
    if (p == nullptr)
        return AAX_ERROR_INVALID_PARAMETER_ID;
    p->Release();
    return AAX_SUCCESS;
}

AAX_Result AAX_CEffectParameters::UpdateParameterTouch (AAX_CParamID, AAX_CBoolean)
{
    return AAX_SUCCESS;
}

AAX_Result AAX_CEffectParameters::UpdateParameterNormalizedValue (AAX_CParamID id, double value, AAX_EUpdateSource)
{
    AAX_IParameter* p = mParameterManager.GetParameterByID (id);
    if (p == nullptr)
        return AAX_ERROR_INVALID_PARAMETER_ID;

    // Has to be read before the update, since the change test below needs the old value.
    const double before = p->GetNormalizedValue();
    p->UpdateNormalizedValue (value);
    // Marked even when the value is the same, so an update can renew a packet without raising the
    // change count.
    mPacketDispatcher.SetDirty (id, true);
    if (! (before == value)) // a NaN on either side counts as a change
        ++mNumPlugInChanges;
    return AAX_SUCCESS;
}

// Same sum and limits as SetParameterNormalizedRelative, but the result takes the update path, so
// it marks the packet and can raise the change count.
AAX_Result AAX_CEffectParameters::UpdateParameterNormalizedRelative (AAX_CParamID id, double delta)
{
    double current = 0.0;
    const AAX_Result read = GetParameterNormalizedValue (id, &current);
    if (read != AAX_SUCCESS)
        return read;
    return UpdateParameterNormalizedValue (id, clampUnit (current + delta), AAX_eUpdateSource_Unspecified);
}

// ---- packets ------------------------------------------------------------------------------------

AAX_Result AAX_CEffectParameters::GenerateCoefficients()
{
    // Works on the marks that UpdateParameterNormalizedValue sets, so several updates of a
    // parameter can come before one call.
    return mPacketDispatcher.Dispatch();
}

AAX_Result AAX_CEffectParameters::ResetFieldData (AAX_CFieldIndex, void* data, uint32_t size) const
{
    // Whatever the field, its block starts as zeros. A subclass that needs other contents, such as
    // a pointer to its instance, has to override this.
    if (data != nullptr)
        std::memset (data, 0, size);
    return AAX_SUCCESS;
}

// ---- state chunks -------------------------------------------------------------------------------

AAX_Result AAX_CEffectParameters::GetNumberOfChunks (int32_t* outCount) const
{
    *outCount = 1;
    return AAX_SUCCESS;
}

AAX_Result AAX_CEffectParameters::GetChunkIDFromIndex (int32_t index, AAX_CTypeID* outID) const
{
    // The single chunk has index 0, in line with the count that GetNumberOfChunks reports.
    if (index != 0)
    {
        *outID = 0;
        return AAX_ERROR_INVALID_CHUNK_INDEX;
    }
    *outID = kAAX_ControlsChunkID;
    return AAX_SUCCESS;
}

void AAX_CEffectParameters::BuildChunkData() const
{
    // The parser is shared by all chunk methods and may hold the records of a loaded chunk, so it
    // is emptied first.
    mChunkParser.Clear();
    int32_t count = 0;
    GetNumberOfParameters (&count);
    for (int32_t i = 0; i < count; ++i)
    {
        const AAX_IParameter* parameter = mParameterManager.GetParameter (i);
        if (! (nullptr != parameter))
        {
            AAX_CHostServices::HandleAssertFailure (__FILE__, 815, "NULL != parameter", 1);
            continue;
        }
        const char* id = parameter->Identifier();
        if (mFilteredParameters.count (id) != 0)
            continue;

        float f = 0.0f;
        int32_t l = 0;
        bool b = false;
        double d = 0.0;
        AAX_CString s;
        // The first getter that succeeds decides the record type, so the order of these tests is
        // part of the saved format, and SetChunk and CompareActiveChunk must test in the same
        // order. A float is stored as a double, which holds it exactly, and a bool as the integer
        // 1 or 0. A parameter that answers to none of the getters gets no record.
        if (parameter->GetValueAsFloat (&f))
            mChunkParser.AddDouble (id, static_cast<double> (f));
        else if (parameter->GetValueAsInt32 (&l))
            mChunkParser.AddInt32 (id, l);
        else if (parameter->GetValueAsBool (&b))
            mChunkParser.AddInt32 (id, b ? 1 : 0);
        else if (parameter->GetValueAsDouble (&d))
            mChunkParser.AddDouble (id, d);
        else if (parameter->GetValueAsString (&s))
            mChunkParser.AddString (id, s);
    }
}

AAX_Result AAX_CEffectParameters::GetChunkSize (AAX_CTypeID chunkID, uint32_t* outSize) const
{
    if (chunkID != kAAX_ControlsChunkID)
    {
        *outSize = 0;
        return AAX_ERROR_INVALID_CHUNK_ID;
    }
    BuildChunkData();
    // Remembered for GetChunk, which checks it against the size of its own records. A negative
    // size means the records exceed what 32 bits can count.
    mChunkSize = mChunkParser.GetChunkDataSize();
    if (mChunkSize < 0)
        return AAX_ERROR_INCORRECT_CHUNK_SIZE;
    *outSize = static_cast<uint32_t> (mChunkSize);
    return AAX_SUCCESS;
}

AAX_Result AAX_CEffectParameters::GetChunk (AAX_CTypeID chunkID, AAX_SPlugInChunk* outChunk) const
{
    if (chunkID != kAAX_ControlsChunkID)
        return AAX_ERROR_INVALID_CHUNK_ID;
    // Built anew because values may have changed since GetChunkSize. Numbers keep their size, but
    // a string that grew from 3 to 4 characters needs another 4 bytes; the sizes then differ and
    // the host has to ask for the size again.
    BuildChunkData();
    const int32_t size = mChunkParser.GetChunkDataSize();
    // The host allocated what GetChunkSize said; anything else would not fit its buffer.
    if (size != mChunkSize || mChunkSize == 0)
        return AAX_ERROR_INCORRECT_CHUNK_SIZE;
    return mChunkParser.GetChunkData (outChunk, size);
}

AAX_Result AAX_CEffectParameters::SetChunk (AAX_CTypeID chunkID, const AAX_SPlugInChunk* chunk)
{
    if (chunkID != kAAX_ControlsChunkID)
        return AAX_ERROR_INVALID_CHUNK_ID;
    // A null or unreadable chunk leaves no records. The loop below then changes nothing, and the
    // call still returns success.
    mChunkParser.LoadChunk (chunk);

    int32_t count = 0;
    GetNumberOfParameters (&count);
    // Goes by the parameters, not the records: a record without a parameter is ignored, and a
    // parameter without a record of the expected type keeps its value. If the parameters are in
    // the order they were saved in, each lookup hits the next record at once.
    for (int32_t i = 0; i < count; ++i)
    {
        AAX_IParameter* parameter = mParameterManager.GetParameter (i);
        if (parameter == nullptr)
            continue;
        const char* id = parameter->Identifier();
        if (mFilteredParameters.count (id) != 0)
            continue;

        float f = 0.0f;
        int32_t l = 0;
        bool b = false;
        double d = 0.0;
        AAX_CString s;
        // The getters serve to find out the parameter's type; the values they return are not used
        // for the restore.
        if (parameter->GetValueAsFloat (&f))
        {
            if (mChunkParser.FindDouble (id, &d))
                parameter->SetValueWithFloat (static_cast<float> (d));
        }
        else if (parameter->GetValueAsInt32 (&l))
        {
            if (mChunkParser.FindInt32 (id, &l))
                parameter->SetValueWithInt32 (l);
        }
        else if (parameter->GetValueAsBool (&b))
        {
            // Bools are saved as integers, and any number other than 0 reads as true.
            if (mChunkParser.FindInt32 (id, &l))
                parameter->SetValueWithBool (l != 0);
        }
        else if (parameter->GetValueAsDouble (&d))
        {
            if (mChunkParser.FindDouble (id, &d))
                parameter->SetValueWithDouble (d);
        }
        else if (parameter->GetValueAsString (&s))
        {
            if (mChunkParser.FindString (id, &s))
                parameter->SetValueWithString (s);
        }
    }
    return AAX_SUCCESS;
}

AAX_Result AAX_CEffectParameters::CompareActiveChunk (const AAX_SPlugInChunk* chunk, AAX_CBoolean* outIsEqual) const
{
    // A null chunk or one with another identifier has nothing to compare with these parameters, so
    // it counts as equal.
    if (chunk == nullptr || chunk->fChunkID != kAAX_ControlsChunkID)
    {
        *outIsEqual = 1;
        return AAX_SUCCESS;
    }

    *outIsEqual = 0;
    // Replaces the parser's records. That does not disturb a save, because GetChunk builds its own
    // again.
    mChunkParser.LoadChunk (chunk);

    int32_t count = 0;
    GetNumberOfParameters (&count);
    if (count < 1)
    {
        *outIsEqual = 1;
        return AAX_SUCCESS;
    }

    for (int32_t i = 0; i < count; ++i)
    {
        const AAX_IParameter* parameter = mParameterManager.GetParameter (i);
        if (! (nullptr != parameter))
        {
            AAX_CHostServices::HandleAssertFailure (__FILE__, 667, "NULL != parameter", 1);
            // A null entry has no value to compare and does not make the states differ.
            continue;
        }
        const char* id = parameter->Identifier();
        if (mFilteredParameters.count (id) != 0)
            continue;

        float f = 0.0f;
        int32_t l = 0;
        bool b = false;
        double d = 0.0;
        AAX_CString s;
        bool equal = true;
        if (parameter->GetValueAsFloat (&f))
        {
            double stored = 0.0;
            // A missing record, or one of another type, counts as a difference. The stored double
            // is narrowed to float first, which gives back exactly the float that BuildChunkData
            // saved.
            equal = mChunkParser.FindDouble (id, &stored) && static_cast<float> (stored) == f;
        }
        else if (parameter->GetValueAsInt32 (&l))
        {
            int32_t stored = 0;
            equal = mChunkParser.FindInt32 (id, &stored) && stored == l;
        }
        else if (parameter->GetValueAsBool (&b))
        {
            int32_t stored = 0;
            equal = mChunkParser.FindInt32 (id, &stored) && b == (stored != 0);
        }
        else if (parameter->GetValueAsDouble (&d))
        {
            double stored = 0.0;
            // Both sides are compared as floats, so tiny differences do not count: 0.1 and 0.1 +
            // 1e-12 round to the same float and are equal.
            equal = mChunkParser.FindDouble (id, &stored) && static_cast<float> (stored) == static_cast<float> (d);
        }
        else if (parameter->GetValueAsString (&s))
        {
            AAX_CString stored;
            equal = mChunkParser.FindString (id, &stored) && stored == s;
        }
        // The first difference settles the answer, and the output already holds 0 from above.
        if (! equal)
            return AAX_SUCCESS;
    }

    *outIsEqual = 1;
    return AAX_SUCCESS;
}

AAX_Result AAX_CEffectParameters::GetNumberOfChanges (int32_t* outChanges) const
{
    // Reports the running count of changed values; comparing two readings shows whether something
    // changed in between.
    if (mNumPlugInChanges >= 0)
        *outChanges = mNumPlugInChanges;
    return AAX_SUCCESS;
}

// ---- defaults -----------------------------------------------------------------------------------

AAX_Result AAX_CEffectParameters::TimerWakeup() { return AAX_SUCCESS; }
AAX_Result AAX_CEffectParameters::GetCurveData (AAX_CTypeID, const float*, uint32_t, float*) const { return AAX_ERROR_UNIMPLEMENTED; }

AAX_Result AAX_CEffectParameters::GetCustomData (AAX_CTypeID, uint32_t, void*, uint32_t* outSize) const
{
    // A size of 0 says that no data was delivered, although the call succeeds. Subclasses override
    // this for the types they know.
    if (outSize != nullptr)
        *outSize = 0;
    return AAX_SUCCESS;
}

AAX_Result AAX_CEffectParameters::SetCustomData (AAX_CTypeID, uint32_t, const void*) { return AAX_SUCCESS; }
AAX_Result AAX_CEffectParameters::DoMIDITransfers() { return AAX_SUCCESS; }
AAX_Result AAX_CEffectParameters::RenderAudio_Hybrid (AAX_SHybridRenderInfo*) { return AAX_ERROR_UNIMPLEMENTED; }
AAX_Result AAX_CEffectParameters::UpdateMIDINodes (AAX_CFieldIndex, AAX_CMidiPacket&) { return AAX_SUCCESS; }
AAX_Result AAX_CEffectParameters::UpdateControlMIDINodes (AAX_CTypeID, AAX_CMidiPacket&) { return AAX_SUCCESS; }
AAX_Result AAX_CEffectParameters::GetCurveDataMeterIds (AAX_CTypeID, uint32_t*, uint32_t*) const { return AAX_ERROR_UNIMPLEMENTED; }
AAX_Result AAX_CEffectParameters::GetCurveDataDisplayRange (AAX_CTypeID, float*, float*, float*, float*) const { return AAX_ERROR_UNIMPLEMENTED; }

AAX_Result AAX_CEffectParameters::UpdatePageTable (uint32_t tableType, int32_t tablePageSize, IACFUnknown*, IACFUnknown* pageTable) const
{
    // The wrapper lives just for this call, so an override of the other overload must not keep a
    // reference to the table. Without a usable table there is nothing to fill in, and that counts
    // as success.
    AAX_VPageTable table (pageTable);
    if (! table.IsValid())
        return AAX_SUCCESS;
    return UpdatePageTable (tableType, tablePageSize, table);
}

// Default for effects that lay out no pages of their own; the host gets this result through the
// overload above.
AAX_Result AAX_CEffectParameters::UpdatePageTable (uint32_t, int32_t, AAX_IPageTable&) const
{
    return AAX_ERROR_UNIMPLEMENTED;
}
