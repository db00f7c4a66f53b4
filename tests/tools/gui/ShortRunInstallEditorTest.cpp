// A half-installed content archive and the editor opened for a tenth of a second, again and again: the library
// that the editor starts walks the download folders the archive fills, and still each opening moves the install
// on and a few finish it.

#include "../ShortRunInstall.h"

namespace vexley::test
{
TEST (InstallsAcrossShortRuns, EachTenthOfASecondInTheEditorMovesAHalfInstalledArchiveOnAndAFewFinishIt)
{
    const TempFolder folder;
    expectShortRunsFinishAHalfInstalledArchive (folder.get(), "editor --seconds 0.1");
}
} // namespace vexley::test
