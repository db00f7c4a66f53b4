#pragma once

// Ways of ending that leave the plug-in no chance to write at its end, and ways in which another copy of it
// writes the same files: what the user made must be on disk all the same.

#include "hosttool/HostedPlugin.h"

#include <string>

namespace vexley::quithost
{
/** "killed": SIGKILL two seconds after what the user made, with the instance open: no destructor and no exit
    handler runs. Never returns. */
[[noreturn]] void killTwoSecondsLater();

/** "two-copies": before the first copy's library change, a second copy of the bundle (the same file under
    another name, beside the user's folder) is loaded and makes an instance, which reads the library's lists
    as they are then; it stays to the end. False (and why) when it could not. */
bool loadASecondCopy (const std::string& bundle, std::string& error);
} // namespace vexley::quithost
