#pragma once
// Result codes as exceptions with readable messages, for code that checks a sequence of steps.

#include "aax/interfaces/AAX_Errors.h"

#include <set>
#include <string>

namespace AAX
{
/** The code's name: AAX_SUCCESS, the enumeration name, "plug-in defined error" or "<unknown error code>". */
const char* AsStringResult (AAX_Result result);

/** "NAME (code)". */
std::string ResultMessage (AAX_Result result);

namespace Exception
{
// Any thread; plain value types.
class Any
{
public:
    explicit Any (const std::string& description, const std::string& function = std::string(), const std::string& line = std::string());
    virtual ~Any();

    const std::string& Desc() const { return mDesc; }
    const std::string& Function() const { return mFunction; }
    const std::string& Line() const { return mLine; }
    const std::string& What() const { return mWhat; }
    operator const std::string&() const { return mWhat; }

private:
    std::string mDesc;
    std::string mFunction;
    std::string mLine;
    std::string mWhat;
};

class ResultError : public Any
{
public:
    explicit ResultError (AAX_Result result);
    ~ResultError() override;

    AAX_Result Result() const { return mResult; }

private:
    AAX_Result mResult;
};
} // namespace Exception
} // namespace AAX

/** Holds a current result and throws AAX::Exception::ResultError when it is not an accepted one.
    Threads: the thread that owns it. */
class AAX_CheckedResult
{
public:
    AAX_CheckedResult() = default;
    explicit AAX_CheckedResult (AAX_Result result) : mCurResult (result) {}

    /** Sets the current result and checks it. */
    AAX_CheckedResult& operator= (AAX_Result result)
    {
        mCurResult = result;
        Check();
        return *this;
    }

    /** Throws when the current result is not accepted: the result is reset to 0, the code kept as the last error. */
    void Check();

    void AddAcceptedResult (AAX_Result result) { mAcceptedResults.insert (result); }
    void ResetAcceptedResults() { mAcceptedResults = { AAX_SUCCESS }; }
    void Set (AAX_Result result) { mCurResult = result; }
    AAX_Result Result() const { return mCurResult; }
    AAX_Result LastError() const { return mLastError; }

private:
    AAX_Result mCurResult = AAX_SUCCESS;
    AAX_Result mLastError = AAX_SUCCESS;
    std::set<AAX_Result> mAcceptedResults { AAX_SUCCESS };
};
