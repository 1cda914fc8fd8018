/*
 * Builds the CheckResult values checks return, always leaving the name empty, and maps a plug-in
 * type to its number of inputs.
 */
#include "host/check/CheckKit.h"

namespace qhost {
namespace checkkit {

CheckResult Pass(const std::string& reason)
{
    return {CheckStatus::Pass, "", reason};
}

CheckResult Failed(const std::string& reason)
{
    return {CheckStatus::Fail, "", reason};
}

CheckResult Skip(const std::string& reason)
{
    return {CheckStatus::Skip, "", reason};
}

CheckResult FailWith(const std::vector<std::string>& problems)
{
    // Callers pass at least one problem; e.g. three problems give the first one followed by " (and
    // 2 more)".
    std::string reason = problems.front();
    if (problems.size() > 1)
        reason += " (and " + std::to_string(problems.size() - 1) + " more)";
    return Failed(reason);
}

int InputsFor(FFUInt32 type)
{
    // Any type other than source or mixer counts as one input.
    return type == FF_SOURCE ? 0 : type == FF_MIXER ? 2 : 1;
}

} // namespace checkkit
} // namespace qhost
