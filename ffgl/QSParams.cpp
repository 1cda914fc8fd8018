/*
 * Holds parameter values. Every setter refuses NaN and infinity, and the ranged and option setters
 * also clamp into the bounds the plug-in declared to the host.
 */
#include "ffgl/QSParams.h"

#include <algorithm>
#include <cmath>

namespace ffglqs {

Param::Param(std::string name, FFUInt32 type, float value) : m_value(value), m_name(std::move(name)), m_type(type) {}

bool Param::SetValue(float value)
{
    if (!std::isfinite(value))
        return false;
    m_value = value;
    return true;
}

std::shared_ptr<ParamRange> ParamRange::Create(const std::string& name, float defaultValue, float min, float max)
{
    return std::make_shared<ParamRange>(name, defaultValue, min, max);
}

ParamRange::ParamRange(std::string name, float defaultValue, float min, float max)
    : Param(std::move(name), FF_TYPE_STANDARD, defaultValue), m_min(min), m_max(max)
{
}

bool ParamRange::SetValue(float value)
{
    if (!std::isfinite(value))
        return false;
    // Example: with range 0..10, 12 becomes 10 and -3 becomes 0. The constructor's default is
    // stored without this clamp.
    m_value = std::min(std::max(value, m_min), m_max);
    return true;
}

std::shared_ptr<ParamOption> ParamOption::Create(const std::string& name, std::vector<std::string> labels,
                                                 int defaultIndex)
{
    return std::make_shared<ParamOption>(name, std::move(labels), defaultIndex);
}

ParamOption::ParamOption(std::string name, std::vector<std::string> labels, int defaultIndex)
    : Param(std::move(name), FF_TYPE_OPTION, static_cast<float>(defaultIndex)), m_labels(std::move(labels))
{
}

bool ParamOption::SetValue(float value)
{
    if (!std::isfinite(value))
        return false;
    // With three labels the value may lie in 0..2, so 2.7 is kept as 2 and 1.4 stays 1.4 for
    // readers to round. With no labels the value is pinned to 0.
    const float last = m_labels.empty() ? 0.0f : static_cast<float>(m_labels.size() - 1);
    m_value = std::min(std::max(value, 0.0f), last);
    return true;
}

}  // namespace ffglqs
