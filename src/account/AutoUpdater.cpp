#include "account/AutoUpdater.h"

namespace vexley
{
AutoUpdater::AutoUpdater() : juce::Thread ("AutoUpdater Thread") {}

AutoUpdater::~AutoUpdater()
{
    stopThread (3000);
}
} // namespace vexley
