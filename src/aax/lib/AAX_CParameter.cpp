/*
 * Keeps one real value per parameter and converts it to and from a normalized position (0 to 1)
 * and text. The taper delegate does the numeric conversion and the display delegate the text; both
 * are clones that the parameter owns. The value setters meet in SetNormalizedValueThroughHost,
 * which posts a touch, set and release request when an automation delegate is attached and
 * otherwise stores at once. UpdateNormalizedValue is the place where the stored value is written,
 * so with a delegate attached a setter can return while the getters still report the old value.
 */
#include "aax/lib/AAX_CParameter.h"

#include "aax/lib/AAX_CHostServices.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <locale>
#include <sstream>
#include <type_traits>

namespace
{
// Copies an identifier into a fixed field; a longer one is reported and cut to 31 characters.
void copyIdentifier (char (&field)[kAAX_ParameterMaxIdentifierSize], AAX_CParamID identifier)
{
    // A null identifier is stored as an empty string, so strlen and memcpy below always have
    // something to read.
    const char* source = identifier != nullptr ? identifier : "";
    const size_t len = std::strlen (source);
    if (! (len < static_cast<size_t> (kAAX_ParameterMaxIdentifierSize)))
        AAX_CHostServices::HandleAssertFailure (kAAX_CParameterHeaderPath, 194, "len < eParemeterDefaultMaxIdentifierSize", 1);
    // One byte is held back for the NUL: a 40-character identifier keeps its first 31 characters,
    // a 10-character one is kept whole.
    const size_t kept = std::min (len, static_cast<size_t> (kAAX_ParameterMaxIdentifierSize - 1));
    std::memcpy (field, source, kept);
    field[kept] = '\0';
}

// The type match is decided at compile time, and no numeric conversion is ever made: a float value
// read as double returns false and leaves out untouched. A null out also returns false.
template <typename Want, typename T, typename Out>
bool readAs (T value, Out* out)
{
    if constexpr (std::is_same_v<T, Want>)
    {
        if (out == nullptr)
            return false;
        *out = value;
        return true;
    }
    else
    {
        (void) value;
        (void) out;
        return false;
    }
}
} // namespace

// ---- value object -------------------------------------------------------------------------------

template <typename T>
AAX_CParameterValue<T>::AAX_CParameterValue (AAX_CParamID identifier, T value)
    : mValue (value)
{
    copyIdentifier (mIdentifier, identifier);
}

template <typename T>
AAX_IParameterValue* AAX_CParameterValue<T>::Clone() const
{
    // The copy is allocated with new and belongs to the caller. The identifier was already cut to
    // fit, so copying it again reports nothing.
    return new AAX_CParameterValue (mIdentifier, mValue);
}

template <typename T>
bool AAX_CParameterValue<T>::GetValueAsBool (bool* out) const { return readAs<bool> (mValue, out); }
template <typename T>
bool AAX_CParameterValue<T>::GetValueAsInt32 (int32_t* out) const { return readAs<int32_t> (mValue, out); }
template <typename T>
bool AAX_CParameterValue<T>::GetValueAsFloat (float* out) const { return readAs<float> (mValue, out); }
template <typename T>
bool AAX_CParameterValue<T>::GetValueAsDouble (double* out) const { return readAs<double> (mValue, out); }
// A bare value has no display delegate to format it, so text is refused here;
// AAX_CParameter::GetValueAsString does the formatting instead.
template <typename T>
bool AAX_CParameterValue<T>::GetValueAsString (AAX_IString*) const { return false; }

// ---- parameter ----------------------------------------------------------------------------------

template <typename T>
AAX_CParameter<T>::AAX_CParameter (AAX_CParamID identifier, const AAX_CString& name, T defaultValue, const AAX_ITaperDelegate<T>& taper,
                                   const AAX_IDisplayDelegate<T>& display, bool automatable)
    : mName (name),
      mAutomatable (automatable),
      mTaperDelegate (taper.Clone()),
      mDisplayDelegate (display.Clone()),
      mValue (identifier, T()),
      mDefaultValue (defaultValue)
{
    if (mNumSteps == 0)
        mNumSteps = 128; // the step count of a continuous parameter
    // No automation delegate is attached yet, so this takes the direct path and stores the default
    // at once, after the taper has had its say on the range. It must come last because it uses the
    // cloned taper. During construction the virtual calls stay in this class, so an override in a
    // derived class does not run.
    SetToDefaultValue();
}

template <typename T>
AAX_CParameter<T>::~AAX_CParameter()
{
    // Unregister while the identifier, which lives inside mValue, still exists. The automation
    // delegate itself is not owned and is not deleted, but it has to outlive the parameter or be
    // detached first with SetAutomationDelegate (nullptr).
    if (mAutomationDelegate != nullptr)
        mAutomationDelegate->UnregisterParameter (Identifier());
    mAutomationDelegate = nullptr;
    delete mTaperDelegate;
    delete mDisplayDelegate;
}

template <typename T>
AAX_IParameterValue* AAX_CParameter<T>::CloneValue() const
{
    // Snapshot of the current real value under the same identifier; the caller owns it, and later
    // changes to the parameter do not reach it.
    return new AAX_CParameterValue<T> (Identifier(), mValue.Get());
}

template <typename T>
void AAX_CParameter<T>::AddShortenedName (const AAX_CString& name)
{
    // The length is the key, so a second name of the same length replaces the first.
    mShortenedNames[name.Length()] = name;
}

template <typename T>
const AAX_CString& AAX_CParameter<T>::ShortenedName (int32_t length) const
{
    // The full name is returned when it fits, when the length is negative, or when there is
    // nothing shorter to offer.
    if (length < 0 || static_cast<uint32_t> (length) >= mName.Length() || mShortenedNames.empty())
        return mName;
    // The longest name that fits; when none fits, the shortest there is.
    auto fit = mShortenedNames.upper_bound (static_cast<uint32_t> (length));
    // With stored lengths 3 and 5, a request for 4 finds 5 and steps back to 3. A request for 2
    // finds 3 at the very beginning, where there is no earlier entry to step back to, so 3 is
    // returned although it is too long.
    if (fit == mShortenedNames.begin())
        return fit->second;
    return std::prev (fit)->second;
}

template <typename T>
void AAX_CParameter<T>::SetAutomationDelegate (AAX_IAutomationDelegate* delegate)
{
    // The old delegate is told first so that the identifier is not left registered with two
    // delegates. Passing null simply detaches, after which changes are stored directly.
    if (mAutomationDelegate != nullptr)
        mAutomationDelegate->UnregisterParameter (Identifier());
    mAutomationDelegate = delegate;
    if (mAutomationDelegate != nullptr)
        mAutomationDelegate->RegisterParameter (Identifier());
}

template <typename T>
void AAX_CParameter<T>::Touch()
{
    if (mAutomationDelegate != nullptr)
        mAutomationDelegate->PostTouchRequest (Identifier());
}

template <typename T>
void AAX_CParameter<T>::Release()
{
    if (mAutomationDelegate != nullptr)
        mAutomationDelegate->PostReleaseRequest (Identifier());
}

template <typename T>
void AAX_CParameter<T>::SetNormalizedValueThroughHost (double normalized)
{
    // Nothing is stored on this branch: mValue changes when UpdateNormalizedValue is called. The
    // set request sits between touch and release so that the host sees one complete gesture.
    if (mAutomationDelegate != nullptr)
    {
        // The host answers later with an update, which stores the value.
        Touch();
        mAutomationDelegate->PostSetValueRequest (Identifier(), normalized);
        Release();
        return;
    }
    // Forces the store below even when the real value equals the current one, which the
    // constructor also relies on for the first value.
    mNeedNotify = true;
    UpdateNormalizedValue (normalized);
}

template <typename T>
void AAX_CParameter<T>::SetNormalizedValue (double value)
{
    // The round trip through the real value brings the request to what the taper can represent.
    // With a linear taper from 0 to 10, an input of 1.5 becomes real 10 and is requested as 1.0.
    SetNormalizedValueThroughHost (mTaperDelegate->RealToNormalized (mTaperDelegate->NormalizedToReal (value)));
}

template <typename T>
double AAX_CParameter<T>::GetNormalizedValue() const
{
    // The normalized value is worked out from the real one on each call and is not stored, so
    // swapping the taper changes this result even if the real value stays.
    return mTaperDelegate->RealToNormalized (mValue.Get());
}

template <typename T>
void AAX_CParameter<T>::SetNormalizedDefaultValue (double value)
{
    // Changes the default alone; the current value stays until SetToDefaultValue is called.
    mDefaultValue = mTaperDelegate->ConstrainRealValue (mTaperDelegate->NormalizedToReal (value));
}

template <typename T>
double AAX_CParameter<T>::GetNormalizedDefaultValue() const
{
    return mTaperDelegate->RealToNormalized (mDefaultValue);
}

template <typename T>
void AAX_CParameter<T>::SetToDefaultValue()
{
    SetNormalizedValueThroughHost (mTaperDelegate->RealToNormalized (mDefaultValue));
}

template <typename T>
void AAX_CParameter<T>::SetNumberOfSteps (uint32_t steps)
{
    // Zero is reported and refused, and the previous count stays in force.
    if (! (0 < steps))
    {
        AAX_CHostServices::HandleAssertFailure (kAAX_CParameterHeaderPath, 834, "0 < numSteps", 1);
        return;
    }
    mNumSteps = steps;
}

template <typename T>
uint32_t AAX_CParameter<T>::GetStepValue() const
{
    return GetStepValueFromNormalizedValue (GetNormalizedValue());
}

template <typename T>
double AAX_CParameter<T>::GetNormalizedValueFromStep (uint32_t step) const
{
    // With a single step there is no interval to divide, and mNumSteps - 1 would be zero in the
    // division below.
    if (mNumSteps < 2)
        return 0.0;
    // The steps include both ends, so N steps make N - 1 intervals. With 5 steps, step 2 gives 2 *
    // 0.25 = 0.5; step 9 gives 2.25 and is clamped to 1.0.
    const double value = static_cast<double> (step) * (1.0 / static_cast<double> (mNumSteps - 1));
    return std::clamp (value, 0.0, 1.0);
}

template <typename T>
uint32_t AAX_CParameter<T>::GetStepValueFromNormalizedValue (double normalized) const
{
    if (mNumSteps < 2)
        return 0;
    // Adding 0.5 makes the cast below round to the nearest step. With 5 steps, 0.6 gives 2.4 + 0.5
    // = 2.9 and so step 2, while 0.65 gives 2.6 + 0.5 = 3.1 and so step 3.
    double step = normalized / (1.0 / static_cast<double> (mNumSteps - 1)) + 0.5;
    if (! (step >= 0.0)) // also a NaN
        step = 0.0;
    // An input of 1.0 with 5 steps reaches 4.5, and larger inputs go further; the limit holds the
    // result at the last step. It has to come before the cast, because converting a double that
    // does not fit into uint32_t is undefined.
    step = std::min (step, static_cast<double> (mNumSteps - 1));
    return static_cast<uint32_t> (step);
}

template <typename T>
void AAX_CParameter<T>::SetStepValue (uint32_t step)
{
    // A parameter with one step has nowhere to move, so no request is sent to the host.
    if (mNumSteps < 2)
        return;
    SetNormalizedValue (GetNormalizedValueFromStep (step));
}

template <typename T>
bool AAX_CParameter<T>::GetValueString (AAX_CString* out) const
{
    return mDisplayDelegate->ValueToString (mValue.Get(), out);
}

template <typename T>
bool AAX_CParameter<T>::GetValueString (int32_t maxChars, AAX_CString* out) const
{
    return mDisplayDelegate->ValueToString (mValue.Get(), maxChars, out);
}

template <typename T>
bool AAX_CParameter<T>::GetNormalizedValueFromBool (bool value, double* out) const
{
    // This and the three conversions below succeed just for the parameter's own value type. On a
    // match out is written without a null check, so callers must pass a valid pointer; on a
    // mismatch out is left as it was.
    if constexpr (std::is_same_v<T, bool>)
    {
        *out = mTaperDelegate->RealToNormalized (value);
        return true;
    }
    (void) value;
    (void) out;
    return false;
}

template <typename T>
bool AAX_CParameter<T>::GetNormalizedValueFromInt32 (int32_t value, double* out) const
{
    if constexpr (std::is_same_v<T, int32_t>)
    {
        *out = mTaperDelegate->RealToNormalized (value);
        return true;
    }
    (void) value;
    (void) out;
    return false;
}

template <typename T>
bool AAX_CParameter<T>::GetNormalizedValueFromFloat (float value, double* out) const
{
    if constexpr (std::is_same_v<T, float>)
    {
        *out = mTaperDelegate->RealToNormalized (value);
        return true;
    }
    (void) value;
    (void) out;
    return false;
}

template <typename T>
bool AAX_CParameter<T>::GetNormalizedValueFromDouble (double value, double* out) const
{
    if constexpr (std::is_same_v<T, double>)
    {
        *out = mTaperDelegate->RealToNormalized (value);
        return true;
    }
    (void) value;
    (void) out;
    return false;
}

template <typename T>
bool AAX_CParameter<T>::GetNormalizedValueFromString (const AAX_CString& text, double* out) const
{
    T value {};
    const bool parsed = mDisplayDelegate->StringToValue (text, &value);
    // A null out is allowed here, which lets a caller test whether a text parses. When parsing
    // fails, out is not written.
    if (parsed && out != nullptr)
        *out = mTaperDelegate->RealToNormalized (value);
    return parsed;
}

template <typename T>
bool AAX_CParameter<T>::GetBoolFromNormalizedValue (double normalized, bool* out) const
{
    // The reverse direction follows the same pattern: an exact type match is needed, out must be
    // valid on a match, and the current value of the parameter plays no part.
    if constexpr (std::is_same_v<T, bool>)
    {
        *out = mTaperDelegate->NormalizedToReal (normalized);
        return true;
    }
    (void) normalized;
    (void) out;
    return false;
}

template <typename T>
bool AAX_CParameter<T>::GetInt32FromNormalizedValue (double normalized, int32_t* out) const
{
    if constexpr (std::is_same_v<T, int32_t>)
    {
        *out = mTaperDelegate->NormalizedToReal (normalized);
        return true;
    }
    (void) normalized;
    (void) out;
    return false;
}

template <typename T>
bool AAX_CParameter<T>::GetFloatFromNormalizedValue (double normalized, float* out) const
{
    if constexpr (std::is_same_v<T, float>)
    {
        *out = mTaperDelegate->NormalizedToReal (normalized);
        return true;
    }
    (void) normalized;
    (void) out;
    return false;
}

template <typename T>
bool AAX_CParameter<T>::GetDoubleFromNormalizedValue (double normalized, double* out) const
{
    if constexpr (std::is_same_v<T, double>)
    {
        *out = mTaperDelegate->NormalizedToReal (normalized);
        return true;
    }
    (void) normalized;
    (void) out;
    return false;
}

template <typename T>
bool AAX_CParameter<T>::GetStringFromNormalizedValue (double normalized, AAX_CString& out) const
{
    const T real = mTaperDelegate->NormalizedToReal (normalized);
    if (! mDisplayDelegate->ValueToString (real, &out))
        return false;
    // By this point the text is already in out, so a false result from the range test does not
    // mean that out is empty.
    return ! (real > mTaperDelegate->GetMaximumValue() || real < mTaperDelegate->GetMinimumValue());
}

template <typename T>
bool AAX_CParameter<T>::GetStringFromNormalizedValue (double normalized, int32_t maxChars, AAX_CString& out) const
{
    const T real = mTaperDelegate->NormalizedToReal (normalized);
    if (! mDisplayDelegate->ValueToString (real, maxChars, &out))
        return false;
    return ! (real > mTaperDelegate->GetMaximumValue() || real < mTaperDelegate->GetMinimumValue());
}

template <typename T>
bool AAX_CParameter<T>::SetValueFromString (const AAX_CString& text)
{
    T value {};
    // Text that does not parse leaves the value alone and sends no request. Parsed text is
    // constrained by the taper on the way to normalized form.
    if (! mDisplayDelegate->StringToValue (text, &value))
        return false;
    SetNormalizedValueThroughHost (mTaperDelegate->RealToNormalized (value));
    return true;
}

template <typename T>
bool AAX_CParameter<T>::GetValueAsBool (bool* out) const { return mValue.GetValueAsBool (out); }
template <typename T>
bool AAX_CParameter<T>::GetValueAsInt32 (int32_t* out) const { return mValue.GetValueAsInt32 (out); }
template <typename T>
bool AAX_CParameter<T>::GetValueAsFloat (float* out) const { return mValue.GetValueAsFloat (out); }
template <typename T>
bool AAX_CParameter<T>::GetValueAsDouble (double* out) const { return mValue.GetValueAsDouble (out); }

template <typename T>
bool AAX_CParameter<T>::GetValueAsString (AAX_IString* out) const
{
    if (out == nullptr)
        return false;
    AAX_CString text;
    // The text is built in a local first, so the caller's string changes only when the display
    // delegate succeeds.
    const bool ok = GetValueString (&text);
    if (ok)
        *out = text;
    return ok;
}

template <typename T>
bool AAX_CParameter<T>::SetValueWithBool (bool value)
{
    // The four typed setters accept just the parameter's own type. True means that the change was
    // handed on, not that it is stored: with an automation delegate the value still waits for the
    // host's update.
    if constexpr (std::is_same_v<T, bool>)
    {
        SetNormalizedValueThroughHost (mTaperDelegate->RealToNormalized (value));
        return true;
    }
    (void) value;
    return false;
}

template <typename T>
bool AAX_CParameter<T>::SetValueWithInt32 (int32_t value)
{
    if constexpr (std::is_same_v<T, int32_t>)
    {
        SetNormalizedValueThroughHost (mTaperDelegate->RealToNormalized (value));
        return true;
    }
    (void) value;
    return false;
}

template <typename T>
bool AAX_CParameter<T>::SetValueWithFloat (float value)
{
    if constexpr (std::is_same_v<T, float>)
    {
        SetNormalizedValueThroughHost (mTaperDelegate->RealToNormalized (value));
        return true;
    }
    (void) value;
    return false;
}

template <typename T>
bool AAX_CParameter<T>::SetValueWithDouble (double value)
{
    if constexpr (std::is_same_v<T, double>)
    {
        SetNormalizedValueThroughHost (mTaperDelegate->RealToNormalized (value));
        return true;
    }
    (void) value;
    return false;
}

template <typename T>
bool AAX_CParameter<T>::SetValueWithString (const AAX_IString& text)
{
    // Goes through the same parser as SetValueFromString, so the result also depends on the
    // display delegate.
    return SetValueFromString (AAX_CString (text.Get()));
}

template <typename T>
void AAX_CParameter<T>::SetTaperDelegate (AAX_ITaperDelegateBase& taper, bool preserveValue)
{
    // A taper for another value type fails the cast and the call has no effect; the caller gets no
    // signal of this.
    auto* typed = dynamic_cast<AAX_ITaperDelegate<T>*> (&taper);
    if (typed == nullptr)
        return;

    // Has to be read before the swap, since it must be the position under the old taper.
    const double previousNormalized = GetNormalizedValue();
    AAX_ITaperDelegate<T>* old = mTaperDelegate;
    // Clone first, delete afterwards: the argument may be the very taper this parameter holds.
    mTaperDelegate = typed->Clone();
    delete old;
    mNeedNotify = true;

    // Either the real value or the position survives. Going from a linear 0..1 taper to 0..2 at
    // real 0.5, preserving requests 0.25 and the real value stays 0.5; otherwise the position 0.5
    // is kept and the real value becomes 1.0. The second case stores at once even with an
    // automation delegate attached.
    if (preserveValue)
        SetNormalizedValueThroughHost (mTaperDelegate->RealToNormalized (mValue.Get()));
    else
        UpdateNormalizedValue (previousNormalized);
}

template <typename T>
void AAX_CParameter<T>::SetDisplayDelegate (AAX_IDisplayDelegateBase& display)
{
    // As with the taper, a delegate for another value type is ignored, and the clone is made
    // before the old one is deleted.
    auto* typed = dynamic_cast<AAX_IDisplayDelegate<T>*> (&display);
    if (typed == nullptr)
        return;

    AAX_IDisplayDelegate<T>* old = mDisplayDelegate;
    mDisplayDelegate = typed->Clone();
    delete old;
    // The value text changed: let the host redraw it.
    if (mAutomationDelegate != nullptr)
        mAutomationDelegate->PostCurrentValue (Identifier(), GetNormalizedValue());
}

template <typename T>
void AAX_CParameter<T>::UpdateNormalizedValue (double value)
{
    const T real = mTaperDelegate->NormalizedToReal (value);
    // Compares real values, so two normalized inputs that map to the same real value count as no
    // change and are not posted again. mNeedNotify overrides this after a direct set or a taper
    // swap.
    if (! mNeedNotify && real == mValue.Get())
        return;
    // Stored before posting, so a delegate that reads the parameter back during the call sees the
    // new value.
    mValue.Set (real);
    if (mAutomationDelegate != nullptr)
        mAutomationDelegate->PostCurrentValue (Identifier(), value);
    mNeedNotify = false;
}

// ---- linear taper -------------------------------------------------------------------------------

template <typename T, int32_t P>
T AAX_CLinearTaperDelegate<T, P>::ConstrainRealValue (T value) const
{
    // With equal limits the range is a single point, and any input gives that point.
    if (mMinValue == mMaxValue)
        return mMinValue;
    // The limits may be given in falling order, so the lower and upper ends are sorted out here
    // and the slope elsewhere keeps its sign.
    const T lo = std::min (mMinValue, mMaxValue);
    const T hi = std::max (mMinValue, mMaxValue);
    if (value > hi)
        return hi;
    // The order of arguments matters: std::max returns its first argument when the comparison is
    // false, as it is with a NaN.
    return std::max (lo, value); // a NaN becomes the lower end
}

template <typename T, int32_t P>
T AAX_CLinearTaperDelegate<T, P>::NormalizedToReal (double normalized) const
{
    // From -10 to 10, an input of 0.75 gives -10 + 0.75 * 20 = 5. With falling limits 10 and 0, an
    // input of 0.25 gives 7.5. The sum is done in double and narrowed once at the end.
    const double real = static_cast<double> (mMinValue) + normalized * (static_cast<double> (mMaxValue) - static_cast<double> (mMinValue));
    return ConstrainRealValue (static_cast<T> (real));
}

template <typename T, int32_t P>
double AAX_CLinearTaperDelegate<T, P>::RealToNormalized (T real) const
{
    real = ConstrainRealValue (real);
    // Avoids dividing zero by zero when both limits are equal; the middle position stands for the
    // single value.
    if (mMinValue == mMaxValue)
        return 0.5;
    // Inverse of NormalizedToReal: from -10 to 10, real 5 gives 15 / 20 = 0.75. Since the value
    // was constrained first, the result stays between 0 and 1.
    return (static_cast<double> (real) - static_cast<double> (mMinValue)) / (static_cast<double> (mMaxValue) - static_cast<double> (mMinValue));
}

// ---- number display -----------------------------------------------------------------------------

template <typename T, uint32_t Precision, uint32_t SpaceAfter>
bool AAX_CNumberDisplayDelegate<T, Precision, SpaceAfter>::ValueToString (T value, AAX_CString* out) const
{
    if (out == nullptr)
        return false;
    out->Clear();
    out->AppendNumber (static_cast<double> (value), static_cast<int32_t> (Precision));
    return true;
}

template <typename T, uint32_t Precision, uint32_t SpaceAfter>
bool AAX_CNumberDisplayDelegate<T, Precision, SpaceAfter>::ValueToString (T value, int32_t maxChars, AAX_CString* out) const
{
    if (out == nullptr)
        return false;
    out->Clear();
    out->AppendNumber (static_cast<double> (value), static_cast<int32_t> (Precision));

    // A zero or negative limit gives an empty text, and the call still returns true.
    const uint32_t limit = maxChars > 0 ? static_cast<uint32_t> (maxChars) : 0u;
    std::string& text = out->StdString();
    // The text is cut, not rounded: 9.996 with three decimals and a limit of 3 becomes "9.9". For
    // 12.5, a limit of 4 gives "12.5", and a limit of 3 gives "12." and then "12".
    if (text.size() > limit)
        text.resize (limit);
    // "12." reads badly when the cut lands just after the point.
    if (maxChars > 0 && text.size() == limit && ! text.empty() && text.back() == '.')
        text.pop_back();
    return true;
}

template <typename T, uint32_t Precision, uint32_t SpaceAfter>
bool AAX_CNumberDisplayDelegate<T, Precision, SpaceAfter>::StringToValue (const AAX_CString& text, T* out) const
{
    std::istringstream in (text.StdString());
    // The classic locale fixes the point as decimal separator, so "3.5" reads the same whatever
    // locale the process has set.
    in.imbue (std::locale::classic());
    double number = 0.0;
    if (! (in >> number))
    {
        // A failed parse still writes zero, so out must not be taken as unchanged when false is
        // returned.
        if (out != nullptr)
            *out = T (0);
        return false;
    }
    if (out != nullptr)
        *out = static_cast<T> (number);
    return true;
}

// The member bodies are visible in this source alone, so each further value type needs its own
// instantiation here. For float, the bool, int32 and double accessors compile to a plain false.
template class AAX_CParameterValue<float>;
template class AAX_CParameter<float>;
template class AAX_CLinearTaperDelegate<float, 0>;
template class AAX_CNumberDisplayDelegate<float, 3u, 0u>;
