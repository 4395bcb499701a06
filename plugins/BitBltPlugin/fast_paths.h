// Fast paths: copies specialised to one kind of request, chosen by the dispatcher. Each answers
// exactly the pixels of copyBitsFallback.
#pragma once

#include "plugins/BitBltPlugin/copy_request.h"

namespace jexlet::bitblt {

using FastPath = CopyOutcome (*)(const CopyBitsRequest&, std::uint32_t flags);

// The flags word of a request, or 0 for a request that only the general copy takes.
std::uint32_t classify(const CopyBitsRequest& request);
FastPath lookupFastPath(std::int32_t rule, std::uint32_t flags);
// Later registrations come first. A rule of -1 takes every rule.
void addFastPath(FastPath function, std::int32_t rule, std::uint32_t excludedFlags);
// The fast paths of this module.
void addGenericFastPaths();

}  // namespace jexlet::bitblt
