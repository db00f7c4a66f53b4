#pragma once

// Checks on value trees that the unit tests and the fuzz targets share (no test framework here).

#include <juce_data_structures/juce_data_structures.h>

namespace vexley
{
/** Whether the tree holds a "password" property anywhere, in any letter case. */
inline bool holdsPassword (const juce::ValueTree& tree)
{
    for (int i = 0; i < tree.getNumProperties(); ++i)
        if (tree.getPropertyName (i).toString().equalsIgnoreCase ("password"))
            return true;
    for (const auto& child : tree)
        if (holdsPassword (child))
            return true;
    return false;
}
} // namespace vexley
