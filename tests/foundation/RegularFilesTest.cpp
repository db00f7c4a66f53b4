// Containment judged on a path's parts: the test that keeps every name from the service inside its folder.

#include "foundation/RegularFiles.h"

#include <gtest/gtest.h>

TEST (RegularFiles, APathIsBelowAFolderOnlyByWholeParts)
{
    const struct
    {
        const char* path;
        const char* folder;
        bool below;
    } cases[] = {
        { "/a/b/c", "/a/b", true },
        { "/a/b//c/", "/a/b/", true },
        { "/a/b/~c", "/a/b", true },
        { "/a/b/~", "/a/b", true },
        { "/x", "/", true },
        { "/a/bc", "/a/b", false }, // a longer name is no child
        { "/a/b", "/a/b", false },
        { "/a/b/", "/a/b", false },
        { "/a", "/a/b", false },
        { "/A/b/c", "/a/b", false },
        { "/a/b/../c", "/a/b", false },
        { "/a/b/./c", "/a/b", false },
        { "~/c", "/a/b", false },
        { "a/b/c", "a/b", false },
        { "", "/", false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (vexley::isStrictlyBelow (c.path, c.folder), c.below) << c.path << " in " << c.folder;
}
