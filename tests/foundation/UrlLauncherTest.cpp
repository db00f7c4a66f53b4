/*
 * Checks which links and folders the platform code agrees to pass to the desktop, and that a
 * caller can put its own handler in the way. The default rules are asked through predicates, and
 * the launching functions meet the default handler just with input it refuses, so a passing run
 * opens no browser or file manager. An installed replacement outlasts the call that set it, so a
 * test must put the earlier handler back before the local list its lambda captures by reference
 * goes out of scope.
 */
#include "foundation/UrlLauncher.h"
#include "foundation/Shared.h"

#include <gtest/gtest.h>

namespace
{
using namespace vexley;

TEST (UrlLauncher, DefaultOpensOnlyPlainWebLinks)
{
    struct Case
    {
        const char* link;
        bool opens;
    };

    const Case cases[] = {
        { "https://www.example.com/products/", true },
        { "http://example.com/a/b?c=1&d=%20e#top", true },
        { "HTTPS://example.com/", true },
        { "file:///etc/passwd", false },
        { "/usr/bin/xterm", false },
        { "javascript:alert(1)", false },
        { "mailto:someone@example.com", false },
        { "https://", false },
        { "https://example.com/\"; rm -rf ~; \"", false }, // breaks out of the opener's shell quotes
        { "https://example.com/$(id)", false },
        { "https://example.com/`id`", false },
        { "https://example.com/a\\b", false },
        { "https://example.com/a b", false },
        { "https://example.com/\xc3\xa9", false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (platform::isBrowserUrl (juce::URL (juce::String::fromUTF8 (c.link))), c.opens) << c.link;

    // Refused links never reach the system's opener.
    EXPECT_FALSE (platform::launchInDefaultBrowser (juce::URL ("https://example.com/$(touch x)")));
}

TEST (UrlLauncher, ReplacementTakesEveryLinkUntilRestored)
{
    juce::StringArray opened;
    auto previous = platform::setUrlLauncher ([&opened] (const juce::URL& url) {
        opened.add (url.toString (true));
        return true;
    });
    EXPECT_FALSE (previous) << "the default launcher is not a replacement";

    EXPECT_TRUE (platform::launchUrl (juce::URL ("https://example.com/x")));
    EXPECT_TRUE (platform::launchUrl (juce::URL ("file:///tmp/y"))); // the replacement decides on its own
    EXPECT_EQ (opened, juce::StringArray ({ "https://example.com/x", "file:///tmp/y" }));

    // Handing back the empty function received earlier reinstates the default launcher. The call
    // returns the test's own lambda, so `mine` converts to true.
    auto mine = platform::setUrlLauncher (std::move (previous));
    EXPECT_TRUE (mine);

    // Back to the default, which refuses this link without launching anything.
    EXPECT_FALSE (platform::launchUrl (juce::URL ("file:///tmp/y")));
    // Still two entries: the refused link went to the default launcher and not to the lambda.
    EXPECT_EQ (opened.size(), 2);
}
} // namespace

namespace
{
TEST (FolderOpener, DefaultOpensOnlyRealFoldersInsideTheUsersApplicationFolder)
{
    const auto updates = appDir.getChildFile ("Updates");
    ASSERT_TRUE (updates.createDirectory());
    const auto outside = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("opener-outside");
    ASSERT_TRUE (outside.createDirectory());
    const auto linked = appDir.getChildFile ("Linked");
    linked.deleteFile();
    ASSERT_TRUE (outside.createSymbolicLink (linked, true));
    // By its path this folder lies inside the application folder, but it is created in `outside`
    // through the link. A check that compared path text alone would accept it.
    const auto throughLink = linked.getChildFile ("inner");
    ASSERT_TRUE (throughLink.createDirectory());
    // A real folder directly inside the application folder, so the line break in its name is the
    // one thing that can get it refused.
    const auto oddName = appDir.getChildFile ("odd\nname");
    ASSERT_TRUE (oddName.createDirectory());
    ASSERT_TRUE (appDir.getChildFile ("file.txt").create());

    EXPECT_TRUE (platform::isOpenableFolder (updates));
    EXPECT_FALSE (platform::isOpenableFolder (appDir)) << "strictly inside";
    EXPECT_FALSE (platform::isOpenableFolder (outside));
    EXPECT_FALSE (platform::isOpenableFolder (linked));
    EXPECT_FALSE (platform::isOpenableFolder (throughLink));
    EXPECT_FALSE (platform::isOpenableFolder (oddName));
    EXPECT_FALSE (platform::isOpenableFolder (appDir.getChildFile ("file.txt")));
    EXPECT_FALSE (platform::isOpenableFolder (appDir.getChildFile ("missing")));
    EXPECT_FALSE (platform::isOpenableFolder (juce::File()));
    EXPECT_FALSE (platform::openFolderInFileManager (outside)) << "refused without starting anything";
}

TEST (FolderOpener, ReplacementTakesEveryFolderUntilRestored)
{
    juce::Array<juce::File> seen;
    auto previous = platform::setFolderOpener ([&seen] (const juce::File& f) {
        seen.add (f);
        return true;
    });
    EXPECT_TRUE (platform::openFolder (juce::File ("/nowhere")));
    platform::setFolderOpener (previous);
    EXPECT_EQ (seen.size(), 1);
    // The same path that the replacement accepted is refused now, which shows the default opener
    // is back.
    EXPECT_FALSE (platform::openFolder (juce::File ("/nowhere")));
}
} // namespace
