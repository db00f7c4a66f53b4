#include "library/libraryManager.h"

namespace vexley
{
LibraryManager::LibraryManager() = default;

// The library's trees and their files arrive with the library itself; until then there is nothing to write.
LibraryManager::~LibraryManager() = default;
} // namespace vexley
