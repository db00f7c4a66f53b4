/*
 * Declares how a parameter is split up: a value object holds the identifier and real value, a
 * taper maps real values to normalized ones, and a display delegate maps them to text.
 * AAX_IParameter hides the value type, so callers can keep parameters of different types together
 * and work in normalized values. AAX_CParameter joins the pieces and clones the delegates it is
 * given. A change starts in a setter, may travel through the automation delegate, and comes back
 * through UpdateNormalizedValue, which stores it.
 */
#pragma once
// Host parameters: value objects, parameters with taper and display delegates, and their interfaces.
// Threads: the host serialises its calls to one parameter; no locks here (the value is a plain float).

#include "aax/lib/AAX_CString.h"
#include "aax/lib/AAX_IHostWrappers.h"

#include <map>

// Reported with identifier and step-count checks; the path of this header.
inline constexpr const char* kAAX_CParameterHeaderPath = __FILE__;
inline constexpr int32_t kAAX_ParameterMaxIdentifierSize = 32; // 31 significant characters and the NUL

// A value together with its identifier, readable without knowing its type. The bool results say
// whether the stored type is the one asked for; AAX_CParameterValue does not convert between
// types.
class AAX_IParameterValue
{
public:
    virtual ~AAX_IParameterValue() = default;
    // AAX_CParameterValue returns a new object that the caller has to delete.
    virtual AAX_IParameterValue* Clone() const = 0;
    virtual AAX_CParamID Identifier() const = 0;
    virtual bool GetValueAsBool (bool* out) const = 0;
    virtual bool GetValueAsInt32 (int32_t* out) const = 0;
    virtual bool GetValueAsFloat (float* out) const = 0;
    virtual bool GetValueAsDouble (double* out) const = 0;
    virtual bool GetValueAsString (AAX_IString* out) const = 0;
};

// Untyped base that lets AAX_IParameter::SetTaperDelegate take a taper without naming its value
// type. The virtual destructor also makes the dynamic_cast to the typed interface possible.
class AAX_ITaperDelegateBase
{
public:
    virtual ~AAX_ITaperDelegateBase() = default;
};

// Maps real values to normalized ones and back. The parameter assumes the two directions are
// inverses within the range, since it keeps the real value and derives the normalized one.
template <typename T>
class AAX_ITaperDelegate : public AAX_ITaperDelegateBase
{
public:
    // AAX_CParameter deletes the result with delete, so an implementation must return a fresh
    // object made with new.
    virtual AAX_ITaperDelegate* Clone() const = 0;
    virtual T GetMaximumValue() const = 0;
    virtual T GetMinimumValue() const = 0;
    virtual T ConstrainRealValue (T value) const = 0;
    virtual T NormalizedToReal (double normalized) const = 0;
    // AAX_CParameter passes defaults and parsed text here unchecked, so an implementation has to
    // cope with values outside its range; the linear taper constrains them first.
    virtual double RealToNormalized (T real) const = 0;
};

// Plays the same part for display delegates: an untyped argument that SetDisplayDelegate casts to
// the parameter's value type.
class AAX_IDisplayDelegateBase
{
public:
    virtual ~AAX_IDisplayDelegateBase() = default;
};

// Turns real values into text and back. It sees real values, not normalized ones, so swapping the
// taper does not call for a new display delegate.
template <typename T>
class AAX_IDisplayDelegate : public AAX_IDisplayDelegateBase
{
public:
    virtual AAX_IDisplayDelegate* Clone() const = 0;
    virtual bool ValueToString (T value, AAX_CString* out) const = 0;
    virtual bool ValueToString (T value, int32_t maxChars, AAX_CString* out) const = 0;
    // False means that the text is no value; AAX_CParameter then leaves its own value unchanged.
    virtual bool StringToValue (const AAX_CString& text, T* out) const = 0;
};

// What callers see of a parameter, independent of the value type. The typed functions exist for
// all types and answer with false where the type does not match, so their results need to be
// checked.
class AAX_IParameter
{
public:
    virtual ~AAX_IParameter() = default;
    virtual AAX_IParameterValue* CloneValue() const = 0;
    virtual AAX_CParamID Identifier() const = 0;
    virtual void SetName (const AAX_CString& name) = 0;
    virtual const AAX_CString& Name() const = 0;
    virtual void AddShortenedName (const AAX_CString& name) = 0;
    virtual const AAX_CString& ShortenedName (int32_t length) const = 0;
    virtual void ClearShortenedNames() = 0;
    virtual bool Automatable() const = 0;
    virtual void SetAutomationDelegate (AAX_IAutomationDelegate* delegate) = 0;
    virtual void Touch() = 0;
    virtual void Release() = 0;
    // Asks for a change. With an automation delegate this is only a request, and the value follows
    // through UpdateNormalizedValue.
    virtual void SetNormalizedValue (double value) = 0;
    virtual double GetNormalizedValue() const = 0;
    virtual void SetNormalizedDefaultValue (double value) = 0;
    virtual double GetNormalizedDefaultValue() const = 0;
    virtual void SetToDefaultValue() = 0;
    // Steps divide the normalized range evenly with both ends included. The count affects the step
    // functions alone; values set in other ways are not snapped to a step.
    virtual void SetNumberOfSteps (uint32_t steps) = 0;
    virtual uint32_t GetNumberOfSteps() const = 0;
    virtual uint32_t GetStepValue() const = 0;
    virtual double GetNormalizedValueFromStep (uint32_t step) const = 0;
    virtual uint32_t GetStepValueFromNormalizedValue (double normalized) const = 0;
    virtual void SetStepValue (uint32_t step) = 0;
    virtual bool GetValueString (AAX_CString* out) const = 0;
    virtual bool GetValueString (int32_t maxChars, AAX_CString* out) const = 0;
    virtual bool GetNormalizedValueFromBool (bool value, double* out) const = 0;
    virtual bool GetNormalizedValueFromInt32 (int32_t value, double* out) const = 0;
    virtual bool GetNormalizedValueFromFloat (float value, double* out) const = 0;
    virtual bool GetNormalizedValueFromDouble (double value, double* out) const = 0;
    virtual bool GetNormalizedValueFromString (const AAX_CString& text, double* out) const = 0;
    virtual bool GetBoolFromNormalizedValue (double normalized, bool* out) const = 0;
    virtual bool GetInt32FromNormalizedValue (double normalized, int32_t* out) const = 0;
    virtual bool GetFloatFromNormalizedValue (double normalized, float* out) const = 0;
    virtual bool GetDoubleFromNormalizedValue (double normalized, double* out) const = 0;
    // Formats a value other than the current one, for example a position the host wants to label,
    // without changing the parameter.
    virtual bool GetStringFromNormalizedValue (double normalized, AAX_CString& out) const = 0;
    virtual bool GetStringFromNormalizedValue (double normalized, int32_t maxChars, AAX_CString& out) const = 0;
    virtual bool SetValueFromString (const AAX_CString& text) = 0;
    virtual bool GetValueAsBool (bool* out) const = 0;
    virtual bool GetValueAsInt32 (int32_t* out) const = 0;
    virtual bool GetValueAsFloat (float* out) const = 0;
    virtual bool GetValueAsDouble (double* out) const = 0;
    virtual bool GetValueAsString (AAX_IString* out) const = 0;
    virtual bool SetValueWithBool (bool value) = 0;
    virtual bool SetValueWithInt32 (int32_t value) = 0;
    virtual bool SetValueWithFloat (float value) = 0;
    virtual bool SetValueWithDouble (double value) = 0;
    virtual bool SetValueWithString (const AAX_IString& text) = 0;
    virtual void SetType (AAX_EParameterType type) = 0;
    virtual AAX_EParameterType GetType() const = 0;
    virtual void SetOrientation (int32_t orientation) = 0;
    virtual int32_t GetOrientation() const = 0;
    // With preserveValue the real value is kept and its position moves; without it the position is
    // kept and the real value moves.
    virtual void SetTaperDelegate (AAX_ITaperDelegateBase& taper, bool preserveValue) = 0;
    virtual void SetDisplayDelegate (AAX_IDisplayDelegateBase& display) = 0;
    // The storing end of a change. It posts the current value to the delegate but no new set
    // request, so answering a request with this call does not start another one.
    virtual void UpdateNormalizedValue (double value) = 0;
};

// Holds the real value and its own copy of the identifier, so the string passed in need not
// outlive the constructor call.
template <typename T>
class AAX_CParameterValue : public AAX_IParameterValue
{
public:
    /** Identifiers longer than 31 characters are reported and cut. */
    explicit AAX_CParameterValue (AAX_CParamID identifier, T value = T());
    AAX_IParameterValue* Clone() const override;
    // Points into this object, so the pointer is good only as long as the object lives.
    AAX_CParamID Identifier() const override { return mIdentifier; }
    bool GetValueAsBool (bool* out) const override;
    bool GetValueAsInt32 (int32_t* out) const override;
    bool GetValueAsFloat (float* out) const override;
    bool GetValueAsDouble (double* out) const override;
    bool GetValueAsString (AAX_IString* out) const override;

    T Get() const { return mValue; }
    void Set (T value) { mValue = value; }

private:
    // Starts zeroed and is always NUL-terminated, even when a long identifier was cut.
    char mIdentifier[kAAX_ParameterMaxIdentifierSize] = {};
    T mValue;
};

// Parameter for one value type. It owns the two conversion delegates but merely refers to the
// automation delegate, which must stay alive while it is attached.
template <typename T>
class AAX_CParameter : public AAX_IParameter
{
public:
    // The taper and display are cloned, so temporaries may be passed. The parameter starts at its
    // default value with no automation delegate attached.
    AAX_CParameter (AAX_CParamID identifier, const AAX_CString& name, T defaultValue, const AAX_ITaperDelegate<T>& taper,
                    const AAX_IDisplayDelegate<T>& display, bool automatable = false);
    ~AAX_CParameter() override;

    // Two copies would hold the same raw delegate pointers and delete them twice.
    AAX_CParameter (const AAX_CParameter&) = delete;
    AAX_CParameter& operator= (const AAX_CParameter&) = delete;

    AAX_IParameterValue* CloneValue() const override;
    AAX_CParamID Identifier() const override { return mValue.Identifier(); }
    void SetName (const AAX_CString& name) override { mName = name; }
    const AAX_CString& Name() const override { return mName; }
    void AddShortenedName (const AAX_CString& name) override;
    // The reference points to a string held by the parameter; ClearShortenedNames or a later
    // change to the names can invalidate or alter it.
    const AAX_CString& ShortenedName (int32_t length) const override;
    void ClearShortenedNames() override { mShortenedNames.clear(); }
    bool Automatable() const override { return mAutomatable; }
    void SetAutomationDelegate (AAX_IAutomationDelegate* delegate) override;
    void Touch() override;
    void Release() override;
    void SetNormalizedValue (double value) override;
    double GetNormalizedValue() const override;
    void SetNormalizedDefaultValue (double value) override;
    double GetNormalizedDefaultValue() const override;
    void SetToDefaultValue() override;
    void SetNumberOfSteps (uint32_t steps) override;
    uint32_t GetNumberOfSteps() const override { return mNumSteps; }
    uint32_t GetStepValue() const override;
    double GetNormalizedValueFromStep (uint32_t step) const override;
    uint32_t GetStepValueFromNormalizedValue (double normalized) const override;
    void SetStepValue (uint32_t step) override;
    bool GetValueString (AAX_CString* out) const override;
    bool GetValueString (int32_t maxChars, AAX_CString* out) const override;
    bool GetNormalizedValueFromBool (bool value, double* out) const override;
    bool GetNormalizedValueFromInt32 (int32_t value, double* out) const override;
    bool GetNormalizedValueFromFloat (float value, double* out) const override;
    bool GetNormalizedValueFromDouble (double value, double* out) const override;
    bool GetNormalizedValueFromString (const AAX_CString& text, double* out) const override;
    bool GetBoolFromNormalizedValue (double normalized, bool* out) const override;
    bool GetInt32FromNormalizedValue (double normalized, int32_t* out) const override;
    bool GetFloatFromNormalizedValue (double normalized, float* out) const override;
    bool GetDoubleFromNormalizedValue (double normalized, double* out) const override;
    bool GetStringFromNormalizedValue (double normalized, AAX_CString& out) const override;
    bool GetStringFromNormalizedValue (double normalized, int32_t maxChars, AAX_CString& out) const override;
    bool SetValueFromString (const AAX_CString& text) override;
    bool GetValueAsBool (bool* out) const override;
    bool GetValueAsInt32 (int32_t* out) const override;
    bool GetValueAsFloat (float* out) const override;
    bool GetValueAsDouble (double* out) const override;
    bool GetValueAsString (AAX_IString* out) const override;
    bool SetValueWithBool (bool value) override;
    bool SetValueWithInt32 (int32_t value) override;
    bool SetValueWithFloat (float value) override;
    bool SetValueWithDouble (double value) override;
    bool SetValueWithString (const AAX_IString& text) override;
    void SetType (AAX_EParameterType type) override { mType = type; }
    AAX_EParameterType GetType() const override { return mType; }
    void SetOrientation (int32_t orientation) override { mOrientation = orientation; }
    int32_t GetOrientation() const override { return mOrientation; }
    void SetTaperDelegate (AAX_ITaperDelegateBase& taper, bool preserveValue) override;
    void SetDisplayDelegate (AAX_IDisplayDelegateBase& display) override;
    void UpdateNormalizedValue (double value) override;

    // The stored real value. Right after a setter it may still be the old one while a request to
    // the host is pending.
    T GetValue() const { return mValue.Get(); }
    T GetDefaultValue() const { return mDefaultValue; }
    // The pointer stays valid until SetTaperDelegate replaces the taper or the parameter is
    // destroyed.
    const AAX_ITaperDelegate<T>* TaperDelegate() const { return mTaperDelegate; }
    const AAX_IDisplayDelegate<T>* DisplayDelegate() const { return mDisplayDelegate; }

protected:
    /** The plug-in's own change: a touch-set-release request with a delegate, else stored at once. */
    void SetNormalizedValueThroughHost (double normalized);

private:
    AAX_CString mName;
    // Keyed by name length; the ordering of the map is what lets ShortenedName find the longest
    // fit with one search.
    std::map<uint32_t, AAX_CString> mShortenedNames;
    // Set at construction and merely reported; registration with the automation delegate does not
    // depend on it.
    bool mAutomatable;
    // Becomes 128 in the constructor, and SetNumberOfSteps refuses zero, so it is at least 1 once
    // the parameter is built.
    uint32_t mNumSteps = 0;
    AAX_EParameterType mType = AAX_eParameterType_Continuous;
    int32_t mOrientation = AAX_eParameterOrientation_Default;
    // This and the display delegate are owned clones, non-null from construction on; the methods
    // use them without checking.
    AAX_ITaperDelegate<T>* mTaperDelegate = nullptr;
    AAX_IDisplayDelegate<T>* mDisplayDelegate = nullptr;
    // Not owned. Null means that changes are stored directly instead of being requested.
    AAX_IAutomationDelegate* mAutomationDelegate = nullptr;
    // Makes the next UpdateNormalizedValue store and post even if the real value is unchanged;
    // that call then clears it.
    bool mNeedNotify = true;
    // Also the home of the parameter's identifier, so Identifier() is stable for the parameter's
    // whole life.
    AAX_CParameterValue<T> mValue;
    // Kept in real units, so a new taper leaves the default's real value as it is and changes only
    // its normalized position.
    T mDefaultValue;
};

/** Straight line from minimum to maximum; out-of-range values are constrained. */
template <typename T, int32_t RealPrecision = 0>
class AAX_CLinearTaperDelegate : public AAX_ITaperDelegate<T>
{
public:
    // The limits may be equal or in falling order: equal limits give a constant, and falling ones
    // a line that runs downwards.
    AAX_CLinearTaperDelegate (T minValue = T (0), T maxValue = T (1)) : mMinValue (minValue), mMaxValue (maxValue) {}
    AAX_CLinearTaperDelegate* Clone() const override { return new AAX_CLinearTaperDelegate (*this); }
    T GetMaximumValue() const override { return mMaxValue; }
    T GetMinimumValue() const override { return mMinValue; }
    T ConstrainRealValue (T value) const override;
    T NormalizedToReal (double normalized) const override;
    double RealToNormalized (T real) const override;

private:
    // The real value at normalized 0, while mMaxValue is the one at normalized 1; mMinValue can
    // therefore be the larger number.
    T mMinValue;
    T mMaxValue;
};

/** Fixed-point text with `Precision` decimals; parsing reads the number at the start of the text. */
template <typename T, uint32_t Precision = 2, uint32_t SpaceAfter = 0>
class AAX_CNumberDisplayDelegate : public AAX_IDisplayDelegate<T>
{
public:
    // There are no data members, so a copy behaves exactly like the original; the format is fixed
    // by the template arguments.
    AAX_CNumberDisplayDelegate* Clone() const override { return new AAX_CNumberDisplayDelegate (*this); }
    bool ValueToString (T value, AAX_CString* out) const override;
    bool ValueToString (T value, int32_t maxChars, AAX_CString* out) const override;
    bool StringToValue (const AAX_CString& text, T* out) const override;
};

// The library ships the float instances; they are compiled once in AAX_CParameter.cpp.
extern template class AAX_CParameterValue<float>;
// Stops each including source from instantiating the class itself; the linker takes the single set
// of definitions. Value types without such an instance would compile against this header but fail
// to link.
extern template class AAX_CParameter<float>;
extern template class AAX_CLinearTaperDelegate<float, 0>;
extern template class AAX_CNumberDisplayDelegate<float, 3u, 0u>;
