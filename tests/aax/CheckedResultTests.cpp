/*
 * Checks how result codes become names and how AAX_CheckedResult turns a failing code into an
 * exception. On a failure Check traces, resets the current result, keeps the code as the last
 * error and throws; an accepted code passes without any of that. Assignment runs the check at
 * once.
 */
#include "AaxTestSupport.h"

#include "aax/lib/AAX_CheckedResult.h"

#include <gtest/gtest.h>

using namespace vexley::test;

TEST (ErrorNames, NamesFollowTheRanges)
{
    // Many values sit on the edges: -20600 and -21000 are the ends of the plug-in range, -20599
    // and -21001 fall just outside it, and -20000 and -20047 lie next to the named codes.
    const std::pair<AAX_Result, std::string> cases[] = {
        { 0, "AAX_SUCCESS" },
        { -20001, "AAX_ERROR_INVALID_PARAMETER_ID" },
        { -20004, "AAX_ERROR_NULL_OBJECT" },
        { -20009, "AAX_ERROR_UNIMPLEMENTED" },
        { -20022, "AAX_RESULT_PACKET_STREAM_NOT_EMPTY" },
        { -20023, "AAX_RESULT_ADD_FIELD_UNSUPPORTED_FIELD_TYPE" },
        { -20028, "AAX_RESULT_NEW_PACKET_POSTED" },
        { -20033, "AAX_ERROR_SIGNED_INT_OVERFLOW" },
        { -20042, "AAX_ERROR_UNKNOWN_EXCEPTION" },
        { -20046, "AAX_ERROR_ARGUMENT_BUFFER_OVERFLOW" },
        { -20600, "plug-in defined error" },
        { -20800, "plug-in defined error" },
        { -21000, "plug-in defined error" },
        { -20599, "<unknown error code>" },
        { -20047, "<unknown error code>" },
        { -20000, "<unknown error code>" },
        { -21001, "<unknown error code>" },
        { -333, "<unknown error code>" },
        { 1, "<unknown error code>" },
    };
    for (const auto& [code, name] : cases)
        EXPECT_EQ (AAX::AsStringResult (code), name) << code;
}

TEST (CheckedResult, AcceptedResultPassesUnchanged)
{
    AAX_CheckedResult result (AAX_SUCCESS);
    EXPECT_NO_THROW (result.Check());
    EXPECT_EQ (result.Result(), 0);
    EXPECT_EQ (result.LastError(), 0);

    AAX_CheckedResult lenient (AAX_ERROR_NULL_OBJECT);
    // An accepted code counts as no failure, so LastError stays 0 while Result still reports it.
    lenient.AddAcceptedResult (AAX_ERROR_NULL_OBJECT);
    EXPECT_NO_THROW (lenient.Check());
    EXPECT_EQ (lenient.Result(), AAX_ERROR_NULL_OBJECT);
    EXPECT_EQ (lenient.LastError(), 0);
}

TEST (CheckedResult, FailureThrowsTracesAndResets)
{
    // Must exist before the check, because the trace goes through these services into the log
    // searched below.
    ScopedHostServices services;
    AAX_CheckedResult result (AAX_ERROR_NULL_OBJECT);
    try
    {
        result.Check();
        FAIL() << "no exception";
    }
    catch (const AAX::Exception::ResultError& error)
    {
        EXPECT_EQ (error.Result(), AAX_ERROR_NULL_OBJECT);
        EXPECT_EQ (error.What().rfind ("AAX_ERROR_NULL_OBJECT (", 0), 0u) << error.What();
        EXPECT_EQ (error.What(), error.Desc());
        // The fixed text has 24 characters, so the part between the brackets may have at most 15
        // and the whole at most 39.
        EXPECT_LE (error.What().size() - std::string ("AAX_ERROR_NULL_OBJECT ()").size(), 15u);
        EXPECT_TRUE (services.log->contains ("Trace(67108864, AAX_CheckedResult - throwing " + error.What() + ")"));
    }
    EXPECT_EQ (result.Result(), 0);
    EXPECT_EQ (result.LastError(), AAX_ERROR_NULL_OBJECT);
    EXPECT_NO_THROW (result.Check()); // usable again after a caught failure
}

TEST (CheckedResult, AssignmentChecksAndAnyCatchesResultErrors)
{
    AAX_CheckedResult result;
    EXPECT_NO_THROW (result = AAX_SUCCESS);
    EXPECT_THROW (result = -333, AAX::Exception::Any);
    EXPECT_EQ (result.LastError(), -333);
}
