/*
 * Runs one named validation family per test on the fixture's plug-in library, and puts the
 * failures its report lists into the test's own message.
 */
#include "support/HostTestSupport.h"

namespace vexley::test
{
using namespace host;

namespace
{
// Each failure starts with a line break, so the list stands below the family's name; no failures
// give an empty string.
std::string describe (const ValidationReport& report)
{
    std::string text;
    for (const auto& f : report.failures)
        text += "\n  " + f;
    return text;
}
} // namespace

class Validation : public LoadedPlugin
{
protected:
    void expectPasses (const std::string& family)
    {
        const auto report = runValidation (library, family);
        EXPECT_TRUE (report.passed()) << family << ":" << describe (report);
    }
};

TEST_F (Validation, RatesAndBlocks) { expectPasses ("rates-and-blocks"); }
TEST_F (Validation, RandomParameterValuesBetweenBlocks) { expectPasses ("random-parameters"); }
TEST_F (Validation, NonFiniteInput) { expectPasses ("non-finite-input"); }
TEST_F (Validation, CorruptTruncatedAndEmptyChunks) { expectPasses ("bad-chunks"); }
TEST_F (Validation, BackgroundRestoreWhileProcessingConcurrency) { expectPasses ("background-restore"); }
TEST_F (Validation, TwoInstancesAtOnceConcurrency) { expectPasses ("two-instances"); }

// Guards the tests above: if an unknown name passed, a misspelt family would look like a success.
TEST_F (Validation, UnknownFamilyFails)
{
    EXPECT_FALSE (runValidation (library, "no-such-family").passed());
}
} // namespace vexley::test
