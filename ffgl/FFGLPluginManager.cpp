/*
 * Stores parameter descriptions in a vector indexed by parameter id. Both SetParamInfo overloads
 * append, and accept an index only when it equals the current count. The other setters edit an
 * existing entry through MutableParamInfo and fail on an unknown index. Lookups by index are
 * bounds-checked and return null past the end, while lookup by name scans the whole list.
 */
#include "ffgl/FFGLPluginManager.h"

CFFGLPluginManager::CFFGLPluginManager() = default;
CFFGLPluginManager::~CFFGLPluginManager() = default;

const CFFGLPluginManager::ParamInfo* CFFGLPluginManager::FindParamInfo(FFUInt32 index) const
{
    return index < m_params.size() ? &m_params[index] : nullptr;
}

CFFGLPluginManager::ParamInfo* CFFGLPluginManager::MutableParamInfo(FFUInt32 index)
{
    return index < m_params.size() ? &m_params[index] : nullptr;
}

int CFFGLPluginManager::FindParamIndex(const std::string& name) const
{
    // The first match wins, so a duplicated name resolves to the lower index; -1 means no
    // parameter has that name.
    for (size_t i = 0; i < m_params.size(); ++i)
        if (m_params[i].name == name)
            return static_cast<int>(i);
    return -1;
}

bool CFFGLPluginManager::SetParamInfo(FFUInt32 index, const char* name, FFUInt32 type, float defaultValue)
{
    // With two parameters registered, index 2 succeeds, while index 3 or a repeated index 1
    // returns false and adds nothing.
    if (index != m_params.size() || !name)
        return false;
    ParamInfo info;
    info.id = index;
    info.name = name;
    info.type = type;
    info.defaultValue = defaultValue;
    info.elementCount = (type == FF_TYPE_BOOLEAN || type == FF_TYPE_EVENT) ? 0 : 1;
    m_params.push_back(std::move(info));
    return true;
}

bool CFFGLPluginManager::SetParamInfo(FFUInt32 index, const char* name, FFUInt32 type, const char* defaultValue)
{
    // The float overload with default 0 applies the same index and null-name checks before the
    // string fields are set.
    if (!SetParamInfo(index, name, type, 0.0f))
        return false;
    m_params.back().defaultString = defaultValue ? defaultValue : "";
    m_params.back().elementCount = type == FF_TYPE_FILE ? 0 : 1;
    return true;
}

bool CFFGLPluginManager::SetParamRange(FFUInt32 index, float min, float max)
{
    ParamInfo* info = MutableParamInfo(index);
    if (!info)
        return false;
    info->range = {min, max};
    return true;
}

bool CFFGLPluginManager::SetParamElements(FFUInt32 index, const std::vector<ParamElement>& elements)
{
    ParamInfo* info = MutableParamInfo(index);
    if (!info)
        return false;
    info->elements = elements;
    info->elementCount = static_cast<FFUInt32>(elements.size());
    return true;
}

bool CFFGLPluginManager::SetParamDisplayName(FFUInt32 index, const std::string& displayName)
{
    ParamInfo* info = MutableParamInfo(index);
    if (!info)
        return false;
    info->displayName = displayName;
    return true;
}

bool CFFGLPluginManager::SetParamVisibility(FFUInt32 index, bool visible)
{
    ParamInfo* info = MutableParamInfo(index);
    if (!info)
        return false;
    info->visible = visible;
    return true;
}
