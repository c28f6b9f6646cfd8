#pragma once
// Findings compared by their stable codes: the words may be reworded, the
// codes are what scripts rely on.

#include "texture/dds_verdict.h"

#include <string>
#include <vector>

namespace kestrin::testing {

using Codes = std::vector<std::string>;

inline Codes CodesOf(const std::vector<texture::Finding>& findings)
{
    Codes codes;
    for (const texture::Finding& finding : findings) {
        codes.push_back(finding.code);
    }
    return codes;
}

} // namespace kestrin::testing
