// A message box without a display (a host tool, a test, a headless host): recorded, never a crash.

#include "foundation/MessageSink.h"
#include "widgets/Tooltips.h"

#include <gtest/gtest.h>

TEST (MessageBoxHeadless, WithoutADisplayTheMessageIsRecordedAndNothingIsAnimated)
{
    ASSERT_EQ (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay(), nullptr) << "runs without a display";
    vexley::messages::clearRecent();

    juce::Component parent;
    parent.setSize (200, 200);
    vexley::displayMessageBox (&parent, "Invalid Email");

    EXPECT_EQ (vexley::messages::getRecent(), juce::StringArray ({ "Invalid Email" }));
    EXPECT_EQ (parent.getNumChildComponents(), 0);
}
