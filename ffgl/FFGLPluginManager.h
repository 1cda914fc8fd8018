// Parameter bookkeeping and capabilities of one plug-in object: what the host
// learns through the parameter queries.
#pragma once

#include "ffgl/FFGL.h"

#include <string>
#include <vector>

// Holds parameter descriptions and input and time capabilities; copying is deleted, so an
// instance's parameter table cannot be duplicated by copy or assignment.
class CFFGLPluginManager {
public:
    // One named value of an option list, stored by SetParamElements.
    struct ParamElement {
        std::string name;
        float value = 0.0f;
    };

    struct ParamInfo {
        FFUInt32 id = 0;
        std::string name;
        std::string displayName;
        std::string group;
        FFUInt32 type = FF_TYPE_STANDARD;
        FFUInt32 usage = FF_USAGE_STANDARD;
        float defaultValue = 0.0f;
        std::string defaultString;
        // Stays 0..1 until SetParamRange replaces it.
        RangeStruct range{0.0f, 1.0f};
        bool visible = true;
        // Set to 0 for boolean, event and file types at registration, and to the element count by
        // SetParamElements.
        FFUInt32 elementCount = 1;
        std::vector<ParamElement> elements;
    };

    CFFGLPluginManager();
    virtual ~CFFGLPluginManager();

    CFFGLPluginManager(const CFFGLPluginManager&) = delete;
    CFFGLPluginManager& operator=(const CFFGLPluginManager&) = delete;

    // Queries answered to the host. Unknown indices give null / false.
    FFUInt32 GetNumParams() const { return static_cast<FFUInt32>(m_params.size()); }
    const ParamInfo* FindParamInfo(FFUInt32 index) const;
    int FindParamIndex(const std::string& name) const;
    FFUInt32 GetMinInputs() const { return m_minInputs; }
    FFUInt32 GetMaxInputs() const { return m_maxInputs; }
    bool GetTimeSupported() const { return m_timeSupported; }

protected:
    // Registration; the id must be the next free index, since hosts
    // enumerate parameters as 0..count-1.
    bool SetParamInfo(FFUInt32 index, const char* name, FFUInt32 type, float defaultValue);
    bool SetParamInfo(FFUInt32 index, const char* name, FFUInt32 type, const char* defaultValue);
    bool SetParamRange(FFUInt32 index, float min, float max);
    bool SetParamElements(FFUInt32 index, const std::vector<ParamElement>& elements);
    bool SetParamDisplayName(FFUInt32 index, const std::string& displayName);
    bool SetParamVisibility(FFUInt32 index, bool visible);
    void SetMinInputs(FFUInt32 n) { m_minInputs = n; }
    void SetMaxInputs(FFUInt32 n) { m_maxInputs = n; }
    void SetTimeSupported(bool supported) { m_timeSupported = supported; }

    // Non-const lookup used by the setters; it returns null for an index past the end.
    ParamInfo* MutableParamInfo(FFUInt32 index);

private:
    std::vector<ParamInfo> m_params;
    // Both input counts start at 0, and CFFGLPlugin::GetInputStatus reports an input as in use
    // only below the maximum.
    FFUInt32 m_minInputs = 0;
    FFUInt32 m_maxInputs = 0;
    // Time support is reported as true unless a derived class turns it off.
    bool m_timeSupported = true;
};
