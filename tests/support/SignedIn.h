#pragma once

// The record of who is signed in, as a sign-in leaves it in a user tree, for tests that need a signed-in user (or
// none) without the sign-in's requests.

#include "foundation/globals.h"

namespace vexley::test
{
/** The user tree's record of who is signed in, made when missing: its "email" and "id" say who. */
inline juce::ValueTree accountRecordOf (juce::ValueTree user)
{
    return user.getOrCreateChildWithName (servicepart::node, nullptr).getOrCreateChildWithName (servicepart::account, nullptr);
}
} // namespace vexley::test
