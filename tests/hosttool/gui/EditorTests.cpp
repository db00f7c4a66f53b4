#include "support/HostTestSupport.h"

#include "hosttool/HostWindow.h"

namespace vexley::test
{
using namespace host;

class Editor : public LoadedPlugin
{
};

TEST_F (Editor, AttachesToTheHostWindowWithItsSize)
{
    HostWindow window (640, 480);
    ASSERT_TRUE (window.isValid()) << "needs an X server";
    HostedEffect effect (library, 2, 48000.0);
    ASSERT_TRUE (effect.isValid()) << effect.errorText();
    int width = 0, height = 0;
    ASSERT_TRUE (effect.openEditor (window.nativeHandle(), width, height));
    EXPECT_GT (width, 0);
    EXPECT_GT (height, 0);
    EXPECT_EQ (library.canUnloadNow(), 2); // the effect and its GUI object
    effect.closeEditor();
    EXPECT_EQ (library.canUnloadNow(), 1);
}

TEST_F (Editor, OpensAndClosesWhileAudioRunsConcurrency)
{
    const auto report = runValidation (library, "editor");
    std::string failures;
    for (const auto& f : report.failures)
        failures += "\n  " + f;
    EXPECT_TRUE (report.passed()) << failures;
}
} // namespace vexley::test
